/*
 * Lets the user compose a device message field by field or as one complete line of hex bytes. The
 * ZvMessageModel holds the message: user edits go to its setters, and its change signals bring the
 * resulting values back to the fields, so that every field follows an edit made in another. Length
 * and checksum are only displayed. The data can also be edited through a dialog, which is created
 * on first use, kept up to date while visible, and passes its bytes to the model only on OK.
 * Pressing Return moves the focus onward or emits a signal to the owner of the widget.
 */
#include "zvmessagewidget.h"

#include "appendtextonfocuslineedit.h"
#include "hexbytestringvalidator.h"
#include "selectallonfocuslineedit.h"
#include "zvmessagedataeditdialog.h"
#include "zvmessagedataformat.h"
#include "zvmessagehexbytestring.h"
#include "zvmessagemodel.h"
#include "zvmessagemodelmessages.h"
#include "zvmessagesendbutton.h"
#include "zvmessagesstructure.h"
#include "zvmessagestructure.h"
#include "zvmessagesymboltable.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

// QT_TRANSLATE_NOOP only marks the texts for the translation tools; the lookup happens at tr() in
// the constructor. The context given here has to match the class name for tr() to find them.
char const* const ZvMessageWidget::m_descriptionLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "Description");
char const* const ZvMessageWidget::m_preambleLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "Preamble");
char const* const ZvMessageWidget::m_bidLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "BID");
char const* const ZvMessageWidget::m_midLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "MID");
char const* const ZvMessageWidget::m_lenLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "Len");
char const* const ZvMessageWidget::m_extLenLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "Ext Len");
char const* const ZvMessageWidget::m_dataLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "Data");
char const* const ZvMessageWidget::m_checksumLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "Checksum");
char const* const ZvMessageWidget::m_composeLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "Compose:");
char const* const ZvMessageWidget::m_messageLabelString = QT_TRANSLATE_NOOP("ZvMessageWidget", "Message:");

namespace {

// Pixel width of a sample text in the widget's own font, so that the limits set from it follow the
// font size.
int textWidth(QWidget const& widget, char const* text) {
  return QFontMetrics(widget.font()).horizontalAdvance(QString::fromLatin1(text));
}

// The item whose text is exactly text becomes current; without one the edit line
// shows the text.
void showInComboBox(QComboBox& box, QString const& text) {
  int const index = box.findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) {
    box.setCurrentIndex(index);
    // Choosing the item normally sets the line as well; this covers a line that still shows
    // something else, such as a half typed value.
    if (box.currentText() != text) box.setEditText(text);
  } else if (box.currentText() != text) {
    // Values outside the list are shown without becoming items, so the list does not grow with
    // what the user types.
    box.setEditText(text);
  }
}

// An editable box that adds no items and selects its text on focus.
QComboBox* editableBox(QString const& name, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setLineEdit(new SelectAllOnFocusLineEdit(box));
  return box;
}

void fixHexBox(QComboBox& box, QValidator* validator) {
  box.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  box.setValidator(validator);
  box.lineEdit()->setValidator(validator);
}

void showInLineEdit(QLineEdit& edit, QString const& text) {
  // Setting equal text again would move the cursor to the end. The data line needs this test:
  // while the user types in the middle, the model sends the same text back through here.
  if (edit.text() != text) edit.setText(text);
}

}  // namespace

// The order in the body matters: widgets first, then the items of the boxes, then the connections,
// and last the model's state. Each hex field gets a validator with its own byte limit from
// ZvMessageModel. The dialog pointer starts null, which the later code reads as not created yet.
ZvMessageWidget::ZvMessageWidget(ZvMessagesStructure const& definitions, ZvMessageModelMessages const& messages,
                                 QWidget* parent)
    : QWidget(parent),
      m_definitions(definitions),
      m_messages(messages),
      m_model(new ZvMessageModel(messages)),
      m_bidValidator(new HexByteStringValidator(m_bidValue, ZvMessageModel::BID_MAX_BYTES, this)),
      m_midValidator(new HexByteStringValidator(m_midValue, ZvMessageModel::MID_MAX_BYTES, this)),
      m_lenValidator(new HexByteStringValidator(m_lenValue, ZvMessageModel::LEN_MAX_BYTES, this)),
      m_extLenValidator(new HexByteStringValidator(m_extLenValue, ZvMessageModel::EXT_LEN_MAX_BYTES, this)),
      m_dataValidator(new HexByteStringValidator(m_dataValue, ZvMessageModel::DATA_MAX_BYTES, this)),
      m_checksumValidator(new HexByteStringValidator(m_checksumValue, ZvMessageModel::CHECKSUM_MAX_BYTES, this)),
      m_messageValidator(new HexByteStringValidator(m_messageValue, ZvMessageModel::MESSAGE_MAX_BYTES, this)),
      m_dataEditDialog(nullptr) {
  // Caption and edit button share one box because they take a single cell of the grid, above the
  // data line.
  auto* dataLabelBox = new QWidget(this);
  auto* dataLabelLayout = new QHBoxLayout(dataLabelBox);
  dataLabelLayout->setContentsMargins(0, 0, 0, 0);
  m_editButton = new EditDataPushButton(QStringLiteral("edit"), dataLabelBox);
  m_editButton->setObjectName(QStringLiteral("editDataPushButton"));
  m_editButton->setMaximumHeight(20);
  dataLabelLayout->addWidget(new QLabel(tr(m_dataLabelString), dataLabelBox));
  dataLabelLayout->addWidget(m_editButton);

  m_descriptionComboBox = editableBox(QStringLiteral("descriptionComboBox"), this);
  m_bidComboBox = editableBox(QStringLiteral("bidComboBox"), this);
  // Two common choices; the box is editable, so other values can be typed within the validator's
  // limit.
  m_bidComboBox->addItem(QStringLiteral("FF"));
  m_bidComboBox->addItem(QStringLiteral("01"));
  fixHexBox(*m_bidComboBox, m_bidValidator);
  m_midComboBox = editableBox(QStringLiteral("midComboBox"), this);
  // Puts the model's current id in ahead of those from fillComboBoxes, so the box has an item for
  // it even when the message list does not.
  m_midComboBox->addItem(m_model->mid().toString());
  fixHexBox(*m_midComboBox, m_midValidator);

  m_lenLineEdit = new QLineEdit(this);
  m_lenLineEdit->setObjectName(QStringLiteral("lenLineEdit"));
  m_lenLineEdit->setValidator(m_lenValidator);
  // The length, extended length and checksum fields are read-only: they show what the model
  // reports and have no handler for user input.
  m_lenLineEdit->setReadOnly(true);
  m_lenLineEdit->setMaximumWidth(textWidth(*m_lenLineEdit, "MMM"));
  m_extLenLineEdit = new QLineEdit(this);
  m_extLenLineEdit->setObjectName(QStringLiteral("extLenLineEdit"));
  m_extLenLineEdit->setValidator(m_extLenValidator);
  m_extLenLineEdit->setReadOnly(true);
  m_extLenLineEdit->setMaximumWidth(textWidth(*m_extLenLineEdit, "MMM MMM"));
  m_extLenLabel = new QLabel(tr(m_extLenLabelString), this);
  m_dataLineEdit = new AppendTextOnFocusLineEdit(this);
  m_dataLineEdit->setObjectName(QStringLiteral("dataLineEdit"));
  m_dataLineEdit->setValidator(m_dataValidator);
  m_checksumLineEdit = new QLineEdit(this);
  m_checksumLineEdit->setObjectName(QStringLiteral("checksumLineEdit"));
  m_checksumLineEdit->setValidator(m_checksumValidator);
  m_checksumLineEdit->setReadOnly(true);
  m_checksumLineEdit->setMaximumWidth(textWidth(*m_checksumLineEdit, "MMM"));
  m_completeMessageLineEdit = new QLineEdit(this);
  m_completeMessageLineEdit->setObjectName(QStringLiteral("completeMessageLineEdit"));
  m_completeMessageLineEdit->setValidator(m_messageValidator);

  // Row 0 holds the captions, row 1 the fields below them and row 2 the complete message. A field
  // and its caption must keep the same column number: the data caption and the data line are both
  // in column 7, for example.
  m_layout = new QGridLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(1);
  Qt::Alignment const left = Qt::AlignLeft | Qt::AlignVCenter;
  Qt::Alignment const centre = Qt::AlignCenter;
  m_layout->addWidget(new QLabel(tr(m_descriptionLabelString), this), 0, 1, left);
  m_layout->addWidget(new QLabel(tr(m_preambleLabelString), this), 0, 2, centre);
  m_layout->addWidget(new QLabel(tr(m_bidLabelString), this), 0, 3, left);
  m_layout->addWidget(new QLabel(tr(m_midLabelString), this), 0, 4, left);
  m_layout->addWidget(new QLabel(tr(m_lenLabelString), this), 0, 5, centre);
  m_layout->addWidget(m_extLenLabel, 0, 6, centre);
  m_layout->addWidget(dataLabelBox, 0, 7, left);
  m_layout->addWidget(new QLabel(tr(m_checksumLabelString), this), 0, 8, centre);
  m_layout->addWidget(new QLabel(tr(m_composeLabelString), this), 1, 0, left);
  m_layout->addWidget(m_descriptionComboBox, 1, 1);
  // The preamble is a fixed label, so it is not among the values a user can change here.
  m_layout->addWidget(new QLabel(QStringLiteral("FA"), this), 1, 2, centre);
  m_layout->addWidget(m_bidComboBox, 1, 3);
  m_layout->addWidget(m_midComboBox, 1, 4);
  m_layout->addWidget(m_lenLineEdit, 1, 5);
  m_layout->addWidget(m_extLenLineEdit, 1, 6);
  m_layout->addWidget(m_dataLineEdit, 1, 7);
  m_layout->addWidget(m_checksumLineEdit, 1, 8, centre);
  m_layout->addWidget(new QLabel(tr(m_messageLabelString), this), 2, 0, left);
  // Starts in column 1, beside its caption, and spans the columns of all the fields above.
  m_layout->addWidget(m_completeMessageLineEdit, 2, 1, 1, 9);

  // The items must be in place before the model's state is shown, because the description handler
  // can only select a text that the list contains.
  fillComboBoxes();

  ZvMessageModel* model = m_model.data();
  // The choice of signals prevents loops: textActivated and textEdited are emitted only for user
  // actions, not when a handler sets a text or an index. With currentTextChanged or textChanged,
  // each update from the model would be sent back to it as a new edit.
  connect(m_descriptionComboBox, &QComboBox::textActivated, this,
          &ZvMessageWidget::handleDescriptionTextChangedByUI);
  connect(m_midComboBox, &QComboBox::textActivated, this,
          &ZvMessageWidget::handleMidTextChangedByUI);
  connect(m_midComboBox->lineEdit(), &QLineEdit::textEdited, this, &ZvMessageWidget::handleMidTextChangedByUI);
  connect(m_dataLineEdit, &QLineEdit::textEdited, this, &ZvMessageWidget::handleDataTextChangedByUI);
  connect(m_bidComboBox, &QComboBox::textActivated, this,
          &ZvMessageWidget::handleBidTextChangedByUI);
  connect(m_bidComboBox->lineEdit(), &QLineEdit::textEdited, this, &ZvMessageWidget::handleBidTextChangedByUI);
  // The complete message is taken over when editing ends and not at each key, since the handler
  // may rewrite the line and would disturb a half typed frame. The empty qOverload picks the
  // version without arguments, which reads the line itself.
  connect(m_completeMessageLineEdit, &QLineEdit::editingFinished, this,
          qOverload<>(&ZvMessageWidget::handleMessageChangedByUI));
  connect(m_editButton, &QPushButton::clicked, this, &ZvMessageWidget::handleDataButtonPressed);
  connect(model, &ZvMessageModel::descriptionChanged, this, &ZvMessageWidget::handleDescriptionChanged);
  connect(model, &ZvMessageModel::midChanged, this, &ZvMessageWidget::handleMidChanged);
  connect(model, &ZvMessageModel::dataChanged, this, &ZvMessageWidget::handleDataChanged);
  connect(model, &ZvMessageModel::lenChanged, this, &ZvMessageWidget::handleLenChanged);
  connect(model, &ZvMessageModel::extLenChanged, this, &ZvMessageWidget::handleExtLenChanged);
  connect(model, &ZvMessageModel::bidChanged, this, &ZvMessageWidget::handleBidChanged);
  connect(model, &ZvMessageModel::checksumChanged, this, &ZvMessageWidget::handleChecksumChanged);
  connect(model, &ZvMessageModel::messageChanged, this, &ZvMessageWidget::handleMessageChanged);
  connect(m_descriptionComboBox->lineEdit(), &QLineEdit::returnPressed, this,
          &ZvMessageWidget::handleDescriptionReturnPressed);
  // Return in the id box behaves as in the description box, so both share one handler.
  connect(m_midComboBox->lineEdit(), &QLineEdit::returnPressed, this,
          &ZvMessageWidget::handleDescriptionReturnPressed);
  connect(m_dataLineEdit, &QLineEdit::returnPressed, this, &ZvMessageWidget::handleDataReturnPressed);
  connect(m_completeMessageLineEdit, &QLineEdit::returnPressed, this,
          &ZvMessageWidget::handleCompleteMessageReturnPressed);

  // Has to follow the connections: the fields get their first contents from the signals sent here,
  // through the same handlers as later changes.
  model->emitState();
}

// Defined here, where the ZvMessageModel header is included, so that the type is complete when
// m_model is destroyed.
ZvMessageWidget::~ZvMessageWidget() = default;

void ZvMessageWidget::fillComboBoxes() {
  // Both lists are filled from map keys, so the items appear in the order of the maps.
  for (auto const& entry : m_messages.messageMap()) m_descriptionComboBox->addItem(entry.first);
  for (auto const& entry : m_messages.midMap()) m_midComboBox->addItem(entry.first.toString());
}

// These four only pass the text on. They update no other field themselves; whatever changes as a
// result arrives through the model's signals.
void ZvMessageWidget::handleDescriptionTextChangedByUI(QString const& text) { m_model->setDescription(text); }
void ZvMessageWidget::handleMidTextChangedByUI(QString const& text) { m_model->setMid(HexByteString(text)); }
void ZvMessageWidget::handleDataTextChangedByUI(QString const& text) { m_model->setData(HexByteString(text)); }
void ZvMessageWidget::handleBidTextChangedByUI(QString const& text) { m_model->setBid(HexByteString(text)); }

void ZvMessageWidget::handleMessageChangedByUI() { handleMessageChangedByUI(m_completeMessageLineEdit->text()); }

// Turns the typed line into a message and hands it to the model as a whole, so that all the single
// fields are refreshed from it.
void ZvMessageWidget::handleMessageChangedByUI(QString const& text) {
  ZvMessage message;
  ZvMessage_constructSized(&message, 0);
  ZvMessage_setMessageId(&message, 0);
  HexByteString bytes(text);
  unsigned char checksum = 0;
  ZvMessageModel::generateMessage(bytes, message, checksum);
  // The bytes are read back after generateMessage because the call may have adjusted them; the
  // line then shows what was really used.
  QString const corrected = bytes.toString();
  // setText emits neither textEdited nor editingFinished, so the correction does not start this
  // handler again.
  if (corrected != text) m_completeMessageLineEdit->setText(corrected);
  m_model->setMessage(message);
}

void ZvMessageWidget::handleDescriptionChanged(QString const& description) {
  int const index = m_descriptionComboBox->findText(description, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // Without an exact match findText gives -1, which deselects the item and empties the line.
  // Unlike the id and bus id boxes, this one does not show a text that is missing from its list.
  m_descriptionComboBox->setCurrentIndex(index);
}

void ZvMessageWidget::handleMidChanged(HexByteString const& mid) {
  showInComboBox(*m_midComboBox, mid.toString());
  // The id decides which definition applies, so an open dialog has to be given the new structure
  // together with the data.
  updateEditor();
}

void ZvMessageWidget::handleDataChanged(HexByteString const& data) {
  showInLineEdit(*m_dataLineEdit, data.toString());
  updateEditor();
}

void ZvMessageWidget::handleLenChanged(HexByteString const& len) { showInLineEdit(*m_lenLineEdit, len.toString()); }

void ZvMessageWidget::handleExtLenChanged(HexByteString const& extLen) {
  showInLineEdit(*m_extLenLineEdit, extLen.toString());
  // An extended length of zero bytes means the message has none; field and caption are then hidden
  // together.
  bool const shown = extLen.byteCount() > 0;
  m_extLenLineEdit->setVisible(shown);
  m_extLenLabel->setVisible(shown);
}

void ZvMessageWidget::handleBidChanged(HexByteString const& bid) { showInComboBox(*m_bidComboBox, bid.toString()); }

void ZvMessageWidget::handleChecksumChanged(HexByteString const& checksum) {
  showInLineEdit(*m_checksumLineEdit, checksum.toString());
}

void ZvMessageWidget::handleMessageChanged() {
  // The signal carries no value, so the line is formed from the model's message as it stands now.
  showInLineEdit(*m_completeMessageLineEdit, ZvMessageHexByteString(m_model->message()).toString());
}

// Looks up the definition of the model's current id at each call, so it follows every id change.
// Callers must expect null for an id without a definition.
ZvMessageStructure const* ZvMessageWidget::currentDefinition() const {
  ZvMessageStructure const* definition = nullptr;
  if (!m_definitions.getMIDStructure(m_model->mid(), definition)) return nullptr;
  return definition;
}

// Chooses where Return leads after a message was picked. Without a usable format the user goes to
// the raw data line, with data fields to edit the focus goes to the edit button, and otherwise the
// message counts as finished and dataReturnPressed is emitted.
void ZvMessageWidget::handleDescriptionReturnPressed() {
  ZvMessageStructure const* definition = currentDefinition();
  if (!definition || !definition->dataFormat()) {
    m_dataLineEdit->setFocus(Qt::OtherFocusReason);
    return;
  }
  // A fresh table for this one question; nothing found during the check is kept.
  ZvMessageSymbolTable symbols;
  ZvMessageDataFormat::GenerationInfo const info(definition, m_definitions, m_model->data(), 0, &symbols);
  // For a definition with prefixes, the data must not be empty either. With a data field,
  // hasPrefixes set and 0 bytes of data, dataReturnPressed is emitted; with 3 bytes, or without
  // prefixes, the edit button gets the focus.
  if (definition->dataFormat()->hasDataField(info) &&
      (!definition->description().hasPrefixes || m_model->data().byteCount() > 0))
    m_editButton->setFocus(Qt::OtherFocusReason);
  else
    emit dataReturnPressed();
}

void ZvMessageWidget::handleDataReturnPressed() { emit dataReturnPressed(); }

void ZvMessageWidget::handleCompleteMessageReturnPressed() { emit completeMessageReturnPressed(); }

// The button works as a toggle: it opens the dialog, and pressed again it hides the dialog without
// taking over the edits.
void ZvMessageWidget::handleDataButtonPressed() {
  // The dialog is created once and reused, so the connections are made once too; repeating them
  // would run the handlers several times for one signal.
  if (!m_dataEditDialog) {
    m_dataEditDialog = new ZvMessageDataEditDialog(QStringLiteral("Edit Data Field"), m_definitions, this);
    connect(m_dataEditDialog, &ZvMessageDataEditDialog::dataChanged, this, &ZvMessageWidget::handleDataEditChanged);
    connect(m_dataEditDialog, &QDialog::accepted, this, &ZvMessageWidget::handleDataEditAccepted);
  }
  if (m_dataEditDialog->isVisible()) {
    m_dataEditDialog->hide();
    return;
  }
  // Loaded at every opening, because updateEditor skips a hidden dialog and its contents may be
  // out of date.
  m_dataEditDialog->setMessageStructure(m_model->mid(), m_model->description(), m_model->data(),
                                        currentDefinition());
  m_dataEditDialog->show();
}

// A hidden dialog is refreshed when it is shown again.
void ZvMessageWidget::updateEditor() {
  if (!m_dataEditDialog || !m_dataEditDialog->isVisible()) return;
  m_dataEditDialog->setMessageStructure(m_model->mid(), m_model->description(), m_model->data(),
                                        currentDefinition());
}

// Only remembers the bytes. The model and the other fields stay as they are until OK, so closing
// the dialog in another way leaves the message unchanged.
void ZvMessageWidget::handleDataEditChanged(HexByteString const& data) { m_editedData = data; }

// OK on a tree nobody edited keeps the data: the tree's own bytes are cut or padded
// to the format.
void ZvMessageWidget::handleDataEditAccepted() {
  // m_editedData keeps the bytes of the last dataChanged, so it is used only when the dialog
  // reports an edit.
  if (m_dataEditDialog->isEdited()) m_model->setData(m_editedData);
  // Sent with or without an edit: OK finishes the data just as Return in the data line does.
  emit dataReturnPressed();
}
