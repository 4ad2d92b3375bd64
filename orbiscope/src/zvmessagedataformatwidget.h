// The structured data editors: a tree of widgets that mirrors a data-format tree,
// spreads a message's data bytes over its field editors and generates them back in
// the order of the format. The data-format nodes construct the editors and initialize
// each right away; a change anywhere reaches the root as dataChanged.
#pragma once

#include "hexbytestring.h"
#include "zvmessagedataformat.h"
#include "zvmessagesymboltable.h"

#include <QWidget>

#include <cstddef>
#include <vector>

class HexByteStringValidator;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSpinBox;
class UnsignedSpinBox;
class ZvMessagesStructure;
class ZvMessageStructure;

namespace ZvMessageDataFormatWidget {

using ZvMessageDataFormat::GenerationInfo;

class Type : public QWidget {
  Q_OBJECT

public:
  // Registers with parentEditor (not owning); Qt's parent owns the editor.
  Type(QWidget* parent, Type* parentEditor);
  ~Type() override;

  // Builds the widgets, connects them and takes the data of info; once.
  void initialize(GenerationInfo const& info);
  void generateData(HexByteString& out) const;
  void setData(HexByteString const& data);

  Type* parentEditor() const { return m_parentType; }
  void setParentEditor(Type* parentEditor) { m_parentType = parentEditor; }
  bool hasParentEditor() const { return m_parentType != nullptr; }
  std::vector<Type*> const& childEditors() const { return m_childTypes; }
  void addChild(Type* child);
  void removeChild(Type* child);
  QGridLayout* gridLayout() const { return m_gridLayout; }
  bool isInitialized() const { return m_initialized; }

  // Spreads data from offset over the editor; the number of bytes taken.
  virtual size_t doSetData(HexByteString const& data, size_t offset);
  virtual size_t calculateSize() const;
  virtual void doGenerateData(HexByteString& out) const;

signals:
  void dataChanged();

protected:
  virtual void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) = 0;
  virtual void doConnectWidget();

private:
  bool m_initialized;
  QGridLayout* m_gridLayout;
  Type* m_parentType;
  std::vector<Type*> m_childTypes;
};

// The placeholder of a format that failed to parse: takes and gives no bytes.
class FormatNotImplemented : public Type {
  Q_OBJECT

public:
  FormatNotImplemented(QWidget* parent, Type* parentEditor);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
};

class Tuple : public Type {
  Q_OBJECT

public:
  Tuple(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Tuple const& format);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;

private:
  ZvMessageDataFormat::Tuple const& m_tupleFormat;
};

// One item editor per repetition of the element, each in a group box, with a spin
// box for the number of items.
class Set : public Type {
  Q_OBJECT

public:
  static constexpr size_t kMaximumNumberOfItems = 64;

  Set(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Set const& format);

  size_t doSetData(HexByteString const& data, size_t offset) override;
  QGroupBox* addItem();
  void removeItem();
  void setNumberOfItems(size_t n);
  size_t numberOfItems() const { return m_itemCount; }
  QSpinBox* spinBox() const { return m_spinBox; }
  std::vector<QGroupBox*> const& groupBoxes() const { return m_groupBoxes; }
  std::vector<Type*> const& itemEditors() const { return m_itemEditors; }

signals:
  void numberOfItemsChanged(size_t numberOfItems);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
  void doConnectWidget() override;

private slots:
  void handleNumberOfItemsChanged(int n);

private:
  // The generation information of the set's own format, kept for later items.
  ZvMessageStructure const* m_messageStructure;
  ZvMessagesStructure const* m_messagesStructure;
  HexByteString m_data;
  uint64_t m_position;
  unsigned m_definitionDepth;
  ZvMessageSymbolTable m_symbolTableCopy;

  std::vector<Type*> m_itemEditors;
  std::vector<QGroupBox*> m_groupBoxes;
  ZvMessageDataFormat::Set const& m_setFormat;
  size_t m_totalSize;
  size_t m_itemCount;
  QSpinBox* m_spinBox;
  QFrame* m_itemsFrame;
  QGridLayout* m_itemsLayout;
  QScrollArea* m_scrollArea;
};

// One field: its label and its bytes as a hexadecimal line edit.
class Field : public Type {
  Q_OBJECT

public:
  Field(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format, size_t byteSize);

  size_t doSetData(HexByteString const& data, size_t offset) override;
  size_t calculateSize() const override { return m_byteSize; }
  void doGenerateData(HexByteString& out) const override;

  ZvMessageDataFormat::Field const& field() const { return m_fieldFormat; }
  size_t size() const { return m_byteSize; }
  HexByteString const& getHexByteString() const { return m_bytes; }
  QLineEdit* hexLineEdit() const { return m_hexEdit; }
  // Writes the bytes (zero bytes in front up to the size) and shows them.
  void setHexByteString(HexByteString const& value);

signals:
  void hexLineEditChanged(HexByteString value);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
  void doConnectWidget() override;
  QLabel* createLabel(GenerationInfo const& info);
  QLineEdit* createHexLineEdit();
  void connectHexLineEdit();
  // Row 0: the label, a typed widget and the hexadecimal line edit.
  void addTypedRow(QGridLayout* layout, GenerationInfo const& info, QWidget* typed);

protected slots:
  virtual void handleHexLineEditingFinished();
  void handleHexLineChanged(QString const& text);

private:
  ZvMessageDataFormat::Field const& m_fieldFormat;
  size_t m_byteSize;
  HexByteString m_bytes;
  QLineEdit* m_hexEdit;
  HexByteStringValidator* m_hexValidator;
};

// A field without data.
class NullField : public Field {
  Q_OBJECT

public:
  NullField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::NullField const& format);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
};

// ---------------------------------------------------------------------------------------
// Typed field editors: the bytes also shown as a typed value, kept in step both ways.

class SignedSpinBoxField : public Field {
  Q_OBJECT

public:
  SignedSpinBoxField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format, size_t byteSize,
                     int minimum, int maximum);
  int value() const { return m_value; }
  QSpinBox* spinBox() const { return m_spinBox; }
  virtual void setValue(int value);

signals:
  void valueChanged(int value);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
  void doConnectWidget() override;
  void handleHexLineEditingFinished() override;

private slots:
  void handleValueChanged(int value);

private:
  QSpinBox* m_spinBox;
  int m_value;
  int m_minimum;
  int m_maximum;
};

template <typename Integer>
class SignedIntegerField : public SignedSpinBoxField {
public:
  using SignedSpinBoxField::SignedSpinBoxField;
};

class UnsignedSpinBoxField : public Field {
  Q_OBJECT

public:
  UnsignedSpinBoxField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format,
                       size_t byteSize, uint64_t minimum, uint64_t maximum);
  uint64_t value() const { return m_value; }
  UnsignedSpinBox* spinBox() const { return m_spinBox; }
  virtual void setValue(uint64_t value);

signals:
  void valueChanged(int value);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
  void doConnectWidget() override;
  void handleHexLineEditingFinished() override;

private slots:
  void handleValueChanged(uint64_t value);

private:
  UnsignedSpinBox* m_spinBox;
  uint64_t m_value;
  uint64_t m_minimum;
  uint64_t m_maximum;
};

template <typename Integer>
class UnsignedIntegerField : public UnsignedSpinBoxField {
public:
  using UnsignedSpinBoxField::UnsignedSpinBoxField;
};

// Text of at most the field's size; a typed text shorter than the field is padded with
// zero bytes at the end.
class AsciiField : public Field {
  Q_OBJECT

public:
  AsciiField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::AsciiField const& format, int size);
  QString const& value() const { return m_value; }
  QLineEdit* textEdit() const { return m_textEdit; }
  virtual void setValue(QString const& text);

signals:
  void valueChanged(QString value);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
  void doConnectWidget() override;
  void handleHexLineEditingFinished() override;

private slots:
  void handleASciiTextChanged(QString const& text);

private:
  QLineEdit* m_textEdit;
  QString m_value;
  int m_maxLength;
};

// A real number; the subclasses give its encoding.
class DoubleSpinBoxField : public Field {
  Q_OBJECT

public:
  DoubleSpinBoxField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format, size_t byteSize,
                     int decimals, double minimum, double maximum);
  double value() const { return m_value; }
  QDoubleSpinBox* spinBox() const { return m_spinBox; }
  virtual void setValue(double value);
  virtual HexByteString valueToHex(double value) const = 0;
  virtual bool hexToValue(HexByteString const& bytes, double& value) const = 0;
  // Equal within a relative 1e-12; 0.0 equals only 0.0.
  static bool equal(double a, double b);

signals:
  void valueChanged(double value);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
  void doConnectWidget() override;
  void handleHexLineEditingFinished() override;

private slots:
  void handleEditingFinished();

private:
  void showValue();

  QDoubleSpinBox* m_spinBox;
  double m_value;
  double m_shown;  // what this editor last put into the spin box
  int m_decimals;
  double m_minimum;
  double m_maximum;
};

#define ZV_REAL_FIELD(Class)                                                          \
  class Class : public DoubleSpinBoxField {                                           \
  public:                                                                             \
    using DoubleSpinBoxField::DoubleSpinBoxField;                                     \
    HexByteString valueToHex(double value) const override;                            \
    bool hexToValue(HexByteString const& bytes, double& value) const override;        \
  };
ZV_REAL_FIELD(Float32Field)
ZV_REAL_FIELD(Float64Field)
ZV_REAL_FIELD(Fp1220Field)
ZV_REAL_FIELD(Fp1632Field)
#undef ZV_REAL_FIELD

// A value chosen among items that carry byte values.
class ComboBoxField : public Field {
  Q_OBJECT

public:
  ComboBoxField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format, size_t byteSize);
  QComboBox* comboBox() const { return m_comboBox; }
  HexByteString indexToHexByteString(int index) const;
  virtual void setValue(HexByteString const& value);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
  void doConnectWidget() override;
  void handleHexLineEditingFinished() override;
  virtual void fillComboBox(QComboBox* comboBox, GenerationInfo const& info);

private slots:
  void handleIndexChanged(int index);

private:
  QComboBox* m_comboBox;
};

// The values of one kind of the definitions table, the field's type name.
class EnumField : public ComboBoxField {
  Q_OBJECT

public:
  using ComboBoxField::ComboBoxField;

protected:
  void fillComboBox(QComboBox* comboBox, GenerationInfo const& info) override;
};

// A data identifier composed of its name, number format and coordinate system.
class ZDIField : public Field {
  Q_OBJECT

public:
  ZDIField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::ZDIField const& format, size_t byteSize);
  QComboBox* nameComboBox() const { return m_nameComboBox; }
  QComboBox* formatComboBox() const { return m_formatComboBox; }
  QComboBox* coordSysComboBox() const { return m_coordSysComboBox; }
  void setValue(uint16_t name, uint16_t format, uint16_t coordinateSystem);

signals:
  void nameIndexChanged(int index);
  void formatIndexChanged(int index);
  void coordSysIndexChanged(int index);

protected:
  void doCreateWidget(QGridLayout* layout, GenerationInfo const& info) override;
  void doConnectWidget() override;
  void handleHexLineEditingFinished() override;

private slots:
  void handleNameIndexChanged(int index);
  void handleFormatIndexChanged(int index);
  void handleCoordSysIndexChanged(int index);

private:
  void handleIndexChanged();

  QComboBox* m_nameComboBox;
  QComboBox* m_formatComboBox;
  QComboBox* m_coordSysComboBox;
  bool m_settingValue;
  bool m_splittingValue;
};

// The item text of a definition: "[dataPrefix/noDataPrefix]baseName" or the base name.
QString definitionItemText(ZvMessageStructure const& definition);
// Items of one kind of the table, sorted by their text; the user data are the values' hex.
void fillFromKind(QComboBox* comboBox, ZvMessagesStructure const& table, QString const& kind);

// Constructs an editor and initializes it with info.
template <typename Editor, typename... Args>
Editor* create(GenerationInfo const& info, QWidget* parent, Type* parentEditor, Args const&... args) {
  auto* editor = new Editor(parent, parentEditor, args...);
  editor->initialize(info);
  return editor;
}

}  // namespace ZvMessageDataFormatWidget
