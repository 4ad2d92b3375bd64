// Editor construction of the data-format nodes for builds without Qt Widgets (the
// fuzz build): no node constructs an editor.
#include "zvmessagedataformat.h"

#include "zvmessagestructure.h"

namespace ZvMessageDataFormat {

// Null stands for "no editor", so a caller has to test the pointer before using it. The parameters
// stay unnamed because nothing is read from them.
Editor* Tuple::generateEditWidget(GenerationInfo const&, QWidget*, Editor*) const { return nullptr; }
Editor* Set::generateEditWidget(GenerationInfo const&, QWidget*, Editor*) const { return nullptr; }
Editor* ParseError::generateEditWidget(GenerationInfo const&, QWidget*, Editor*) const { return nullptr; }
Editor* Field::generateEditWidget(GenerationInfo const&, QWidget*, Editor*) const { return nullptr; }
Editor* Field::generateWidget(GenerationInfo const&, QWidget*, Editor*, uint64_t) const { return nullptr; }

// Defines generateWidget for one class. A class can be listed below only if it declares this
// member itself with the same signature; otherwise the definition does not compile.
#define ZV_NO_EDITOR(Class) \
  Editor* Class::generateWidget(GenerationInfo const&, QWidget*, Editor*, uint64_t) const { return nullptr; }
ZV_NO_EDITOR(SizeField)
ZV_NO_EDITOR(ZDIDataField)
ZV_NO_EDITOR(ZDIRealField)
ZV_NO_EDITOR(ZDIField)
ZV_NO_EDITOR(NullField)
ZV_NO_EDITOR(UInt8Field)
ZV_NO_EDITOR(UInt16Field)
ZV_NO_EDITOR(UInt32Field)
ZV_NO_EDITOR(Int8Field)
ZV_NO_EDITOR(Int16Field)
ZV_NO_EDITOR(Int32Field)
ZV_NO_EDITOR(Float32Field)
ZV_NO_EDITOR(Float64Field)
ZV_NO_EDITOR(Fp1220Field)
ZV_NO_EDITOR(Fp1632Field)
ZV_NO_EDITOR(AsciiField)
#undef ZV_NO_EDITOR

}  // namespace ZvMessageDataFormat

// The entry point for a whole message gives null as well, without looking at the definitions table
// or the data bytes.
QWidget* ZvMessageStructure::generateEditWidget(QWidget*, ZvMessagesStructure const&, HexByteString const&) const {
  return nullptr;
}
