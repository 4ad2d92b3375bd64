// The data-format tree of a message definition: tuples, sets, parse errors and
// fields. A tree decodes a message's data into one line of text and builds the
// structured editor for it, both by depth-first walks that carry their state in a
// GenerationInfo record and share one symbol table, in which every field leaves
// its bytes.
#pragma once

#include "hexbytestring.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <vector>

class QTextStream;
class QWidget;
class ZvMessageStructure;
class ZvMessagesStructure;
class ZvMessageSymbolTable;

namespace ZvMessageDataFormatWidget {
class Type;
}

namespace ZvMessageDataFormat {

using Editor = ZvMessageDataFormatWidget::Type;

// Walks into the data format of another definition (data-identifier fields) stop
// at this depth, so that definitions that refer to themselves cannot recurse.
constexpr unsigned kMaxDefinitionDepth = 8;
// Field sizes above this (the largest frame data) are not accepted.
constexpr uint64_t kMaxFieldSize = 65535;

struct NameWithArgs {
  QString name;
  QStringList args;
};

// The state of a walk, copied from node to node; the pointers are shared.
struct GenerationInfo {
  GenerationInfo(ZvMessageStructure const* messageStructure, ZvMessagesStructure const& messagesStructure,
                 HexByteString const& data, uint64_t position, ZvMessageSymbolTable* symbolTable);

  ZvMessageStructure const* messageStructure;  // whose data is walked
  ZvMessagesStructure const& messagesStructure;
  HexByteString data;
  uint64_t position;  // where the current node starts in data
  ZvMessageSymbolTable* symbolTable;
  unsigned definitionDepth = 0;  // definitions entered through data-identifier fields

  // The same walk over other bytes, with another definition, one level deeper.
  GenerationInfo enter(ZvMessageStructure const* structure, HexByteString const& bytes) const;
  bool hasPrefixForm() const;
};

class Type {
public:
  virtual ~Type();
  virtual void add(QSharedPointer<Type> const& child);
  virtual void set(QSharedPointer<Type> const& element);
  virtual bool hasDataField(GenerationInfo const& info) const;
  virtual uint64_t determineSize(GenerationInfo const& info) const;
  virtual QString generateTypeName(GenerationInfo const& info) const = 0;
  // Writes the text of the data at info.position; returns the bytes consumed.
  virtual uint64_t generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const = 0;
  virtual Editor* generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const = 0;
  virtual bool containsType(QString const& typeName, GenerationInfo const& info) const;
};

class Tuple : public Type {
public:
  void add(QSharedPointer<Type> const& child) override;
  QString generateTypeName(GenerationInfo const& info) const override;
  uint64_t generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const override;
  Editor* generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const override;
  bool containsType(QString const& typeName, GenerationInfo const& info) const override;

  std::vector<QSharedPointer<Type>> items;
};

// One element format, repeated over the rest of the data.
class Set : public Type {
public:
  void set(QSharedPointer<Type> const& element) override;
  bool hasDataField(GenerationInfo const& info) const override;
  QString generateTypeName(GenerationInfo const& info) const override;
  uint64_t generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const override;
  Editor* generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const override;
  bool containsType(QString const& typeName, GenerationInfo const& info) const override;

  QSharedPointer<Type> element;
};

// Stands for a data format that could not be parsed.
class ParseError : public Type {
public:
  ParseError(QString const& fileName, uint64_t lineNumber);
  QString generateTypeName(GenerationInfo const& info) const override;
  uint64_t generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const override;
  Editor* generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const override;

  QString const fileName;
  uint64_t const lineNumber;
};

// One run of bytes: <size,type,variable,label>. Itself the generic field, for type
// names that are an enumeration kind of the definitions table or nothing known.
class Field : public Type {
public:
  Field(QString const& size, NameWithArgs const& type, QString const& variable, QString const& label);

  bool hasDataField(GenerationInfo const& info) const override;
  uint64_t determineSize(GenerationInfo const& info) const override;
  QString generateTypeName(GenerationInfo const& info) const override;
  uint64_t generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const override;
  Editor* generateEditWidget(GenerationInfo const& info, QWidget* parent, Editor* parentEditor) const override;
  bool containsType(QString const& typeName, GenerationInfo const& info) const override;

  // The field's bytes at info.position, recorded under its variable; empty when
  // fewer than size bytes are left.
  virtual HexByteString determineData(GenerationInfo const& info, uint64_t size) const;
  virtual void generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const;
  virtual void generateNameValue(GenerationInfo const& info, QString const& name, QString const& value,
                                 QTextStream& out) const;
  virtual Editor* generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                                 uint64_t size) const;

  // The definitions table holds a kind named like the type.
  bool isEnumerationKind(GenerationInfo const& info) const;

  QString const size;  // a decimal byte count or the name of a one-byte variable
  NameWithArgs const type;
  QString const variable;
  QString const label;
};

class IntegerField : public Field {
public:
  using Field::Field;
  virtual void generateNameIntegerValue(GenerationInfo const& info, QString const& name, QVariant const& value,
                                        QTextStream& out) const;
};

class SignedIntegerField : public IntegerField {
public:
  using IntegerField::IntegerField;
  void generateNameIntegerValue(GenerationInfo const& info, QString const& name, QVariant const& value,
                                QTextStream& out) const override;
};

class UnsignedIntegerField : public IntegerField {
public:
  using IntegerField::IntegerField;
  void generateNameIntegerValue(GenerationInfo const& info, QString const& name, QVariant const& value,
                                QTextStream& out) const override;
};

class FloatField : public Field {
public:
  using Field::Field;
  virtual void generateNameFloatValue(GenerationInfo const& info, QString const& name, double value,
                                      QTextStream& out) const;
};

// The kinds selected by type keywords. Each declares its display name, text and
// editor; the conversions fall back to the generic text.
#define ZV_FIELD_KIND(Class, Base)                                                                         \
  class Class : public Base {                                                                              \
  public:                                                                                                  \
    using Base::Base;                                                                                      \
    QString generateTypeName(GenerationInfo const& info) const override;                                  \
    void generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const override; \
    Editor* generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,       \
                           uint64_t size) const override;                                                 \
  };

ZV_FIELD_KIND(SizeField, Field)
ZV_FIELD_KIND(ZDIDataField, Field)
ZV_FIELD_KIND(UInt8Field, UnsignedIntegerField)
ZV_FIELD_KIND(UInt16Field, UnsignedIntegerField)
ZV_FIELD_KIND(UInt32Field, UnsignedIntegerField)
ZV_FIELD_KIND(Int8Field, SignedIntegerField)
ZV_FIELD_KIND(Int16Field, SignedIntegerField)
ZV_FIELD_KIND(Int32Field, SignedIntegerField)
ZV_FIELD_KIND(Float32Field, FloatField)
ZV_FIELD_KIND(Float64Field, FloatField)
ZV_FIELD_KIND(Fp1220Field, FloatField)
ZV_FIELD_KIND(Fp1632Field, FloatField)
ZV_FIELD_KIND(AsciiField, Field)
#undef ZV_FIELD_KIND

// The bits and hex kinds keep the generic editor choice.
#define ZV_FIELD_KIND_GENERIC_EDITOR(Class)                                                               \
  class Class : public Field {                                                                             \
  public:                                                                                                  \
    using Field::Field;                                                                                    \
    QString generateTypeName(GenerationInfo const& info) const override;                                  \
    void generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const override; \
  };

ZV_FIELD_KIND_GENERIC_EDITOR(Bits8Field)
ZV_FIELD_KIND_GENERIC_EDITOR(Bits16Field)
ZV_FIELD_KIND_GENERIC_EDITOR(Bits32Field)
ZV_FIELD_KIND_GENERIC_EDITOR(Hex8Field)
ZV_FIELD_KIND_GENERIC_EDITOR(Hex16Field)
ZV_FIELD_KIND_GENERIC_EDITOR(Hex32Field)
ZV_FIELD_KIND_GENERIC_EDITOR(Hex64Field)
#undef ZV_FIELD_KIND_GENERIC_EDITOR

// A data identifier: looks up its type, format and coordinate system and leaves
// what it found in the symbol table for the ZDI data and ZDI real fields after it.
class ZDIField : public Field {
public:
  using Field::Field;
  QString generateTypeName(GenerationInfo const& info) const override;
  void generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const override;
  Editor* generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                         uint64_t size) const override;
  virtual bool generateZDIInfo(GenerationInfo const& info, HexByteString const& value, QString& formatText,
                               QString& nameText, QString& coordinateSystemText) const;
};

// A real value whose size and number form come from the identifier's format definition.
class ZDIRealField : public Field {
public:
  using Field::Field;
  static QString const m_typeNameStr;  // "ZDI Real"
  uint64_t determineSize(GenerationInfo const& info) const override;
  QString generateTypeName(GenerationInfo const& info) const override;
  void generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const override;
  Editor* generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                         uint64_t size) const override;
};

class NullField : public Field {
public:
  using Field::Field;
  uint64_t determineSize(GenerationInfo const& info) const override;
  QString generateTypeName(GenerationInfo const& info) const override;
  uint64_t generateHumanReadableString(GenerationInfo const& info, QTextStream& out) const override;
  void generateString(GenerationInfo const& info, HexByteString const& value, QTextStream& out) const override;
  Editor* generateWidget(GenerationInfo const& fieldInfo, QWidget* parent, Editor* parentEditor,
                         uint64_t size) const override;
};

// The node for a type keyword, or the generic field for any other type name.
QSharedPointer<Type> createField(QString const& size, NameWithArgs const& type, QString const& variable,
                                 QString const& label);

}  // namespace ZvMessageDataFormat
