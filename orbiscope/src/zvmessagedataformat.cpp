/*
 * Writes a message's bytes as readable text by walking a tree of format nodes. Tuple and Set place
 * their children, fields decode bytes, and a node returns how many bytes it covers so that its
 * parent can place the next one. GenerationInfo carries the bytes, the position and a symbol table
 * shared by the whole walk. Fields store values there that later fields use as their size or to
 * pick the definition that decodes them, so nodes must be walked in data order. createField makes
 * the leaf for a type keyword.
 */
#include "zvmessagedataformat.h"

#include "zvmessagesstructure.h"
#include "zvmessagestructure.h"
#include "zvmessagesymboltable.h"

#include <QTextStream>

#include <map>

namespace ZvMessageDataFormat {

namespace {

QString const kNoData = QStringLiteral("<no data>");

// Text of a walk over another definition's data format.
QString walkToString(Type const& format, GenerationInfo const& info) {
  QString text;
  QTextStream stream(&text);
  format.generateHumanReadableString(info, stream);
  stream.flush();
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// GenerationInfo

GenerationInfo::GenerationInfo(ZvMessageStructure const* messageStructure_,
                               ZvMessagesStructure const& messagesStructure_, HexByteString const& data_,
                               uint64_t position_, ZvMessageSymbolTable* symbolTable_)
    : messageStructure(messageStructure_),
      messagesStructure(messagesStructure_),
      data(data_),
      position(position_),
      symbolTable(symbolTable_) {}

// Starts a walk inside another definition: the position is 0 because bytes are now that
// definition's own data, while the symbol table stays shared, so values read outside remain
// visible inside. The constructor takes no depth, so it is carried over here; without that the
// limit in identifierDefinition would not see the nesting.
GenerationInfo GenerationInfo::enter(ZvMessageStructure const* structure, HexByteString const& bytes) const {
  GenerationInfo inner(structure, messagesStructure, bytes, 0, symbolTable);
  inner.definitionDepth = definitionDepth + 1;
  return inner;
}

// False without a message structure, so a walk started with null uses the long "no data" texts.
bool GenerationInfo::hasPrefixForm() const {
  return messageStructure && messageStructure->description().hasPrefixes;
}

// ---------------------------------------------------------------------------
// Type

Type::~Type() = default;

// The base ignores children: Tuple overrides add and Set overrides set, so calling the wrong one
// drops the child silently.
void Type::add(QSharedPointer<Type> const&) {}

void Type::set(QSharedPointer<Type> const&) {}

bool Type::hasDataField(GenerationInfo const&) const { return true; }

// A kind that keeps this default reports size 0. ZDIRealField::determineSize hands that on when
// such a kind is the root of a format definition, and the field then shows as "<bad size>".
uint64_t Type::determineSize(GenerationInfo const&) const { return 0; }

bool Type::containsType(QString const&, GenerationInfo const&) const { return false; }

// ---------------------------------------------------------------------------
// Tuple

void Tuple::add(QSharedPointer<Type> const& child) { items.push_back(child); }

QString Tuple::generateTypeName(GenerationInfo const&) const { return QStringLiteral("Tuple"); }

// Children are laid end to end. At position 4, with children of 2 and 1 bytes, they are walked at
// 4 and 6, and the tuple returns 3.
uint64_t Tuple::generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const {
  // With no data at all, one marker replaces the whole list, and the children are not walked.
  if (info.data.byteCount() == 0 && info.hasPrefixForm()) {
    out << kNoData;
    return 0;
  }
  out << '(';
  // The copy changes in its position alone. Its symbol table pointer is the same, which lets a
  // child use a value that an earlier sibling stored.
  GenerationInfo item = info;
  uint64_t consumed = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out << ", ";
    item.position = info.position + consumed;
    consumed += items[i]->generateHumanReadableString(item, out);
  }
  out << ')';
  // Can be more than the bytes left, since a field counts its full size even when its bytes are
  // missing.
  return consumed;
}

// Recurses through nested tuples and sets and stops at the first match.
bool Tuple::containsType(QString const& typeName, GenerationInfo const& info) const {
  for (auto const& item : items)
    if (item->containsType(typeName, info)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Set

void Set::set(QSharedPointer<Type> const& element_) { element = element_; }

bool Set::hasDataField(GenerationInfo const&) const { return true; }

QString Set::generateTypeName(GenerationInfo const&) const { return QStringLiteral("Set"); }

// Repeats the element until the data ends; there is no count. From position 2 in 8 bytes, a 3-byte
// element is written at 2 and 5, and the set returns 6. With 9 bytes a third one starts at 8,
// finds too few bytes and still counts 3, so the set returns 9. A sibling after a set that ran to
// the end finds no bytes left.
uint64_t Set::generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const {
  if (info.data.byteCount() == 0 && info.hasPrefixForm()) {
    out << kNoData;
    return 0;
  }
  out << '{';
  uint64_t const start = info.position;
  uint64_t const end = info.data.byteCount();
  uint64_t p = start;
  GenerationInfo item = info;
  // A set without an element, or one that starts at or past the end, writes "{}" and returns 0.
  while (element && p < end) {
    if (p != start) out << ", ";
    item.position = p;
    uint64_t const consumed = element->generateHumanReadableString(item, out);
    p += consumed;
    // An element that takes no bytes would repeat forever.
    if (consumed == 0) break;
  }
  out << '}';
  return p - start;
}

bool Set::containsType(QString const& typeName, GenerationInfo const& info) const {
  return element && element->containsType(typeName, info);
}

// ---------------------------------------------------------------------------
// ParseError

ParseError::ParseError(QString const& fileName_, uint64_t lineNumber_) : fileName(fileName_), lineNumber(lineNumber_) {}

QString ParseError::generateTypeName(GenerationInfo const&) const { return QStringLiteral("ParseError"); }

uint64_t ParseError::generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const {
  // Both places are filled in one call, so a percent sign in the file name is not taken for a
  // placeholder.
  out << QStringLiteral("<parse error @ %1:%2").arg(fileName, QString::number(lineNumber));
  // Claims the full data length, whatever the position, so the siblings that follow find no bytes
  // and a surrounding set stops after one round.
  return info.data.byteCount();
}

// ---------------------------------------------------------------------------
// Field

Field::Field(QString const& size_, NameWithArgs const& type_, QString const& variable_, QString const& label_)
    : size(size_), type(type_), variable(variable_), label(label_) {}

// False when the size can't be resolved, as well as for a size of 0.
bool Field::hasDataField(GenerationInfo const& info) const { return determineSize(info) != 0; }

// The size text is either a decimal number or the name of a variable that an earlier field stored.
// "4" gives 4; a name whose stored value is the single byte 06 gives 6. The result 0 means no
// usable size: a number above kMaxFieldSize, an unknown name, or a stored value that isn't exactly
// one byte long.
uint64_t Field::determineSize(GenerationInfo const& info) const {
  bool isNumber = false;
  qulonglong const number = size.toULongLong(&isNumber, 10);
  if (isNumber) return number <= kMaxFieldSize ? number : 0;
  HexByteString value;
  if (info.symbolTable && info.symbolTable->getVariableValue(size, value) && value.byteCount() == 1)
    return value.toIntegers()[0];
  return 0;
}

// A type name that is also a key in the message definitions makes the field an enumeration: its
// value is looked up there by generateString.
bool Field::isEnumerationKind(GenerationInfo const& info) const {
  return info.messagesStructure.structures().count(type.name) != 0;
}

QString Field::generateTypeName(GenerationInfo const& info) const {
  return isEnumerationKind(info) ? QStringLiteral("Enum") : QStringLiteral("Raw");
}

// Compares with the displayed type name, so renaming a kind also changes what this search finds.
bool Field::containsType(QString const& typeName, GenerationInfo const& info) const {
  return generateTypeName(info) == typeName;
}

// Besides cutting out the bytes, this stores them under the field's variable, which is where
// determineSize of a later field finds its length. It therefore has to run once per field, in data
// order. When bytes are missing nothing is stored, so the variable and lastLabel keep their former
// state.
HexByteString Field::determineData(GenerationInfo const& info, uint64_t fieldSize) const {
  if (fieldSize == 0) return HexByteString();
  HexByteString bytes = info.data.subString(info.position, fieldSize);
  if (bytes.byteCount() < fieldSize) return HexByteString();
  if (info.symbolTable) {
    info.symbolTable->setVariableValue(variable, bytes);
    if (!label.isEmpty()) info.symbolTable->lastLabel = label;
  }
  return bytes;
}

// Returns the full size even when the bytes are missing: a 4-byte field at position 4 of 6 bytes
// reports no data and puts its sibling at 8, past the end, so the two leftover bytes are not read
// as something else. An unresolved size returns 0, and the sibling starts at the same position.
uint64_t Field::generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const {
  uint64_t const fieldSize = determineSize(info);
  if (fieldSize == 0) {
    out << QStringLiteral("<bad size>");
    return 0;
  }
  HexByteString const value = determineData(info, fieldSize);
  if (value.byteCount() == fieldSize)
    generateString(info, value, out);
  else if (info.hasPrefixForm())
    out << kNoData;
  else
    out << QStringLiteral("<no data (possible: %1, %2 bytes)>").arg(label, QString::number(fieldSize));
  return fieldSize;
}

// The general rendering, and the fallback of the kinds below when they can't convert the value:
// the name of the matching definition if the table has one, otherwise the bytes as text.
void Field::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const {
  ZvMessageStructure const* definition = nullptr;
  QString const text = info.messagesStructure.getStructure(type.name, value, definition)
                           ? definition->description().name(value.byteCount())
                           : value.toString();
  generateNameValue(info, label, text, out);
}

void Field::generateNameValue(GenerationInfo const&, QString const& name, QString const& value,
                              QTextStream& out) const {
  // Name and value go into one arg call, so a "%2" inside a label stays as it is.
  if (name.isEmpty())
    out << value;
  else
    out << QStringLiteral("%1: %2").arg(name, value);
}

// ---------------------------------------------------------------------------
// Number kinds

void IntegerField::generateNameIntegerValue(GenerationInfo const&, QString const&, QVariant const&,
                                            QTextStream&) const {}

// The conversion must suit the sign of the kind. A QVariant holding the int -1 prints as -1 here,
// but as 18446744073709551615 through toULongLong in the unsigned version.
void SignedIntegerField::generateNameIntegerValue(GenerationInfo const& info, QString const& name,
                                                  QVariant const& value, QTextStream& out) const {
  generateNameValue(info, name, QString::number(value.toLongLong()), out);
}

void UnsignedIntegerField::generateNameIntegerValue(GenerationInfo const& info, QString const& name,
                                                    QVariant const& value, QTextStream& out) const {
  generateNameValue(info, name, QString::number(value.toULongLong()), out);
}

// Eight decimals, padded on the left to 12 characters: 1.5 becomes "1.50000000" with two spaces
// before it.
void FloatField::generateNameFloatValue(GenerationInfo const& info, QString const& name, double value,
                                        QTextStream& out) const {
  // QString::arg without 'L' formats in the C locale.
  generateNameValue(info, name, QStringLiteral("%1").arg(value, 12, 'f', 8), out);
}

// Keeps the type that was read inside the QVariant. UInt32Field needs this: 4294967295 does not
// fit an int and would turn into -1 in the macro below. The fallback names Field:: explicitly,
// which avoids a virtual call back into the same function.
#define ZV_INTEGER_KIND(Class, Name, Read, Stored)                                                  \
  QString Class::generateTypeName(GenerationInfo const&) const { return QStringLiteral(Name); }     \
  void Class::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const { \
    Stored v;                                                                                        \
    if (!value.Read(v)) return Field::generateString(info, value, out);                              \
    generateNameIntegerValue(info, label, QVariant::fromValue(v), out);                              \
  }

// The 8- and 16-bit kinds pass an int, "uint32" an unsigned int.
#define ZV_INT_KIND(Class, Name, Read, Raw)                                                          \
  QString Class::generateTypeName(GenerationInfo const&) const { return QStringLiteral(Name); }     \
  void Class::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const { \
    Raw v;                                                                                           \
    if (!value.Read(v)) return Field::generateString(info, value, out);                              \
    generateNameIntegerValue(info, label, QVariant(static_cast<int>(v)), out);                      \
  }

// The quoted names are what generateTypeName returns and containsType compares. Int32 can use the
// int macro because its whole range fits; UInt32 can't, so it takes the other one.
ZV_INT_KIND(UInt8Field, "UInt8", toUInt8, uint8_t)
ZV_INT_KIND(UInt16Field, "UInt16", toUInt16, uint16_t)
ZV_INT_KIND(Int8Field, "Int8", toInt8, int8_t)
ZV_INT_KIND(Int16Field, "Int16", toInt16, int16_t)
ZV_INT_KIND(Int32Field, "Int32", toInt32, int32_t)
ZV_INTEGER_KIND(UInt32Field, "UInt32", toUInt32, uint32_t)
#undef ZV_INT_KIND
#undef ZV_INTEGER_KIND

#define ZV_FLOAT_KIND(Class, Name, Read)                                                             \
  QString Class::generateTypeName(GenerationInfo const&) const { return QStringLiteral(Name); }     \
  void Class::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const { \
    double v;                                                                                        \
    if (!value.Read(v)) return Field::generateString(info, value, out);                              \
    generateNameFloatValue(info, label, v, out);                                                     \
  }

ZV_FLOAT_KIND(Float32Field, "Float32", toFloat32)
ZV_FLOAT_KIND(Float64Field, "Float64", toFloat64)
ZV_FLOAT_KIND(Fp1220Field, "Fp1220", toFp1220)
ZV_FLOAT_KIND(Fp1632Field, "Fp1632", toFp1632)
#undef ZV_FLOAT_KIND

// Bits and hex kinds: a text conversion of the leading bytes, written with the label.
#define ZV_TEXT_KIND(Class, Name, Convert)                                                           \
  QString Class::generateTypeName(GenerationInfo const&) const { return QStringLiteral(Name); }     \
  void Class::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const { \
    QString text;                                                                                    \
    if (!value.Convert(text)) return Field::generateString(info, value, out);                        \
    generateNameValue(info, label, text, out);                                                       \
  }

ZV_TEXT_KIND(Bits8Field, "BitField8", toBitString8)
ZV_TEXT_KIND(Bits16Field, "BitField16", toBitString16)
ZV_TEXT_KIND(Bits32Field, "BitField32", toBitString32)
ZV_TEXT_KIND(Hex8Field, "Hex8", toHex8)
ZV_TEXT_KIND(Hex16Field, "Hex16", toHex16)
ZV_TEXT_KIND(Hex32Field, "Hex32", toHex32)
ZV_TEXT_KIND(Hex64Field, "Hex64", toHex64)
#undef ZV_TEXT_KIND

// ---------------------------------------------------------------------------
// Size, ASCII and null kinds

QString SizeField::generateTypeName(GenerationInfo const&) const { return QStringLiteral("Size"); }

// Leaves out the label: the single byte 0C reads "12 bytes". A size field of another length falls
// back to its bytes as text.
void SizeField::generateString(GenerationInfo const&, HexByteString const& value, QTextStream& out) const {
  if (value.byteCount() == 1)
    out << QStringLiteral("%1 bytes").arg(static_cast<uint>(value.toIntegers()[0]));
  else
    out << value.toString();
}

QString AsciiField::generateTypeName(GenerationInfo const&) const { return QStringLiteral("Ascii"); }

void AsciiField::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const {
  // The first type argument switches trimming on, and only if it is exactly "true"; with no
  // argument or another word it stays off.
  bool const trim = !type.args.isEmpty() && type.args.first() == QLatin1String("true");
  generateNameValue(info, label, value.toAscii(true, trim), out);
}

uint64_t NullField::determineSize(GenerationInfo const&) const { return 0; }

QString NullField::generateTypeName(GenerationInfo const&) const { return QStringLiteral("Null"); }

// Needs its own walk because the size is always 0, which Field's version would write as "<bad
// size>". Returning 0 leaves the next sibling at the same position.
uint64_t NullField::generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const {
  generateNameValue(info, label, kNoData, out);
  return 0;
}

void NullField::generateString(GenerationInfo const& info, HexByteString const&, QTextStream& out) const {
  generateNameValue(info, label, kNoData, out);
}

// ---------------------------------------------------------------------------
// Data identifiers

QString ZDIField::generateTypeName(GenerationInfo const&) const { return QStringLiteral("ZDI"); }

// Splits a 16-bit identifier into three parts, finds a definition for each and records the result
// for the fields that follow. The masks cover the 16 bits without overlap: 2036 hex gives type
// 2030, format 2 and coordinates 4. The parts are masked but not shifted, so the tables are
// searched for 4 and not for 1. A value that can't be read as 16 bits returns before anything is
// stored.
bool ZDIField::generateZDIInfo(GenerationInfo const& info, HexByteString const& value, QString& formatText,
                               QString& nameText, QString& coordinateSystemText) const {
  uint16_t identifier;
  if (!value.toUInt16(identifier)) return false;
  uint32_t const identifierType = identifier & 0xFFF0u;
  uint32_t const format = identifier & 0x0003u;
  uint32_t const coordinates = identifier & 0x000Cu;
  ZvMessagesStructure const& table = info.messagesStructure;
  ZvMessageStructure const* formatStructure = nullptr;
  ZvMessageStructure const* identifierStructure = nullptr;
  ZvMessageStructure const* coordinateStructure = nullptr;
  table.getZDIFormatStructure(HexByteString::fromUInt16(static_cast<uint16_t>(format)), formatStructure);
  table.getZDIStructure(HexByteString::fromUInt16(static_cast<uint16_t>(identifierType)), identifierStructure);
  table.getZDICoordStructure(HexByteString::fromUInt16(static_cast<uint16_t>(coordinates)), coordinateStructure);
  // A text is set for each part that was found, even when another part is missing and the result
  // is false.
  if (formatStructure) formatText = formatStructure->description().baseName;
  if (identifierStructure) nameText = identifierStructure->description().baseName;
  if (coordinateStructure) coordinateSystemText = coordinateStructure->description().baseName;

  // Stored even if a part is missing; the default-made info then replaces the previous
  // identifier's, so the data that follows is not decoded with the wrong definition.
  ZvMessageSymbolTable::ZDIInfo zdi;
  bool const found = formatStructure && identifierStructure && coordinateStructure;
  if (found) {
    zdi.valid = true;
    zdi.identifierStructure = identifierStructure;
    zdi.formatStructure = formatStructure;
    zdi.coordinateSystemStructure = coordinateStructure;
    zdi.identifier = value;
    zdi.identifierType = identifierType;
    zdi.format = format;
    // Real means that the identifier's data format has a ZDI Real field somewhere in its tree.
    zdi.isReal = identifierStructure->dataFormat() &&
                 identifierStructure->dataFormat()->containsType(ZDIRealField::m_typeNameStr, info);
  }
  if (info.symbolTable) info.symbolTable->setZDIInfo(zdi);
  return found;
}

void ZDIField::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const {
  QString formatText, nameText, coordinateText;
  // generateZDIInfo has to come first in this condition: it stores the info that getZDIInfo reads
  // below. Without a symbol table there is nothing to read, so the plain field text is used.
  if (!generateZDIInfo(info, value, formatText, nameText, coordinateText) || !info.symbolTable)
    return Field::generateString(info, value, out);
  ZvMessageSymbolTable::ZDIInfo const& zdi = info.symbolTable->getZDIInfo();
  // An identifier whose data holds no real field is written by name alone, without number format
  // or coordinate system.
  if (!zdi.isReal) {
    out << nameText;
    return;
  }
  // The mask keeps the top seven bits, so types 2000 to 21F0 hex fall into group 2000 and D000 to
  // D1F0 into group D000. These two groups add the coordinate system; type 4020 falls into group
  // 4000 and shows name and format.
  uint32_t const group = zdi.identifierType & 0xFE00u;
  if (group == 0x2000u || group == 0xD000u)
    out << QStringLiteral("%1|%2|%3").arg(nameText, formatText, coordinateText);
  else
    out << QStringLiteral("%1|%2").arg(nameText, formatText);
}

namespace {

// The definition behind the current identifier whose data format decodes the bytes
// of a ZDI data or ZDI real field; null when there is none to enter.
ZvMessageStructure const* identifierDefinition(GenerationInfo const& info, bool formatDefinition) {
  // The depth limit ends formats that lead back to themselves. The symbol table is shared with the
  // inner walk, so a ZDI data field inside the identifier's own format would find the same
  // definition again without end.
  if (!info.symbolTable || info.definitionDepth >= kMaxDefinitionDepth) return nullptr;
  ZvMessageSymbolTable::ZDIInfo const& zdi = info.symbolTable->getZDIInfo();
  // No definition until a ZDI field earlier in the walk has stored a complete match.
  if (!zdi.valid) return nullptr;
  return formatDefinition ? zdi.formatStructure : zdi.identifierStructure;
}

}  // namespace

QString ZDIDataField::generateTypeName(GenerationInfo const&) const { return QStringLiteral("ZDI Data"); }

// Decodes the field's bytes with the data format of the last identifier. The inner walk gets just
// these bytes and starts at 0. Its return value is ignored: how far the outer walk moves on
// depends on this field's own size. The label is not written.
void ZDIDataField::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const {
  ZvMessageStructure const* definition = identifierDefinition(info, false);
  if (!definition) return Field::generateString(info, value, out);
  if (!definition->dataFormat()) {
    out << QStringLiteral("<unknown format>");
    return;
  }
  definition->dataFormat()->generateHumanReadableString(info.enter(definition, value), out);
}

// One constant for both the type name and the search in generateZDIInfo; if the two differed, no
// identifier would count as real.
QString const ZDIRealField::m_typeNameStr = QStringLiteral("ZDI Real");

QString ZDIRealField::generateTypeName(GenerationInfo const&) const { return m_typeNameStr; }

// The size comes from the number format of the last identifier, not from the field's size text, so
// the same field can take a different number of bytes after another identifier. It is 0, shown as
// "<bad size>", if no valid identifier was read, the format has no data format, or its size
// exceeds kMaxFieldSize.
uint64_t ZDIRealField::determineSize(GenerationInfo const& info) const {
  ZvMessageStructure const* definition = identifierDefinition(info, true);
  if (!definition || !definition->dataFormat()) return 0;
  uint64_t const n = definition->dataFormat()->determineSize(info.enter(definition, info.data));
  return n <= kMaxFieldSize ? n : 0;
}

void ZDIRealField::generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const {
  ZvMessageStructure const* definition = identifierDefinition(info, true);
  if (!definition || !definition->dataFormat()) return Field::generateString(info, value, out);
  // The inner walk goes into a string of its own, because generateNameValue needs the finished
  // text to set it behind the label.
  generateNameValue(info, label, walkToString(*definition->dataFormat(), info.enter(definition, value)), out);
}

// ---------------------------------------------------------------------------
// Keyword table

namespace {

// Gives the constructors one common function signature, so that they can be stored as plain
// pointers in the keyword table.
template <typename Kind>
QSharedPointer<Type> makeKind(QString const& size, NameWithArgs const& type, QString const& variable,
                              QString const& label) {
  return QSharedPointer<Type>(new Kind(size, type, variable, label));
}

}  // namespace

// Makes the leaf node for one field of a definition. Keywords are matched exactly, including case.
// A word that isn't in the table is no error: it gives a plain Field, which treats the word as the
// name of an enumeration if the definitions have one and otherwise shows the raw bytes.
QSharedPointer<Type> createField(QString const& size, NameWithArgs const& type, QString const& variable,
                                 QString const& label) {
  using Factory = QSharedPointer<Type> (*)(QString const&, NameWithArgs const&, QString const&, QString const&);
  // Built once, on the first call, and shared by later ones. A new kind needs its entry here, or
  // its keyword ends up as a plain Field.
  static std::map<QString, Factory> const keywords = {
      {QStringLiteral("size"), &makeKind<SizeField>},
      {QStringLiteral("zdi"), &makeKind<ZDIField>},
      {QStringLiteral("zdidata"), &makeKind<ZDIDataField>},
      {QStringLiteral("zdireal"), &makeKind<ZDIRealField>},
      {QStringLiteral("uint8"), &makeKind<UInt8Field>},
      {QStringLiteral("uint16"), &makeKind<UInt16Field>},
      {QStringLiteral("uint32"), &makeKind<UInt32Field>},
      {QStringLiteral("int8"), &makeKind<Int8Field>},
      {QStringLiteral("int16"), &makeKind<Int16Field>},
      {QStringLiteral("int32"), &makeKind<Int32Field>},
      {QStringLiteral("float32"), &makeKind<Float32Field>},
      {QStringLiteral("float64"), &makeKind<Float64Field>},
      {QStringLiteral("fp1220"), &makeKind<Fp1220Field>},
      {QStringLiteral("fp1632"), &makeKind<Fp1632Field>},
      {QStringLiteral("bits8"), &makeKind<Bits8Field>},
      {QStringLiteral("bits16"), &makeKind<Bits16Field>},
      {QStringLiteral("bits32"), &makeKind<Bits32Field>},
      {QStringLiteral("null"), &makeKind<NullField>},
      {QStringLiteral("hex8"), &makeKind<Hex8Field>},
      {QStringLiteral("hex16"), &makeKind<Hex16Field>},
      {QStringLiteral("hex32"), &makeKind<Hex32Field>},
      {QStringLiteral("hex64"), &makeKind<Hex64Field>},
      {QStringLiteral("ascii"), &makeKind<AsciiField>},
  };
  auto const it = keywords.find(type.name);
  return (it != keywords.end() ? it->second : &makeKind<Field>)(size, type, variable, label);
}

}  // namespace ZvMessageDataFormat
