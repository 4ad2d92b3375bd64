// Editor construction of the data-format nodes. The walks here keep their effects
// on the symbol table (field bytes, data-identifier information) in data order.
#include "zvmessagedataformat.h"

#include "zvmessagedataformatwidget.h"
#include "zvmessagestructure.h"
#include "zvmessagesymboltable.h"

#include <cmath>
#include <limits>

namespace ZvMessageDataFormat {

namespace W = ZvMessageDataFormatWidget;

// The items are not visited here: the widget receives this node together with info, its position
// unchanged, so the whole remaining data is still visible to it.
Editor* Tuple::generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const {
  return W::create<W::Tuple>(info, parent, parentEditor, *this);
}

// As with a tuple, info is passed on uncut, because a set covers the rest of the data and not one
// field's bytes.
Editor* Set::generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const {
  return W::create<W::Set>(info, parent, parentEditor, *this);
}

Editor* ParseError::generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const {
  // The node itself is not passed on, so its file name and line number do not reach the widget. No
  // bytes are read and nothing is recorded in the symbol table.
  return W::create<W::FormatNotImplemented>(info, parent, parentEditor);
}

// Cuts the field's bytes out of the message and lets the virtual generateWidget choose the editor.
// With position 4 and size 2, the editor sees a two-byte data string at position 0.
Editor* Field::generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const {
  uint64_t const fieldSize = determineSize(info);
  // Must run even for an editor that ignores the value: it records the bytes under the field's
  // variable, which a later field may name as its size. The value is empty when too few bytes are
  // left, while fieldSize keeps the requested size.
  HexByteString const value = determineData(info, fieldSize);
  GenerationInfo field(info.messageStructure, info.messagesStructure, value, 0, info.symbolTable);
  // The constructor starts the depth at 0. Without this copy, each nested field would restart the
  // count and a definition that refers to itself would never reach kMaxDefinitionDepth.
  field.definitionDepth = info.definitionDepth;
  return generateWidget(field, parent, parentEditor, fieldSize);
}

// Generic field: an enumeration editor for an enumeration kind, else the plain one.
Editor* Field::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                              uint64_t size) const {
  auto const n = static_cast<size_t>(size);
  // The test is made for each message, since the kind is looked up in the definitions table and
  // not fixed when the node is created.
  if (isEnumerationKind(fieldInfo)) return W::create<W::EnumField>(fieldInfo, parent, parentEditor, *this, n);
  return W::create<W::Field>(fieldInfo, parent, parentEditor, *this, n);
}

// The size is ignored and not passed to the widget.
Editor* NullField::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                  uint64_t) const {
  return W::create<W::NullField>(fieldInfo, parent, parentEditor, *this);
}

Editor* AsciiField::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                   uint64_t size) const {
  return W::create<W::AsciiField>(fieldInfo, parent, parentEditor, *this, static_cast<int>(size));
}

namespace {

// The byte count comes from Integer, not from the size in the format. The limits go through int,
// which holds those of each type used here; signed char gives -128 to 127.
template <typename Integer>
Editor* signedEditor(Field const& field, GenerationInfo const& info, QWidget* parent, Editor* parentEditor) {
  return W::create<W::SignedIntegerField<Integer>>(info, parent, parentEditor, field, sizeof(Integer),
                                                   int(std::numeric_limits<Integer>::min()),
                                                   int(std::numeric_limits<Integer>::max()));
}

// The limits are uint64_t because the largest unsigned int, 4294967295, does not fit in an int.
template <typename Integer>
Editor* unsignedEditor(Field const& field, GenerationInfo const& info, QWidget* parent, Editor* parentEditor) {
  return W::create<W::UnsignedIntegerField<Integer>>(info, parent, parentEditor, field, sizeof(Integer),
                                                     uint64_t(0), uint64_t(std::numeric_limits<Integer>::max()));
}

// Real is an editor class, not a number type, so bytes, decimals and range are given explicitly.
// The 6-byte fixed-point format, for one, has no built-in type to take them from.
template <typename Real>
Editor* realEditor(Field const& field, GenerationInfo const& info, QWidget* parent, Editor* parentEditor,
                   size_t bytes, int decimals, double minimum, double maximum) {
  return W::create<Real>(info, parent, parentEditor, field, bytes, decimals, minimum, maximum);
}

}  // namespace

// The expression is expanded inside the member function, so it can use *this and the parameter
// names fieldInfo, parent and parentEditor. The size parameter stays unnamed because these kinds
// have a fixed width.
#define ZV_EDITOR(Class, ...)                                                                         \
  Editor* Class::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor, \
                                uint64_t) const {                                                     \
    return __VA_ARGS__;                                                                               \
  }
// One byte, 0 to 255, matching the rule that a size variable is one byte long.
ZV_EDITOR(SizeField, unsignedEditor<unsigned char>(*this, fieldInfo, parent, parentEditor))
ZV_EDITOR(UInt8Field, unsignedEditor<unsigned char>(*this, fieldInfo, parent, parentEditor))
ZV_EDITOR(UInt16Field, unsignedEditor<unsigned short>(*this, fieldInfo, parent, parentEditor))
ZV_EDITOR(UInt32Field, unsignedEditor<unsigned int>(*this, fieldInfo, parent, parentEditor))
ZV_EDITOR(Int8Field, signedEditor<signed char>(*this, fieldInfo, parent, parentEditor))
ZV_EDITOR(Int16Field, signedEditor<short>(*this, fieldInfo, parent, parentEditor))
ZV_EDITOR(Int32Field, signedEditor<int>(*this, fieldInfo, parent, parentEditor))
ZV_EDITOR(Float32Field, realEditor<W::Float32Field>(*this, fieldInfo, parent, parentEditor, 4, 7,
                                                    -3.4028234663852886e+38, 3.4028234663852886e+38))
ZV_EDITOR(Float64Field, realEditor<W::Float64Field>(*this, fieldInfo, parent, parentEditor, 8, 15,
                                                    -1.7976931348623157e+308, 1.7976931348623157e+308))
// The fixed-point formats hold only their own range; a larger value would wrap.
ZV_EDITOR(Fp1220Field, realEditor<W::Fp1220Field>(*this, fieldInfo, parent, parentEditor, 4, 7, -2048.0,
                                                  2048.0 - std::ldexp(1.0, -20)))
ZV_EDITOR(Fp1632Field, realEditor<W::Fp1632Field>(*this, fieldInfo, parent, parentEditor, 6, 12, -32768.0,
                                                  32768.0 - std::ldexp(1.0, -32)))
#undef ZV_EDITOR

Editor* ZDIField::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                 uint64_t size) const {
  QString formatText, nameText, coordinateText;
  // Called for what it leaves in the symbol table; the three texts are dropped. Without it, the
  // ZDI data and ZDI real fields that follow would find no information about this identifier.
  generateZDIInfo(fieldInfo, fieldInfo.data, formatText, nameText, coordinateText);
  return W::create<W::ZDIField>(fieldInfo, parent, parentEditor, *this, static_cast<size_t>(size));
}

namespace {

// The editor of the current identifier's definition for the field's bytes, or
// false when there is no such definition with a data format.
bool definitionEditor(GenerationInfo const& fieldInfo, bool formatDefinition, QWidget* parent, Editor* parentEditor,
                      Editor*& editor) {
  // Depths 0 to 7 may enter a definition, so the deepest nested walk runs at depth 8 and stops
  // there. On each false return, editor is left untouched and the caller uses its fallback.
  if (!fieldInfo.symbolTable || fieldInfo.definitionDepth >= kMaxDefinitionDepth) return false;
  ZvMessageSymbolTable::ZDIInfo const& zdi = fieldInfo.symbolTable->getZDIInfo();
  // ZDI real fields use the format definition, ZDI data fields that of the identifier itself.
  ZvMessageStructure const* definition = formatDefinition ? zdi.formatStructure : zdi.identifierStructure;
  if (!zdi.valid || !definition || !definition->dataFormat()) return false;
  // The data is already cut to this field with position 0, so the nested format starts at the
  // field's first byte. The symbol table pointer is copied too, so nested fields record into the
  // same table.
  GenerationInfo inner = fieldInfo;
  inner.definitionDepth = fieldInfo.definitionDepth + 1;
  editor = definition->dataFormat()->generateEditWidget(inner, parent, parentEditor);
  return true;
}

}  // namespace

// Depends on an identifier field earlier in the walk having filled the symbol table. Otherwise, or
// at the depth limit, the bytes get the generic enumeration or plain editor.
Editor* ZDIDataField::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                     uint64_t size) const {
  Editor* editor = nullptr;
  if (definitionEditor(fieldInfo, false, parent, parentEditor, editor)) return editor;
  return Field::generateWidget(fieldInfo, parent, parentEditor, size);
}

Editor* ZDIRealField::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                     uint64_t size) const {
  Editor* editor = nullptr;
  if (definitionEditor(fieldInfo, true, parent, parentEditor, editor)) return editor;
  // The qualified call skips virtual dispatch; an unqualified one would re-enter this function
  // without end.
  return Field::generateWidget(fieldInfo, parent, parentEditor, size);
}

}  // namespace ZvMessageDataFormat

// Returns null when the message has no data format, so callers must check the result.
QWidget* ZvMessageStructure::generateEditWidget(QWidget* parent, ZvMessagesStructure const& messages,
                                                HexByteString const& data) const {
  if (!m_dataFormat) return nullptr;
  // Lives only for this call: the pointer in info, and in each copy of it, is invalid once the
  // function returns.
  ZvMessageSymbolTable symbols;
  ZvMessageDataFormat::GenerationInfo const info(this, messages, data, 0, &symbols);
  // The null parent editor marks the root of the editor tree; the walk starts at byte 0 and depth
  // 0.
  return m_dataFormat->generateEditWidget(info, parent, nullptr);
}
