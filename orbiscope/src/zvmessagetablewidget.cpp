/*
 * Connects the message table model to a table view with a context menu. Messages and live data
 * packets both end in the same insert, which hands them to the model and then counts their size.
 * The checkable menu actions set switches in the model, and the model's signals set the actions
 * and are passed on as the widget's own signals, so a change from either side shows everywhere.
 * The data of a selected message can be opened in a dialog once it has been decoded on trial.
 */
#include "zvmessagetablewidget.h"

#include "zvmessagedataeditdialog.h"
#include "zvmessagesstructure.h"

#include <QAction>
#include <QMouseEvent>
#include <QTextStream>

namespace {

// The check state is set before the caller connects toggled, so creating an action triggers no
// slot.
QAction* checkAction(QString const& text, bool on, QObject* parent) {
  auto* action = new QAction(text, parent);
  action->setCheckable(true);
  action->setChecked(on);
  return action;
}

// Offset of the message id in a frame, after the preamble and the bus id at 0 and 1.
constexpr size_t kMidIndex = 2;

}  // namespace

// Creates the model first and delegates, because the base class needs the shared pointer while
// this class also keeps a typed pointer to the same model.
ZvMessageTableWidget::ZvMessageTableWidget(ZvMessagesStructure const& definitions, QWidget* parent)
    : ZvMessageTableWidget(std::make_shared<ZvMessageTableModel>(definitions), definitions, parent) {}

// m_model owns nothing; the model's lifetime rests on the shared pointer passed to the base, which
// is why the raw pointer is taken from it here.
ZvMessageTableWidget::ZvMessageTableWidget(std::shared_ptr<ZvMessageTableModel> model,
                                           ZvMessagesStructure const& definitions, QWidget* parent)
    : TerminalTableWidget(model, parent), m_model(model.get()), m_definitions(definitions) {
  m_viewDataFieldAction = new QAction(tr("View Data Field"), this);
  m_viewDataFieldAction->setToolTip(tr("View Data Field"));
  connect(m_viewDataFieldAction, &QAction::triggered, this, &ZvMessageTableWidget::viewDataField);
  m_humanReadableMidAction = checkAction(tr("Human Readable MID Field"), m_model->humanReadableMid(), this);
  m_humanReadableDataAction = checkAction(tr("Human Readable Data Field"), m_model->humanReadableData(), this);
  m_showDateAction = checkAction(tr("Show Date"), m_model->showDate(), this);
  buildContextMenu({m_viewDataFieldAction}, {m_humanReadableMidAction, m_humanReadableDataAction, m_showDateAction});
  // A click sets the model's switch, the model signals, and the slot below checks the action
  // again. That last step changes nothing, so toggled is not emitted a second time and the loop
  // ends.
  connect(m_humanReadableMidAction, &QAction::toggled, this,
          &ZvMessageTableWidget::updateHumanReadableMidFromContextMenu);
  connect(m_humanReadableDataAction, &QAction::toggled, this,
          &ZvMessageTableWidget::updateHumanReadableDataFromContextMenu);
  connect(m_showDateAction, &QAction::toggled, this, &ZvMessageTableWidget::updateShowDateFromContextMenu);

  connect(m_model, &ZvMessageTableModel::humanReadableMidUpdate, this,
          &ZvMessageTableWidget::updateHumanReadableMidFromModel);
  connect(m_model, &ZvMessageTableModel::humanReadableDataUpdate, this,
          &ZvMessageTableWidget::updateHumanReadableDataFromModel);
  connect(m_model, &ZvMessageTableModel::showDateUpdate, this, &ZvMessageTableWidget::updateShowDateFromModel);
  // Signal to signal connections: whoever holds the widget can follow the switches without knowing
  // the model.
  connect(m_model, &ZvMessageTableModel::humanReadableMidUpdate, this, &ZvMessageTableWidget::humanReadableMidUpdate);
  connect(m_model, &ZvMessageTableModel::humanReadableDataUpdate, this,
          &ZvMessageTableWidget::humanReadableDataUpdate);
  connect(m_model, &ZvMessageTableModel::showDateUpdate, this, &ZvMessageTableWidget::showDateUpdate);
}

void ZvMessageTableWidget::insert(ZvMessage const& message) {
  m_model->insert(message);
  countInsert(ZvMessage_getTotalMessageSize(&message));
}

void ZvMessageTableWidget::insert(ZvDataPacket const& packet) {
  // The message has to be constructed before the packet is converted into it, and the construct is
  // paired with the destruct after the insert.
  ZvMessage message;
  ZvMessage_constructSized(&message, 0);
  ZvMessage_setMessageId(&message, 0);
  ZvDataPacket_toMessage(&packet, &message);
  insert(message);
  ZvMessage_destruct(&message);
}

void ZvMessageTableWidget::setHumanReadableMid(bool on) {
  m_model->setHumanReadableMid(on);
  // Decoded and raw texts differ in width, so the columns are fitted again after the switch.
  resizeColumnsToContents();
}

void ZvMessageTableWidget::setHumanReadableData(bool on) {
  m_model->setHumanReadableData(on);
  resizeColumnsToContents();
}

void ZvMessageTableWidget::setShowDate(bool on) {
  m_model->setShowDate(on);
  resizeColumnsToContents();
}

// Opens the first of the selected entries. Without a selection, a known id or decodable data it
// returns silently and no dialog appears.
void ZvMessageTableWidget::viewDataField() {
  QModelIndexList const selected = selectedEntries();
  if (selected.isEmpty()) return;
  ZvMessageHexByteString bytes;
  if (!m_model->getMessageAtRow(selected.first().row(), bytes)) return;
  // Reading the id takes at least three bytes; a frame of two stops here.
  if (bytes.byteCount() <= kMidIndex) return;
  HexByteString const mid = bytes.subString(kMidIndex, 1);
  ZvMessageStructure const* definition = nullptr;
  if (!m_definitions.getMIDStructure(mid, definition) || !definition) return;
  HexByteString const data = bytes.m_checksumPosition > bytes.m_headerLength
                                 ? bytes.subString(bytes.m_headerLength, bytes.m_checksumPosition - bytes.m_headerLength)
                                 : HexByteString();
  // The decoded text is thrown away; only success counts, so that the dialog is never opened on
  // data that does not fit the definition.
  QString decoded;
  QTextStream out(&decoded);
  if (!definition->generateHumanReadableString(m_definitions, data, out)) return;

  // The dialog stays the table's child and goes when the user closes it.
  auto* dialog = new ZvMessageDataEditDialog(QStringLiteral("View Data Field"), m_definitions, this);
  // Each call makes a new dialog, so several messages can be open side by side, and closing one
  // frees it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setMessageStructure(mid, QString(), data, definition);
  dialog->show();
}

// Works on the selection and not on the mouse position. The base class handler is not called, so
// its own reaction to a double click is left out.
void ZvMessageTableWidget::mouseDoubleClickEvent(QMouseEvent*) { viewDataField(); }

void ZvMessageTableWidget::updateHumanReadableMidFromContextMenu() {
  m_model->setHumanReadableMid(m_humanReadableMidAction->isChecked());
}

void ZvMessageTableWidget::updateHumanReadableDataFromContextMenu() {
  m_model->setHumanReadableData(m_humanReadableDataAction->isChecked());
}

void ZvMessageTableWidget::updateShowDateFromContextMenu() { m_model->setShowDate(m_showDateAction->isChecked()); }

// setChecked with the state the action already has emits nothing, which keeps these three from
// calling back into the model.
void ZvMessageTableWidget::updateHumanReadableMidFromModel(bool on) { m_humanReadableMidAction->setChecked(on); }
void ZvMessageTableWidget::updateHumanReadableDataFromModel(bool on) { m_humanReadableDataAction->setChecked(on); }
void ZvMessageTableWidget::updateShowDateFromModel(bool on) { m_showDateAction->setChecked(on); }
