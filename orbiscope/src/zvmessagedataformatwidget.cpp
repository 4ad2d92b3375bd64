/*
 * Edits the bytes of a structured message through a tree of Qt widgets, in which composite editors
 * delegate to their children and the fields hold the bytes. After construction, initialize builds
 * the widgets, connects them and then spreads the data, in that order. Data goes down through
 * doSetData, whose returned byte count gives the next editor its offset, and comes back up through
 * doGenerateData. A field stores new bytes in setHexByteString, which shows them and calls
 * handleHexLineEditingFinished, where typed editors refresh their own widget. Those widgets may
 * call back into setHexByteString; a call with unchanged bytes returns at once, which ends the
 * loop.
 */
#include "zvmessagedataformatwidget.h"

#include "hexbytestringvalidator.h"
#include "unsignedspinbox.h"
#include "zvmessagesstructure.h"
#include "zvmessagestructure.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QScrollArea>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ZvMessageDataFormatWidget {

// ---------------------------------------------------------------------------------------
// Type

Type::Type(QWidget* parent, Type* parentEditor)
    : QWidget(parent), m_initialized(false), m_gridLayout(nullptr), m_parentType(parentEditor) {
  // The editor tree is separate from the widget tree: an item of a set has a group box as its
  // widget parent but the set as its parent editor.
  if (parentEditor) parentEditor->addChild(this);
}

// Runs before the QWidget destructor deletes the child widgets. Clearing their parent pointer
// first keeps the children from calling removeChild on an editor that is already half destroyed.
Type::~Type() {
  for (Type* child : m_childTypes) child->setParentEditor(nullptr);
  if (m_parentType) m_parentType->removeChild(this);
}

void Type::addChild(Type* child) { m_childTypes.push_back(child); }

// An editor that is not registered is ignored. The order of the others stays, which matters
// because it is the order of the bytes.
void Type::removeChild(Type* child) {
  auto const it = std::find(m_childTypes.begin(), m_childTypes.end(), child);
  if (it != m_childTypes.end()) m_childTypes.erase(it);
}

// Calls virtual functions of the subclass, so it cannot be part of the constructor, where the
// overrides would not be reached yet. A second call does nothing.
void Type::initialize(GenerationInfo const& info) {
  if (m_initialized) return;
  m_gridLayout = new QGridLayout;
  m_gridLayout->setContentsMargins(0, 0, 0, 0);
  doCreateWidget(m_gridLayout, info);
  doConnectWidget();
  // Connected after the widgets exist, so changes made while building them stay local, but before
  // the data are set, so that filling the editor is reported to the parent.
  if (m_parentType) connect(this, &Type::dataChanged, m_parentType, &Type::dataChanged);
  // Reading starts at byte 0 of info.data whatever info.position says. A nested editor gets its
  // real offset when the enclosing editor runs its own doSetData afterwards.
  doSetData(info.data, 0);
  m_initialized = true;
  setLayout(m_gridLayout);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
}

// Pass an empty string: a composite editor appends to out, while a single field replaces what it
// holds.
void Type::generateData(HexByteString& out) const { doGenerateData(out); }

void Type::setData(HexByteString const& data) { doSetData(data, 0); }

// Each child starts where the one before it stopped. With children of 2 and 4 bytes and offset 3,
// they read from 3 and 5, and 6 is returned.
size_t Type::doSetData(HexByteString const& data, size_t offset) {
  size_t taken = 0;
  // A child may be removed while spreading (a set below shrinking); walk a copy.
  std::vector<Type*> const children = m_childTypes;
  for (Type* child : children) taken += child->doSetData(data, offset + taken);
  return taken;
}

// Counts the bytes of the editors as they stand now, so the result for a set changes with its
// number of items.
size_t Type::calculateSize() const {
  size_t size = 0;
  for (Type const* child : m_childTypes) size += child->calculateSize();
  return size;
}

void Type::doGenerateData(HexByteString& out) const {
  for (Type const* child : m_childTypes) {
    // A fresh string per child is needed because a field assigns its output instead of appending;
    // passing out directly would lose the bytes of the children before it.
    HexByteString part;
    child->doGenerateData(part);
    out = out.concat(part);
  }
}

void Type::doConnectWidget() {}

// ---------------------------------------------------------------------------------------
// Placeholder

FormatNotImplemented::FormatNotImplemented(QWidget* parent, Type* parentEditor) : Type(parent, parentEditor) {}

// With no child editors, the inherited loops take and give zero bytes, so the editors that follow
// keep their offsets.
void FormatNotImplemented::doCreateWidget(QGridLayout* layout, GenerationInfo const&) {
  layout->addWidget(new QLabel(QStringLiteral("No editor implemented for this data format."), this));
}

// ---------------------------------------------------------------------------------------
// Tuple

Tuple::Tuple(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Tuple const& format)
    : Type(parent, parentEditor), m_tupleFormat(format) {}

// Creates the element editors in format order and gives each one its byte position. From position
// 4, elements of 2 and 4 bytes are placed at 4 and 6. The format is held by reference and must
// outlive the editor.
void Tuple::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  uint64_t p = info.position;
  int row = 0;
  for (auto const& element : m_tupleFormat.items) {
    // Only the position differs in the copy; the symbol table pointer stays the same for the
    // elements.
    GenerationInfo item = info;
    item.position = p;
    Type* editor = element->generateEditWidget(item, this, this);
    // An element without an editor uses neither a grid row nor any bytes, so the position does not
    // advance.
    if (!editor) continue;
    layout->addWidget(editor, row++, 0);
    p += editor->calculateSize();
  }
}

// ---------------------------------------------------------------------------------------
// Set

Set::Set(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Set const& format)
    : Type(parent, parentEditor),
      m_messageStructure(nullptr),
      m_messagesStructure(nullptr),
      m_position(0),
      m_definitionDepth(0),
      m_setFormat(format),
      m_totalSize(0),
      m_itemCount(0),
      m_spinBox(nullptr),
      m_itemsFrame(nullptr),
      m_itemsLayout(nullptr),
      m_scrollArea(nullptr) {}

// Keeps what item creation needs, because items are also added long after info is gone. The
// message structure and the table are kept as pointers and must outlive the set, while the symbol
// table is copied.
void Set::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  m_messageStructure = info.messageStructure;
  m_messagesStructure = &info.messagesStructure;
  m_data = info.data;
  m_position = info.position;
  m_definitionDepth = info.definitionDepth;
  if (info.symbolTable) m_symbolTableCopy = *info.symbolTable;

  auto* header = new QWidget(this);
  auto* headerLayout = new QGridLayout(header);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  m_spinBox = new QSpinBox(this);
  m_spinBox->setObjectName(QStringLiteral("genericSpinBox"));
  // The limit holds for entries by the user; doSetData raises it when the data contain more items.
  m_spinBox->setRange(0, static_cast<int>(kMaximumNumberOfItems));
  m_spinBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* label = new QLabel(QStringLiteral("Number of items:"), this);
  label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  headerLayout->addWidget(label, 0, 0);
  headerLayout->addWidget(m_spinBox, 0, 1);

  m_itemsLayout = new QGridLayout;
  m_itemsLayout->setContentsMargins(5, 0, 5, 0);
  m_itemsLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
  m_itemsFrame = new QFrame(this);
  m_itemsFrame->setFrameShape(QFrame::NoFrame);
  m_itemsFrame->setLayout(m_itemsLayout);
  m_itemsFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  m_scrollArea = new QScrollArea(this);
  // The scroll area takes ownership of the frame, which already has its layout at this point.
  m_scrollArea->setWidget(m_itemsFrame);
  m_scrollArea->setWidgetResizable(true);
  m_scrollArea->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

  // Measure one item for the scroll area's minimum size.
  addItem();
  // The trial item is laid out only to read its size and is then removed, which brings the item
  // count back to 0. The spin box is not connected yet and the parent does not receive these
  // changes.
  m_itemsFrame->adjustSize();
  int const w = m_itemsFrame->width();
  int const h = m_itemsFrame->height();
  removeItem();
  // The width leaves 20 pixels beside the item and stops at 640: an item 300 wide gives 320, one
  // 700 wide gives 640.
  m_scrollArea->setMinimumWidth(std::min(w + 20, 640));
  // Room for two items plus 10 pixels, up to a limit: a height of 100 gives 210, 239 gives 488,
  // and from 240 on it is 490.
  m_scrollArea->setMinimumHeight(2 * h <= 479 ? 2 * h + 10 : 490);

  layout->addWidget(header, 0, 0);
  layout->addWidget(m_scrollArea, 1, 0);
}

void Set::doConnectWidget() {
  connect(m_spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &Set::handleNumberOfItemsChanged);
}

// Appends one group box, titled from 0 upwards, and an item editor inside it if the format can
// make one. Without an editor the box still counts as an item, so m_itemEditors can be shorter
// than m_groupBoxes.
QGroupBox* Set::addItem() {
  auto* box = new QGroupBox(QStringLiteral("Item %1").arg(m_itemCount), m_itemsFrame);
  box->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
  m_groupBoxes.push_back(box);
  auto* boxLayout = new QGridLayout;
  boxLayout->setContentsMargins(5, 0, 5, 5);
  if (m_messageStructure && m_messagesStructure && m_setFormat.element) {
    // A new item starts where the items before it end.
    GenerationInfo info(m_messageStructure, *m_messagesStructure, m_data, m_position + m_totalSize, &m_symbolTableCopy);
    // The position passed above follows from the sizes so far: with the set at 4 and two items of
    // 6 bytes, the third item starts at 16.
    info.definitionDepth = m_definitionDepth;
    // The box is the widget parent, so deleting the box deletes the editor; the set is the parent
    // editor, so the item takes part in spreading and generating data.
    if (Type* editor = m_setFormat.element->generateEditWidget(info, box, this)) {
      m_totalSize += editor->calculateSize();
      m_itemEditors.push_back(editor);
      boxLayout->addWidget(editor, 0, 0);
    }
  }
  box->setLayout(boxLayout);
  // The box is already in the list, so the size minus one is its own row.
  m_itemsLayout->addWidget(box, static_cast<int>(m_groupBoxes.size()) - 1, 0, 1, 2);
  ++m_itemCount;
  emit dataChanged();
  return box;
}

// Removes the last item and does nothing when there is none.
void Set::removeItem() {
  if (m_groupBoxes.empty()) return;
  QGroupBox* box = m_groupBoxes.back();
  m_groupBoxes.pop_back();
  // The box has just been taken off, so more editors than boxes means that this item had an
  // editor. With 3 of each, 2 boxes and 3 editors are left here and the last editor goes too.
  if (m_itemEditors.size() > m_groupBoxes.size()) {
    // The size has to be read before the box is deleted, since the editor is destroyed with it.
    m_totalSize -= m_itemEditors.back()->calculateSize();
    m_itemEditors.pop_back();
  }
  m_itemsLayout->removeWidget(box);
  delete box;  // and the item editor with it, which leaves the children
  --m_itemCount;
  emit dataChanged();
}

// Adds or removes items at the end, then brings the spin box in step. Its signal calls this method
// again, but the count already matches by then, so the second call changes nothing.
void Set::setNumberOfItems(size_t n) {
  if (n != m_itemCount) {
    while (m_itemCount < n) addItem();
    while (m_itemCount > n) removeItem();
  }
  if (m_spinBox && static_cast<size_t>(m_spinBox->value()) != n) m_spinBox->setValue(static_cast<int>(n));
}

void Set::handleNumberOfItemsChanged(int n) {
  // A negative number would turn into a huge count when cast to size_t, so it is raised to 0
  // first.
  setNumberOfItems(static_cast<size_t>(std::max(0, n)));
  emit numberOfItemsChanged(m_itemCount);
}

// Takes the data from offset to the end, reusing existing item editors and adding more as needed.
// With 10 bytes, offset 2 and items of 3 bytes, items start at 2, 5 and 8; the last is filled up
// with a zero byte and 9 is returned, one more than was left.
size_t Set::doSetData(HexByteString const& data, size_t offset) {
  size_t i = 0;
  size_t c = offset;
  size_t const end = data.byteCount();
  while (c < end && m_setFormat.element) {
    if (i >= m_itemEditors.size()) {
      size_t const before = m_itemEditors.size();
      addItem();
      // The empty box that addItem made in this case is not counted in i, so setNumberOfItems
      // removes it below.
      if (m_itemEditors.size() == before) break;  // no item editor can be made
    }
    size_t const taken = m_itemEditors[i]->doSetData(data, c);
    c += taken;
    ++i;
    // The item has been counted already, so an element without bytes leaves one item in the set.
    if (taken == 0) break;  // an element without bytes would repeat forever
  }
  // The spin box follows the data however many items they hold.
  if (m_spinBox && i > static_cast<size_t>(m_spinBox->maximum())) m_spinBox->setMaximum(static_cast<int>(i));
  // Drops items left over from longer data. The maximum must be raised before this: with 70 items
  // and a spin box at 0, the value would be cut to 64 and the spin box's signal would remove the
  // last 6 items.
  setNumberOfItems(i);
  return c - offset;
}

// ---------------------------------------------------------------------------------------
// Field

Field::Field(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format, size_t byteSize)
    : Type(parent, parentEditor),
      m_fieldFormat(format),
      m_byteSize(byteSize),
      m_hexEdit(nullptr),
      m_hexValidator(nullptr) {}

void Field::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  layout->addWidget(createLabel(info), 0, 0);
  layout->addWidget(createHexLineEdit(), 0, 1);
}

void Field::doConnectWidget() { connectHexLineEdit(); }

// Used by typed editors in place of the plain two-column row, so the hexadecimal edit moves to
// column 2.
void Field::addTypedRow(QGridLayout* layout, GenerationInfo const& info, QWidget* typed) {
  layout->addWidget(createLabel(info), 0, 0);
  layout->addWidget(typed, 0, 1);
  layout->addWidget(createHexLineEdit(), 0, 2);
}

// A field without a label of its own takes the last label of the symbol table, if there is one.
// With the name "Count", the type text "uint16" and 2 bytes the label reads "Count: uint16 (2
// bytes)"; without a name it starts at the type.
QLabel* Field::createLabel(GenerationInfo const& info) {
  QString name = m_fieldFormat.label;
  if (name.isEmpty() && info.symbolTable) name = info.symbolTable->lastLabel;
  QString const typeText = m_fieldFormat.generateTypeName(info);
  QString const unit = m_byteSize < 2 ? QStringLiteral("byte") : QStringLiteral("bytes");
  QString const text = name.isEmpty()
                           ? QStringLiteral("%1 (%2 %3)").arg(typeText).arg(m_byteSize).arg(unit)
                           : QStringLiteral("%1: %2 (%3 %4)").arg(name, typeText).arg(m_byteSize).arg(unit);
  auto* label = new QLabel(text, this);
  // The fixed size policy keeps the label from growing, so its minimum width is measured from the
  // text to show it in full.
  label->setMinimumWidth(QFontMetrics(label->font()).horizontalAdvance(text));
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

// Replaces an earlier edit and validator if there are any. The connections end with the old edit,
// so connectHexLineEdit has to run after this.
QLineEdit* Field::createHexLineEdit() {
  delete m_hexEdit;
  delete m_hexValidator;
  m_hexEdit = new QLineEdit(this);
  m_hexEdit->setObjectName(QStringLiteral("hexLineEdit"));
  m_hexEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_hexValidator = new HexByteStringValidator(m_bytes, m_byteSize, this);
  m_hexEdit->setValidator(m_hexValidator);
  return m_hexEdit;
}

void Field::connectHexLineEdit() {
  // An editor that never creates the hexadecimal edit, such as NullField, has nothing to connect.
  if (!m_hexEdit) return;
  // The slot is virtual, so the signal reaches the override of a typed editor although Field's
  // member is named here.
  connect(m_hexEdit, &QLineEdit::editingFinished, this, &Field::handleHexLineEditingFinished);
  connect(m_hexEdit, &QLineEdit::textChanged, this, &Field::handleHexLineChanged);
}

// Runs for typed text and also when setHexByteString writes the text, so changes from both sides
// are passed up the tree.
void Field::handleHexLineChanged(QString const& text) {
  emit hexLineEditChanged(HexByteString(text));
  emit dataChanged();
}

void Field::handleHexLineEditingFinished() {
  if (m_hexEdit) setHexByteString(HexByteString(m_hexEdit->text()));
}

// Normalizes the value and fills it with zero bytes in front, so that 05 in a 2-byte field becomes
// 00 05. A value longer than the field is not cut.
void Field::setHexByteString(HexByteString const& value) {
  HexByteString copy = value;
  copy.normalize();
  if (copy.byteCount() < m_byteSize)
    copy = HexByteString::fromZeroes(static_cast<uint32_t>(m_byteSize - copy.byteCount())).concat(copy);
  // Ends the round trip: the handler called at the end reads the text and comes back here with the
  // same bytes.
  if (copy == m_bytes && m_bytes.isNormalized()) return;
  // Stored before the text is set, because setText reports dataChanged up the tree and a receiver
  // that generates the data then must get the new bytes.
  m_bytes = copy;
  m_bytes.normalize();
  QString const text = m_bytes.toString();
  if (m_hexEdit && m_hexEdit->text() != text) {
    m_hexEdit->setText(text);
    m_hexEdit->setCursorPosition(0);
  }
  // Called directly so that typed editors also follow bytes set by the program, not only those a
  // user entered.
  handleHexLineEditingFinished();
}

// Returns the full field size even when the data are too short, which keeps the offsets of the
// following fields fixed. An offset at or past the end gives a field of zero bytes.
size_t Field::doSetData(HexByteString const& data, size_t offset) {
  if (m_byteSize == 0) return 0;
  size_t const count = data.byteCount();
  size_t const n = offset + m_byteSize <= count ? m_byteSize : (offset < count ? count - offset : 0);
  HexByteString value = data.subString(offset, n);
  // Missing bytes are filled in behind the data here, because setHexByteString would put them in
  // front. With AA BB left for a 4-byte field the result is AA BB 00 00, not 00 00 AA BB.
  if (value.byteCount() < m_byteSize)
    value = value.concat(HexByteString::fromZeroes(static_cast<uint32_t>(m_byteSize - value.byteCount())));
  setHexByteString(value);
  return m_byteSize;
}

void Field::doGenerateData(HexByteString& out) const { out = m_bytes; }

// ---------------------------------------------------------------------------------------
// Null field

NullField::NullField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::NullField const& format)
    : Field(parent, parentEditor, format, 0) {}

// Creates no hexadecimal edit, and the size of 0 makes doSetData return before it touches any
// bytes.
void NullField::doCreateWidget(QGridLayout* layout, GenerationInfo const&) {
  auto* label = new QLabel(QStringLiteral("Data format has no data."), this);
  label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  layout->addWidget(label);
}

}  // namespace ZvMessageDataFormatWidget

// ---------------------------------------------------------------------------------------
// Typed field editors

namespace ZvMessageDataFormatWidget {

namespace {

// The object name lets a style sheet or findChild address the widget.
void typedWidget(QWidget* widget, char const* name) {
  widget->setObjectName(QLatin1String(name));
  widget->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
}

QComboBox* newComboBox(QWidget* parent, char const* name) {
  auto* box = new QComboBox(parent);
  typedWidget(box, name);
  box->setInsertPolicy(QComboBox::InsertAlphabetically);
  return box;
}

// The index of the item whose user data is the text, -1 for none.
int itemOf(QComboBox const* box, QString const& text) {
  // Compares the exact text, so a value must be written the way toString writes it, as
  // fillFromKind does. The first match wins, and -1 clears the selection when given to
  // setCurrentIndex.
  for (int i = 0; i < box->count(); ++i)
    if (box->itemData(i).toString() == text) return i;
  return -1;
}

}  // namespace

QString definitionItemText(ZvMessageStructure const& definition) {
  auto const& d = definition.description();
  return d.hasPrefixes ? QStringLiteral("[%1/%2]%3").arg(d.dataPrefix, d.noDataPrefix, d.baseName) : d.baseName;
}

// An unknown kind adds no items. Callers fill the box before connecting it, since Qt selects the
// first item added to an empty box and that must not change the bytes.
void fillFromKind(QComboBox* comboBox, ZvMessagesStructure const& table, QString const& kind) {
  auto const found = table.structures().find(kind);
  if (found != table.structures().end())
    for (auto const& entry : found->second) comboBox->addItem(definitionItemText(entry.second), entry.first.toString());
  comboBox->model()->sort(0, Qt::AscendingOrder);
}

// Signed integers

SignedSpinBoxField::SignedSpinBoxField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format,
                                       size_t byteSize, int minimum, int maximum)
    : Field(parent, parentEditor, format, byteSize), m_spinBox(nullptr), m_value(0), m_minimum(minimum),
      m_maximum(maximum) {}

void SignedSpinBoxField::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  m_spinBox = new QSpinBox(this);
  typedWidget(m_spinBox, "genericSpinBox");
  // Digits only: no group separators (which QSpinBox fails to drop at the int minimum).
  QLocale digits = m_spinBox->locale();
  digits.setNumberOptions(digits.numberOptions() | QLocale::OmitGroupSeparator);
  m_spinBox->setLocale(digits);
  // Limits that are equal or reversed, such as 0 and 0, mean no restriction and give the full int
  // range.
  if (m_minimum < m_maximum)
    m_spinBox->setRange(m_minimum, m_maximum);
  else
    m_spinBox->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  addTypedRow(layout, info, m_spinBox);
}

void SignedSpinBoxField::doConnectWidget() {
  connectHexLineEdit();
  connect(m_spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &SignedSpinBoxField::handleValueChanged);
}

// Updates the bytes and the spin box, each of which may call back here. The nesting stops because
// unchanged bytes return early and a spin box given its current value sends no signal.
void SignedSpinBoxField::setValue(int value) {
  m_value = value;
  // The cast keeps the two's complement bits: -2 becomes 0xFFFFFFFE before it is written in the
  // field's size.
  setHexByteString(HexByteString::fromUInt(static_cast<uint32_t>(value), size()));
  if (m_spinBox) m_spinBox->setValue(value);
}

void SignedSpinBoxField::handleValueChanged(int value) {
  setValue(value);
  // Sent after setValue, so a receiver already finds the new value and bytes.
  emit valueChanged(value);
}

void SignedSpinBoxField::handleHexLineEditingFinished() {
  Field::handleHexLineEditingFinished();
  int32_t v = 0;
  // Bytes that cannot be read as an integer leave the value and the spin box as they were.
  if (getHexByteString().toInt(v)) setValue(v);
}

// Unsigned integers

UnsignedSpinBoxField::UnsignedSpinBoxField(QWidget* parent, Type* parentEditor,
                                           ZvMessageDataFormat::Field const& format, size_t byteSize,
                                           uint64_t minimum, uint64_t maximum)
    : Field(parent, parentEditor, format, byteSize), m_spinBox(nullptr), m_value(0), m_minimum(minimum),
      m_maximum(maximum) {}

void UnsignedSpinBoxField::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  m_spinBox = new UnsignedSpinBox(this);
  typedWidget(m_spinBox, "genericUnsignedSpinBox");
  // As with the signed editor, limits without a span select the whole range of the type.
  if (m_minimum < m_maximum)
    m_spinBox->setRange(m_minimum, m_maximum);
  else
    m_spinBox->setRange(0, std::numeric_limits<uint64_t>::max());
  m_spinBox->handleEditingFinished();  // shows the value (0) from the start
  addTypedRow(layout, info, m_spinBox);
}

void UnsignedSpinBoxField::doConnectWidget() {
  connectHexLineEdit();
  connect(m_spinBox, &UnsignedSpinBox::valueChanged, this, &UnsignedSpinBoxField::handleValueChanged);
}

void UnsignedSpinBoxField::setValue(uint64_t value) {
  m_value = value;
  setHexByteString(HexByteString::fromUInt(static_cast<uint32_t>(value), size()));
  if (m_spinBox) m_spinBox->setValue(value);
}

void UnsignedSpinBoxField::handleValueChanged(uint64_t value) {
  setValue(value);
  // The signal carries an int, so values above 2147483647 arrive negative: 4294967295 is sent as
  // -1.
  emit valueChanged(static_cast<int>(static_cast<uint32_t>(value)));
}

void UnsignedSpinBoxField::handleHexLineEditingFinished() {
  Field::handleHexLineEditingFinished();
  uint32_t v = 0;
  if (getHexByteString().toUInt(v)) setValue(v);
}

// ASCII text

AsciiField::AsciiField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::AsciiField const& format, int size)
    : Field(parent, parentEditor, format, static_cast<size_t>(std::max(0, size))), m_textEdit(nullptr),
      m_maxLength(std::max(0, size)) {}

void AsciiField::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  m_textEdit = new QLineEdit(this);
  typedWidget(m_textEdit, "asciiLineEdit");
  m_textEdit->setMaxLength(std::max(1, m_maxLength));
  addTypedRow(layout, info, m_textEdit);
}

void AsciiField::doConnectWidget() {
  connectHexLineEdit();
  connect(m_textEdit, &QLineEdit::textChanged, this, &AsciiField::handleASciiTextChanged);
}

void AsciiField::setValue(QString const& text) {
  m_value = text;
  // Zero bytes after the text, so that the bytes read back as the same text.
  HexByteString bytes = HexByteString::fromAscii(m_value, static_cast<uint64_t>(m_maxLength));
  // "AB" in a 4-byte field gives 41 42 00 00. Left to setHexByteString, the zero bytes would go in
  // front.
  if (bytes.byteCount() < size())
    bytes = bytes.concat(HexByteString::fromZeroes(static_cast<uint32_t>(size() - bytes.byteCount())));
  setHexByteString(bytes);
  if (m_textEdit && m_textEdit->text() != text) m_textEdit->setText(text);
}

void AsciiField::handleASciiTextChanged(QString const& text) {
  setValue(text);
  emit valueChanged(text);
}

// Shows the text the bytes hold without writing it back: bytes that are no text (past
// a zero byte, or not UTF-8) stay as they are, and reading never changes them.
void AsciiField::handleHexLineEditingFinished() {
  Field::handleHexLineEditingFinished();
  m_value = getHexByteString().toAscii(false, false);
  if (m_textEdit && m_textEdit->text() != m_value) {
    // With its signal active, setText would run setValue and write the shown text back: 41 00 42
    // shows "A" and would turn into 41 00 00.
    QSignalBlocker const quiet(m_textEdit);
    m_textEdit->setText(m_value);
  }
}

// Real numbers

DoubleSpinBoxField::DoubleSpinBoxField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format,
                                       size_t byteSize, int decimals, double minimum, double maximum)
    : Field(parent, parentEditor, format, byteSize), m_spinBox(nullptr), m_value(0.0), m_shown(0.0),
      m_decimals(decimals), m_minimum(minimum), m_maximum(maximum) {}

// Compares relative to the smaller magnitude: 1 and 1 + 1e-13 are equal, 1 and 1 + 1e-11 are not.
// A NaN is not equal to anything, itself included, because the comparison is false.
bool DoubleSpinBoxField::equal(double a, double b) {
  return std::fabs(a - b) * 1e12 <= std::min(std::fabs(a), std::fabs(b));
}

void DoubleSpinBoxField::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  m_spinBox = new QDoubleSpinBox(this);
  m_spinBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
  // Set before the range, because the spin box rounds its limits to the decimals it has: with the
  // default of 2, a minimum of 0.0001 would become 0.
  m_spinBox->setDecimals(m_decimals);
  m_spinBox->setRange(m_minimum, m_maximum);
  m_spinBox->setValue(m_value);
  // Read back rather than copied, since the spin box rounds and limits the value: with 3 decimals
  // 0.12345 is shown as 0.123.
  m_shown = m_spinBox->value();
  // The preferred width grows with the digits of the limits, so it is held to a quarter of the
  // screen, such as 480 of 1920 pixels.
  if (QScreen const* screen = m_spinBox->screen())
    m_spinBox->setMaximumSize(screen->availableGeometry().width() / 4, m_spinBox->height());
  addTypedRow(layout, info, m_spinBox);
}

void DoubleSpinBoxField::doConnectWidget() {
  connectHexLineEdit();
  // This signal comes when the user finishes an entry and not from setValue on the spin box, so
  // showValue does not cause another write.
  connect(m_spinBox, &QDoubleSpinBox::editingFinished, this, &DoubleSpinBoxField::handleEditingFinished);
}

void DoubleSpinBoxField::showValue() {
  if (!m_spinBox) return;
  if (!equal(m_spinBox->value(), m_value)) m_spinBox->setValue(m_value);
  m_shown = m_spinBox->value();
}

void DoubleSpinBoxField::setValue(double value) {
  if (equal(value, m_value)) return;
  m_value = value;
  // If the bytes change, this also decodes them again, so m_value ends as what the encoding can
  // hold: 0.1 as a 32-bit float becomes about 0.1000000015.
  setHexByteString(valueToHex(value));
  showValue();
}

void DoubleSpinBoxField::handleEditingFinished() {
  // If the bytes hold 0.12345 and 0.123 is shown, leaving the box must not store 0.123; v then
  // equals m_shown and nothing is written.
  double const v = m_spinBox->value();
  // Leaving the spin box without changing it keeps the bytes: its value is only the
  // rounded form of what this editor showed.
  if (v != m_shown) setValue(v);
  // Sent even when nothing was changed, with the unrounded value instead of the shown one.
  emit valueChanged(m_value);
}

// Reading the bytes back shows their value without writing them again: a NaN's
// payload, for one, would not survive the way through a double.
void DoubleSpinBoxField::handleHexLineEditingFinished() {
  Field::handleHexLineEditingFinished();
  double v = 0.0;
  if (hexToValue(getHexByteString(), v)) {
    m_value = v;
    showValue();
  }
}

// The two directions of an encoding have to match, because setValue encodes a number and the
// handler decodes the resulting bytes straight away.
HexByteString Float32Field::valueToHex(double value) const { return HexByteString::fromFloat32(value); }
bool Float32Field::hexToValue(HexByteString const& bytes, double& value) const { return bytes.toFloat32(value); }
HexByteString Float64Field::valueToHex(double value) const { return HexByteString::fromFloat64(value); }
bool Float64Field::hexToValue(HexByteString const& bytes, double& value) const { return bytes.toFloat64(value); }
HexByteString Fp1220Field::valueToHex(double value) const { return HexByteString::fromFp1220(value); }
bool Fp1220Field::hexToValue(HexByteString const& bytes, double& value) const { return bytes.toFp1220(value); }
HexByteString Fp1632Field::valueToHex(double value) const { return HexByteString::fromFp1632(value); }
bool Fp1632Field::hexToValue(HexByteString const& bytes, double& value) const { return bytes.toFp1632(value); }

// Combo boxes

ComboBoxField::ComboBoxField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Field const& format,
                             size_t byteSize)
    : Field(parent, parentEditor, format, byteSize), m_comboBox(nullptr) {}

void ComboBoxField::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  m_comboBox = newComboBox(this, "genericComboBox");
  addTypedRow(layout, info, m_comboBox);
  // Virtual, and reached from initialize after construction, so a subclass can supply its items.
  // The signal is connected later, so filling does not touch the bytes.
  fillComboBox(m_comboBox, info);
}

void ComboBoxField::fillComboBox(QComboBox*, GenerationInfo const&) {}

void ComboBoxField::doConnectWidget() {
  connectHexLineEdit();
  connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ComboBoxField::handleIndexChanged);
}

// Gives an empty string for no selection, a missing box or an item without user data.
HexByteString ComboBoxField::indexToHexByteString(int index) const {
  if (index < 0 || !m_comboBox) return HexByteString();
  QVariant const data = m_comboBox->itemData(index);
  return data.isValid() ? HexByteString(data.toString()) : HexByteString();
}

// Bytes that match no item are kept and only clear the selection, since handleIndexChanged ignores
// the resulting index of -1.
void ComboBoxField::setValue(HexByteString const& value) {
  setHexByteString(value);
  int const index = itemOf(m_comboBox, value.toString());
  if (index != m_comboBox->currentIndex()) m_comboBox->setCurrentIndex(index);
}

void ComboBoxField::handleIndexChanged(int index) {
  // Without this test, clearing the selection would pass an empty string on, and the bytes would
  // be filled with zeros.
  if (index >= 0) setValue(indexToHexByteString(index));
}

void ComboBoxField::handleHexLineEditingFinished() {
  Field::handleHexLineEditingFinished();
  if (m_comboBox) setValue(getHexByteString());
}

// The type name of the field selects the kind, so a type name the table does not know gives an
// empty box.
void EnumField::fillComboBox(QComboBox* comboBox, GenerationInfo const& info) {
  fillFromKind(comboBox, info.messagesStructure, field().type.name);
}

// Data identifiers

ZDIField::ZDIField(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::ZDIField const& format, size_t byteSize)
    : Field(parent, parentEditor, format, byteSize), m_nameComboBox(nullptr), m_formatComboBox(nullptr),
      m_coordSysComboBox(nullptr), m_settingValue(false), m_splittingValue(false) {}

void ZDIField::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  m_nameComboBox = newComboBox(this, "zdiNameComboBox");
  m_formatComboBox = newComboBox(this, "zdiFormatComboBox");
  m_coordSysComboBox = newComboBox(this, "zdiCoordSysComboBox");
  layout->addWidget(createLabel(info), 0, 0);
  layout->addWidget(m_nameComboBox, 0, 1);
  layout->addWidget(m_formatComboBox, 0, 2);
  layout->addWidget(m_coordSysComboBox, 0, 3);
  layout->addWidget(createHexLineEdit(), 0, 4);
  // The item values of these three kinds are the separate parts of one 16-bit value, which
  // setValue joins with a bitwise or.
  fillFromKind(m_nameComboBox, info.messagesStructure, QStringLiteral("zdi"));
  fillFromKind(m_formatComboBox, info.messagesStructure, QStringLiteral("zdi_format"));
  fillFromKind(m_coordSysComboBox, info.messagesStructure, QStringLiteral("zdi_coord"));
}

void ZDIField::doConnectWidget() {
  connectHexLineEdit();
  auto const changed = QOverload<int>::of(&QComboBox::currentIndexChanged);
  connect(m_nameComboBox, changed, this, &ZDIField::handleNameIndexChanged);
  connect(m_formatComboBox, changed, this, &ZDIField::handleFormatIndexChanged);
  connect(m_coordSysComboBox, changed, this, &ZDIField::handleCoordSysIndexChanged);
}

// Writes the joined value and then selects the matching items; a part without an item gets no
// selection. For example 0x0050, 0x0003 and 0x0004 give the bytes 00 57.
void ZDIField::setValue(uint16_t name, uint16_t format, uint16_t coordinateSystem) {
  setHexByteString(HexByteString::fromUInt16(static_cast<uint16_t>(name | format | coordinateSystem)));
  int const nameIndex = itemOf(m_nameComboBox, HexByteString::fromUInt16(name).toString());
  int const formatIndex = itemOf(m_formatComboBox, HexByteString::fromUInt16(format).toString());
  int const coordIndex = itemOf(m_coordSysComboBox, HexByteString::fromUInt16(coordinateSystem).toString());
  // The selections follow the bytes; only a user's choice composes the bytes anew.
  bool const wasSetting = m_settingValue;
  // Without the flag, changing the name first would compose the bytes from the new name and the
  // old selections of the other two boxes.
  m_settingValue = true;
  m_nameComboBox->setCurrentIndex(nameIndex);
  m_formatComboBox->setCurrentIndex(formatIndex);
  m_coordSysComboBox->setCurrentIndex(coordIndex);
  // Restores the earlier state instead of clearing it: a receiver of an index signal may call
  // setValue while an outer call still has boxes to set.
  m_settingValue = wasSetting;
}

void ZDIField::handleIndexChanged() {
  if (m_settingValue) return;
  // A part without a selection keeps its bits of the bytes.
  uint16_t current = 0;
  getHexByteString().toUInt16(current);
  // With the bytes 00 57, no item for the name 0x0050, and a newly chosen format 0x0001, the name
  // bits come from the bytes and the coordinate system stays 0x0004, which gives 00 55.
  auto part = [current](QComboBox const* box, uint16_t mask) -> uint16_t {
    uint16_t v = 0;
    if (box->currentIndex() < 0 || !HexByteString(box->currentData().toString()).toUInt16(v)) return current & mask;
    return v;
  };
  setValue(part(m_nameComboBox, 0xFFF0), part(m_formatComboBox, 0x0003), part(m_coordSysComboBox, 0x000C));
}

// The signal is sent also when setValue moved the selection; only composing the bytes is skipped
// then.
void ZDIField::handleNameIndexChanged(int index) {
  handleIndexChanged();
  emit nameIndexChanged(index);
}

void ZDIField::handleFormatIndexChanged(int index) {
  handleIndexChanged();
  emit formatIndexChanged(index);
}

void ZDIField::handleCoordSysIndexChanged(int index) {
  handleIndexChanged();
  emit coordSysIndexChanged(index);
}

void ZDIField::handleHexLineEditingFinished() {
  Field::handleHexLineEditingFinished();
  // Splitting the bytes sets them again, which comes back here: once is enough. A field of
  // other than two bytes never holds the two bytes setValue writes, so without the guard the
  // two would call each other without end.
  if (!m_nameComboBox || m_splittingValue) return;
  m_splittingValue = true;
  uint16_t v = 0;
  // The three masks cover the 16 bits without overlap, so a 2-byte value is split and joined again
  // unchanged: 0x0057 gives 0x0050, 0x0003 and 0x0004.
  if (getHexByteString().toUInt16(v))
    setValue(v & 0xFFF0, v & 0x0003, v & 0x000C);
  else
    setValue(0, 0, 0);
  m_splittingValue = false;
}

}  // namespace ZvMessageDataFormatWidget
