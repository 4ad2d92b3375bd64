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
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSpinBox;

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

// Constructs an editor and initializes it with info.
template <typename Editor, typename... Args>
Editor* create(GenerationInfo const& info, QWidget* parent, Type* parentEditor, Args const&... args) {
  auto* editor = new Editor(parent, parentEditor, args...);
  editor->initialize(info);
  return editor;
}

}  // namespace ZvMessageDataFormatWidget
