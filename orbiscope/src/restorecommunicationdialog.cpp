/*
 * Runs the restore procedure through the control object and shows its progress as one of five
 * states. The OK button serves as Start and Stop: start() enters Waiting and starts the procedure,
 * and the control's restoreCommunicationResult signal later moves the dialog to Restored, Failed
 * or Stopped. gotoState() sets the button texts and the message together, while m_running tells
 * whether a result is still to come. Closing through reject() stops the procedure first.
 */
#include "restorecommunicationdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "briocontrol.h"
#include "serialports.h"

namespace {
// QT_TRANSLATE_NOOP only marks these texts for translation; tr() looks them up where they are
// used. The context must stay equal to the class name, or the lookup finds nothing.
const char* const kWindowTitleText = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Restore Communication");
const char* const kDescriptionText1 =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Restore Communication Settings to Default Factory Settings");
const char* const kDescriptionText2 =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "1 - Disconnect the connector from your Kinetor.");
const char* const kDescriptionText3 =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "2 - Select the COM port to which the Kinetor will be attached.");
const char* const kDescriptionText4 = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "3 - Press the Start button below.");
const char* const kDescriptionText5 = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "4 - Reconnect the Kinetor.");
const char* const kComPortLabelText = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "COM Port:");
const char* const kStartText = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Start");
const char* const kStopText = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Stop");
const char* const kCancelText = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Cancel");
const char* const kCloseText = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Close");
const char* const kStartButtonToolTip =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Start waiting for a Kinetor to be connected");
const char* const kStopButtonToolTip =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Stop waiting for a Kinetor to be connected");
const char* const kCancelButtonToolTip =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Close this dialog without any changes");
const char* const kCloseButtonToolTip =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Close this dialog. Settings are restored");
const char* const kComboBoxToolTip =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "Set to COM port to which the\nKinetor will be attached");
const char* const kRestoringText =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "     Waiting for Kinetor to connect...     ");
const char* const kRestoreSuccessText =
    QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "     Settings successfully restored     ");
const char* const kRestoreFailedText = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "     Settings NOT restored     ");
const char* const kStoppedByUserText = QT_TRANSLATE_NOOP("RestoreCommunicationDialog", "     Stopped by User     ");
// The padding of the fixed messages above, put around a library result text in start() so that
// both look alike.
const char* const kMessageIndent = "     ";

QFrame* sunkenLine() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}
}  // namespace

RestoreCommunicationDialog::RestoreCommunicationDialog(BrioControl& control, QWidget* parent)
    : QDialog(parent), m_control(control) {
  // Connected for the dialog's whole life, so a result is handled whichever way the procedure was
  // started or stopped.
  connect(&m_control, &BrioCallback::restoreCommunicationResult, this,
          &RestoreCommunicationDialog::handleRestoreCommunicationResult);
  // The dialog deletes itself on closing, so it must be created with new and not used by its owner
  // after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr(kWindowTitleText));

  m_portComboBox = new QComboBox(this);
  m_portComboBox->setObjectName(QStringLiteral("portComboBox"));
  m_portComboBox->clear();
  ZvPortInfoArray ports;
  // The ports are read once, here; one that appears while the dialog is open is not added to the
  // list.
  ZvScanner_enumerateSerialPorts(&ports, 0);
  for (const ZvPortInfo& p : ports) {
    const QString name = QString::fromUtf8(p.portName);
    // The display name is only for the eye. The plain port name travels as item data, and start()
    // reads it from there.
    m_portComboBox->addItem(comPortDisplayName(name), name);
  }
  m_portComboBox->setToolTip(tr(kComboBoxToolTip));

  m_messageLabel = new QLabel(this);
  m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
  m_messageLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_messageLabel->hide();

  // Standard buttons are used for their place and role only. The box's accepted signal is not
  // connected, so pressing OK does not close the dialog.
  m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  startButton()->setText(tr(kStartText));
  startButton()->setDefault(true);
  startButton()->setToolTip(tr(kStartButtonToolTip));
  cancelButton()->setToolTip(tr(kCancelButtonToolTip));
  connect(startButton(), &QPushButton::clicked, this, &RestoreCommunicationDialog::handleOkClicked);
  connect(cancelButton(), &QPushButton::clicked, this, &RestoreCommunicationDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(tr(kDescriptionText1)), 0, 0, 1, 5, Qt::AlignLeft);
  grid->addWidget(sunkenLine(), 1, 0, 1, 5);
  int row = 2;
  for (const char* text : {kDescriptionText2, kDescriptionText3, kDescriptionText4, kDescriptionText5})
    grid->addWidget(new QLabel(tr(text)), row++, 0, 1, 5, Qt::AlignLeft);
  grid->setRowMinimumHeight(6, 10);
  grid->addWidget(m_messageLabel, 7, 0, 1, 5, Qt::AlignLeft);
  // Keeps room for the message while the label is hidden, since the dialog's size is fixed below
  // and cannot grow when a message appears.
  grid->setRowMinimumHeight(7, 32);
  grid->addWidget(sunkenLine(), 9, 0, 1, 5);
  grid->addWidget(new QLabel(tr(kComPortLabelText)), 10, 0, Qt::AlignLeft);
  grid->addWidget(m_portComboBox, 10, 1, Qt::AlignLeft);
  grid->addWidget(m_buttonBox, 10, 3, 1, 2, Qt::AlignLeft);
  // Comes last, as the size hint needs the finished layout.
  setFixedSize(sizeHint());
}

QPushButton* RestoreCommunicationDialog::startButton() const { return m_buttonBox->button(QDialogButtonBox::Ok); }
QPushButton* RestoreCommunicationDialog::cancelButton() const {
  return m_buttonBox->button(QDialogButtonBox::Cancel);
}

QString RestoreCommunicationDialog::messageText() const { return m_messageLabel->text(); }

// An empty text also hides the label, so that no empty sunken panel is left in the dialog.
void RestoreCommunicationDialog::setMessageText(const QString& text) {
  m_messageLabel->setText(text);
  m_messageLabel->setVisible(!text.isEmpty());
}

// Changes only the state and the look; it neither starts nor stops a procedure. Callers do that
// themselves, which lets start() enter Waiting before the library is called.
void RestoreCommunicationDialog::gotoState(State state) {
  m_state = state;
  // The texts of the OK and Cancel buttons and the message of each state; null leaves
  // a text as it is.
  struct Look {
    const char *ok, *okTip, *cancel, *cancelTip, *message;
  };
  // Zeroed first, so a text that a state does not set is null.
  Look look{};
  switch (state) {
    case Waiting:
      look = {kStopText, kStopButtonToolTip, kCancelText, kCancelButtonToolTip, kRestoringText};
      break;
    case Stopped:
      // The second button keeps its text here. It already reads Cancel, because Waiting sets that
      // text, also on a new start after Restored had changed it to Close.
      look = {kStartText, kStartButtonToolTip, nullptr, nullptr, kStoppedByUserText};
      startButton()->setEnabled(true);
      break;
    case Restored:
      look = {kStartText, kStartButtonToolTip, kCloseText, kCloseButtonToolTip, kRestoreSuccessText};
      break;
    case Failed:
      look = {kStartText, kStartButtonToolTip, nullptr, nullptr, kRestoreFailedText};
      break;
    case Idle:
      // Idle has no look of its own; returning here keeps the null texts away from tr().
      return;
  }
  startButton()->setText(tr(look.ok));
  startButton()->setToolTip(tr(look.okTip));
  if (look.cancel) {
    cancelButton()->setText(tr(look.cancel));
    cancelButton()->setToolTip(tr(look.cancelTip));
  }
  setMessageText(tr(look.message));
}

void RestoreCommunicationDialog::handleOkClicked() {
  // Any state but Waiting shows Start, so a finished, failed or stopped run can be repeated from
  // the same dialog.
  if (m_state != Waiting) {
    start();
    return;
  }
  // "Stop": the library reports the stop as 319. A start that failed at once runs no
  // procedure, and nothing would be reported: the dialog stops by itself.
  m_control.stopRestoreCommunication();
  if (!m_running) gotoState(Stopped);
}

void RestoreCommunicationDialog::start() {
  // Must precede the call below: the error text of a failed start then replaces the waiting
  // message instead of being overwritten by it.
  gotoState(Waiting);
  const QString port = m_portComboBox->currentData().toString();
  const ZvResultValue result = m_control.startRestoreCommunication(port);
  m_running = result == ZV_RESULT_OK;
  // After a failed start the state stays Waiting and the button still reads Stop. Pressing it
  // finds m_running false, and handleOkClicked() moves to Stopped, from where Start works again.
  if (!m_running)
    setMessageText(QLatin1String(kMessageIndent) + QString::fromUtf8(ZvResultValue_toString(result)) +
                   QLatin1String(kMessageIndent));
}

void RestoreCommunicationDialog::handleRestoreCommunicationResult(const QString&, ZvResultValue result) {
  // Only these three values end a procedure. Another value changes neither the state nor
  // m_running, and the dialog goes on waiting.
  if (result != ZV_RESULT_OK && result != ZV_RESULT_RESTORE_FAILED && result != ZV_RESULT_RESTORE_STOPPED) return;
  m_running = false;
  if (result == ZV_RESULT_OK) gotoState(Restored);
  else if (result == ZV_RESULT_RESTORE_FAILED) gotoState(Failed);
  else gotoState(Stopped);
}

// Reached by the Cancel button, the Escape key and the window's close button alike, so each of
// them stops the procedure before the dialog goes.
void RestoreCommunicationDialog::reject() {
  m_control.stopRestoreCommunication();
  // Once the settings are restored the same button reads Close, and the dialog ends as accepted
  // although it came through reject().
  if (m_state == Restored) QDialog::accept();
  else QDialog::reject();
}
