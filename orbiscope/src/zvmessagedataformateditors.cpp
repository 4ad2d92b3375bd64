// Editor construction of the data-format nodes. The walks here keep their effects
// on the symbol table (field bytes, data-identifier information) in data order.
// Fields whose typed editor is not part of this build get the plain field editor.
#include "zvmessagedataformat.h"

#include "zvmessagedataformatwidget.h"
#include "zvmessagestructure.h"
#include "zvmessagesymboltable.h"

namespace ZvMessageDataFormat {

namespace W = ZvMessageDataFormatWidget;

Editor* Tuple::generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const {
  return W::create<W::Tuple>(info, parent, parentEditor, *this);
}

Editor* Set::generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const {
  return W::create<W::Set>(info, parent, parentEditor, *this);
}

Editor* ParseError::generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const {
  return W::create<W::FormatNotImplemented>(info, parent, parentEditor);
}

Editor* Field::generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const {
  uint64_t const fieldSize = determineSize(info);
  HexByteString const value = determineData(info, fieldSize);
  GenerationInfo field(info.messageStructure, info.messagesStructure, value, 0, info.symbolTable);
  field.definitionDepth = info.definitionDepth;
  return generateWidget(field, parent, parentEditor, fieldSize);
}

// Generic field: the plain field editor (enumeration kinds included, until their
// typed editor is part of this build).
Editor* Field::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                              uint64_t size) const {
  return W::create<W::Field>(fieldInfo, parent, parentEditor, *this, static_cast<size_t>(size));
}

Editor* SizeField::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                  uint64_t size) const {
  return Field::generateWidget(fieldInfo, parent, parentEditor, size);
}

Editor* NullField::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                  uint64_t) const {
  return W::create<W::NullField>(fieldInfo, parent, parentEditor, *this);
}

#define ZV_NUMBER_EDITOR(Class)                                                                       \
  Editor* Class::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor, \
                                uint64_t size) const {                                                \
    return Field::generateWidget(fieldInfo, parent, parentEditor, size);                               \
  }
ZV_NUMBER_EDITOR(UInt8Field)
ZV_NUMBER_EDITOR(UInt16Field)
ZV_NUMBER_EDITOR(UInt32Field)
ZV_NUMBER_EDITOR(Int8Field)
ZV_NUMBER_EDITOR(Int16Field)
ZV_NUMBER_EDITOR(Int32Field)
ZV_NUMBER_EDITOR(Float32Field)
ZV_NUMBER_EDITOR(Float64Field)
ZV_NUMBER_EDITOR(Fp1220Field)
ZV_NUMBER_EDITOR(Fp1632Field)
ZV_NUMBER_EDITOR(AsciiField)
#undef ZV_NUMBER_EDITOR

Editor* ZDIField::generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                 uint64_t size) const {
  QString formatText, nameText, coordinateText;
  generateZDIInfo(fieldInfo, fieldInfo.data, formatText, nameText, coordinateText);
  return Field::generateWidget(fieldInfo, parent, parentEditor, size);
}

namespace {

// The editor of the current identifier's definition for the field's bytes, or
// false when there is no such definition with a data format.
bool definitionEditor(GenerationInfo const& fieldInfo, bool formatDefinition, QWidget* parent, Editor* parentEditor,
                      Editor*& editor) {
  if (!fieldInfo.symbolTable || fieldInfo.definitionDepth >= kMaxDefinitionDepth) return false;
  ZvMessageSymbolTable::ZDIInfo const& zdi = fieldInfo.symbolTable->getZDIInfo();
  ZvMessageStructure const* definition = formatDefinition ? zdi.formatStructure : zdi.identifierStructure;
  if (!zdi.valid || !definition || !definition->dataFormat()) return false;
  GenerationInfo inner = fieldInfo;
  inner.definitionDepth = fieldInfo.definitionDepth + 1;
  editor = definition->dataFormat()->generateEditWidget(inner, parent, parentEditor);
  return true;
}

}  // namespace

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
  return Field::generateWidget(fieldInfo, parent, parentEditor, size);
}

}  // namespace ZvMessageDataFormat

QWidget* ZvMessageStructure::generateEditWidget(QWidget* parent, ZvMessagesStructure const& messages,
                                                HexByteString const& data) const {
  if (!m_dataFormat) return nullptr;
  ZvMessageSymbolTable symbols;
  ZvMessageDataFormat::GenerationInfo const info(this, messages, data, 0, &symbols);
  return m_dataFormat->generateEditWidget(info, parent, nullptr);
}
