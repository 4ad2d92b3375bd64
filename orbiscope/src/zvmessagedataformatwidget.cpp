#include "zvmessagedataformatwidget.h"

#include "hexbytestringvalidator.h"
#include "zvmessagestructure.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>

#include <algorithm>

namespace ZvMessageDataFormatWidget {

// ---------------------------------------------------------------------------------------
// Type

Type::Type(QWidget* parent, Type* parentEditor)
    : QWidget(parent), m_initialized(false), m_gridLayout(nullptr), m_parentType(parentEditor) {
  if (parentEditor) parentEditor->addChild(this);
}

Type::~Type() {
  for (Type* child : m_childTypes) child->setParentEditor(nullptr);
  if (m_parentType) m_parentType->removeChild(this);
}

void Type::addChild(Type* child) { m_childTypes.push_back(child); }

void Type::removeChild(Type* child) {
  auto const it = std::find(m_childTypes.begin(), m_childTypes.end(), child);
  if (it != m_childTypes.end()) m_childTypes.erase(it);
}

void Type::initialize(GenerationInfo const& info) {
  if (m_initialized) return;
  m_gridLayout = new QGridLayout;
  m_gridLayout->setContentsMargins(0, 0, 0, 0);
  doCreateWidget(m_gridLayout, info);
  doConnectWidget();
  if (m_parentType) connect(this, &Type::dataChanged, m_parentType, &Type::dataChanged);
  doSetData(info.data, 0);
  m_initialized = true;
  setLayout(m_gridLayout);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
}

void Type::generateData(HexByteString& out) const { doGenerateData(out); }

void Type::setData(HexByteString const& data) { doSetData(data, 0); }

size_t Type::doSetData(HexByteString const& data, size_t offset) {
  size_t taken = 0;
  // A child may be removed while spreading (a set below shrinking); walk a copy.
  std::vector<Type*> const children = m_childTypes;
  for (Type* child : children) taken += child->doSetData(data, offset + taken);
  return taken;
}

size_t Type::calculateSize() const {
  size_t size = 0;
  for (Type const* child : m_childTypes) size += child->calculateSize();
  return size;
}

void Type::doGenerateData(HexByteString& out) const {
  for (Type const* child : m_childTypes) {
    HexByteString part;
    child->doGenerateData(part);
    out = out.concat(part);
  }
}

void Type::doConnectWidget() {}

// ---------------------------------------------------------------------------------------
// Placeholder

FormatNotImplemented::FormatNotImplemented(QWidget* parent, Type* parentEditor) : Type(parent, parentEditor) {}

void FormatNotImplemented::doCreateWidget(QGridLayout* layout, GenerationInfo const&) {
  layout->addWidget(new QLabel(QStringLiteral("No editor implemented for this data format."), this));
}

// ---------------------------------------------------------------------------------------
// Tuple

Tuple::Tuple(QWidget* parent, Type* parentEditor, ZvMessageDataFormat::Tuple const& format)
    : Type(parent, parentEditor), m_tupleFormat(format) {}

void Tuple::doCreateWidget(QGridLayout* layout, GenerationInfo const& info) {
  uint64_t p = info.position;
  int row = 0;
  for (auto const& element : m_tupleFormat.items) {
    GenerationInfo item = info;
    item.position = p;
    Type* editor = element->generateEditWidget(item, this, this);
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
  m_scrollArea->setWidget(m_itemsFrame);
  m_scrollArea->setWidgetResizable(true);
  m_scrollArea->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

  // Measure one item for the scroll area's minimum size.
  addItem();
  m_itemsFrame->adjustSize();
  int const w = m_itemsFrame->width();
  int const h = m_itemsFrame->height();
  removeItem();
  m_scrollArea->setMinimumWidth(std::min(w + 20, 640));
  m_scrollArea->setMinimumHeight(2 * h <= 479 ? 2 * h + 10 : 490);

  layout->addWidget(header, 0, 0);
  layout->addWidget(m_scrollArea, 1, 0);
}

void Set::doConnectWidget() {
  connect(m_spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &Set::handleNumberOfItemsChanged);
}

QGroupBox* Set::addItem() {
  auto* box = new QGroupBox(QStringLiteral("Item %1").arg(m_itemCount), m_itemsFrame);
  box->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
  m_groupBoxes.push_back(box);
  auto* boxLayout = new QGridLayout;
  boxLayout->setContentsMargins(5, 0, 5, 5);
  if (m_messageStructure && m_messagesStructure && m_setFormat.element) {
    // A new item starts where the items before it end.
    GenerationInfo info(m_messageStructure, *m_messagesStructure, m_data, m_position + m_totalSize, &m_symbolTableCopy);
    info.definitionDepth = m_definitionDepth;
    if (Type* editor = m_setFormat.element->generateEditWidget(info, box, this)) {
      m_totalSize += editor->calculateSize();
      m_itemEditors.push_back(editor);
      boxLayout->addWidget(editor, 0, 0);
    }
  }
  box->setLayout(boxLayout);
  m_itemsLayout->addWidget(box, static_cast<int>(m_groupBoxes.size()) - 1, 0, 1, 2);
  ++m_itemCount;
  emit dataChanged();
  return box;
}

void Set::removeItem() {
  if (m_groupBoxes.empty()) return;
  QGroupBox* box = m_groupBoxes.back();
  m_groupBoxes.pop_back();
  if (m_itemEditors.size() > m_groupBoxes.size()) {
    m_totalSize -= m_itemEditors.back()->calculateSize();
    m_itemEditors.pop_back();
  }
  m_itemsLayout->removeWidget(box);
  delete box;  // and the item editor with it, which leaves the children
  --m_itemCount;
  emit dataChanged();
}

void Set::setNumberOfItems(size_t n) {
  if (n != m_itemCount) {
    while (m_itemCount < n) addItem();
    while (m_itemCount > n) removeItem();
  }
  if (m_spinBox && static_cast<size_t>(m_spinBox->value()) != n) m_spinBox->setValue(static_cast<int>(n));
}

void Set::handleNumberOfItemsChanged(int n) {
  setNumberOfItems(static_cast<size_t>(std::max(0, n)));
  emit numberOfItemsChanged(m_itemCount);
}

size_t Set::doSetData(HexByteString const& data, size_t offset) {
  size_t i = 0;
  size_t c = offset;
  size_t const end = data.byteCount();
  while (c < end && m_setFormat.element) {
    if (i >= m_itemEditors.size()) {
      size_t const before = m_itemEditors.size();
      addItem();
      if (m_itemEditors.size() == before) break;  // no item editor can be made
    }
    size_t const taken = m_itemEditors[i]->doSetData(data, c);
    c += taken;
    ++i;
    if (taken == 0) break;  // an element without bytes would repeat forever
  }
  // The spin box follows the data however many items they hold.
  if (m_spinBox && i > static_cast<size_t>(m_spinBox->maximum())) m_spinBox->setMaximum(static_cast<int>(i));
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

QLabel* Field::createLabel(GenerationInfo const& info) {
  QString name = m_fieldFormat.label;
  if (name.isEmpty() && info.symbolTable) name = info.symbolTable->lastLabel;
  QString const typeText = m_fieldFormat.generateTypeName(info);
  QString const unit = m_byteSize < 2 ? QStringLiteral("byte") : QStringLiteral("bytes");
  QString const text = name.isEmpty()
                           ? QStringLiteral("%1 (%2 %3)").arg(typeText).arg(m_byteSize).arg(unit)
                           : QStringLiteral("%1: %2 (%3 %4)").arg(name, typeText).arg(m_byteSize).arg(unit);
  auto* label = new QLabel(text, this);
  label->setMinimumWidth(QFontMetrics(label->font()).horizontalAdvance(text));
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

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
  if (!m_hexEdit) return;
  connect(m_hexEdit, &QLineEdit::editingFinished, this, &Field::handleHexLineEditingFinished);
  connect(m_hexEdit, &QLineEdit::textChanged, this, &Field::handleHexLineChanged);
}

void Field::handleHexLineChanged(QString const& text) {
  emit hexLineEditChanged(HexByteString(text));
  emit dataChanged();
}

void Field::handleHexLineEditingFinished() {
  if (m_hexEdit) setHexByteString(HexByteString(m_hexEdit->text()));
}

void Field::setHexByteString(HexByteString const& value) {
  HexByteString copy = value;
  copy.normalize();
  if (copy.byteCount() < m_byteSize)
    copy = HexByteString::fromZeroes(static_cast<uint32_t>(m_byteSize - copy.byteCount())).concat(copy);
  if (copy == m_bytes && m_bytes.isNormalized()) return;
  m_bytes = copy;
  m_bytes.normalize();
  QString const text = m_bytes.toString();
  if (m_hexEdit && m_hexEdit->text() != text) {
    m_hexEdit->setText(text);
    m_hexEdit->setCursorPosition(0);
  }
  handleHexLineEditingFinished();
}

size_t Field::doSetData(HexByteString const& data, size_t offset) {
  if (m_byteSize == 0) return 0;
  size_t const count = data.byteCount();
  size_t const n = offset + m_byteSize <= count ? m_byteSize : (offset < count ? count - offset : 0);
  HexByteString value = data.subString(offset, n);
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

void NullField::doCreateWidget(QGridLayout* layout, GenerationInfo const&) {
  auto* label = new QLabel(QStringLiteral("Data format has no data."), this);
  label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  layout->addWidget(label);
}

}  // namespace ZvMessageDataFormatWidget
