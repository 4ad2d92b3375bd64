/*
 * Passes scan requests to the device control and turns its scan signals into dialog updates and
 * signals of its own. A handler updates the dialog first and then emits, so listeners find the
 * dialog already in its new state. The dialog is held by a QPointer that turns null when the
 * dialog is destroyed elsewhere; the handlers test it and still emit without it.
 */
#include "hardwarescanner.h"

#include <QWidget>

#include "briocontrol.h"
#include "progressdialog.h"

HardwareScanner::HardwareScanner(BrioControl& control, QWidget* parent) : QObject(parent), m_control(control) {
  constructScanProgressDialog(parent);
}

// The dialog is constructed with the parent widget, not with this object, so it has to be deleted
// explicitly.
HardwareScanner::~HardwareScanner() { destructScanProgressDialog(); }

void HardwareScanner::constructScanProgressDialog(QWidget* parent) {
  m_dialog = new ProgressDialog(parent, Qt::Dialog | Qt::WindowTitleHint);
  m_dialog->setWindowModality(Qt::WindowModal);
  m_dialog->setMinimumWidth(300);
  m_dialog->setWindowTitle(tr("Scanning for Hardware"));
  m_dialog->setLabelText(tr("Initializing..."));
  m_dialog->setRange(0, 100);
  m_dialog->reset();  // hidden until a scan starts
  connect(&m_control, &BrioControl::scanForHardwareProgressChanged, this,
          &HardwareScanner::handleScanForHardwareProgressChanged);
  connect(&m_control, &BrioControl::scanForHardwareStarted, this, &HardwareScanner::handleScanForHardwareStarted);
  connect(&m_control, &BrioControl::scanForHardwareCompleted, this, &HardwareScanner::handleScanForHardwareCompleted);
  connect(&m_control, &BrioControl::scanForHardwareAborted, this, &HardwareScanner::handleScanForHardwareAborted);
  connect(&m_control, &BrioControl::scanForHardwareScanningPorts, this, &HardwareScanner::handleScanningPorts);
  connect(&m_control, &BrioControl::scanForHardwareOpeningPort, this, &HardwareScanner::handleOpeningPort);
  connect(m_dialog, &QProgressDialog::canceled, this, &HardwareScanner::handleAbortButtonPressed);
}

void HardwareScanner::destructScanProgressDialog() {
  delete m_dialog.data();
  m_dialog = nullptr;
}

void HardwareScanner::scan(const QString& portName, unsigned int baudRate) {
  m_control.scanForHardware(portName, static_cast<int>(baudRate));
}

// These three all end in the virtual scan, so overriding that one method redirects them all. A
// baud rate of 0 is passed when the caller gave none.
void HardwareScanner::scanAllPorts() { scan(QString(), 0); }
void HardwareScanner::scanPort(const QString& portName) { scan(portName, 0); }
void HardwareScanner::scanPort(const QString& portName, unsigned int baudRate) { scan(portName, baudRate); }

void HardwareScanner::handleScanForHardwareStarted() {
  if (m_dialog) {
    // Clears what the previous scan left in the bar. A reset can hide a QProgressDialog, so show
    // has to come after it.
    m_dialog->reset();
    m_dialog->show();
  }
  emit scanForHardwareStateChanged(true);
  emit scanForHardwareStarted();
}

void HardwareScanner::handleScanForHardwareProgressChanged(int progress) {
  if (m_dialog) {
    // Reports out of range keep the bar inside its range.
    m_dialog->setValue(qBound(0, progress, 100));
    // This test and the signal below use the unbounded value: a report of 120 fills the bar, but
    // leaves the label alone and reaches listeners as 120.
    if (progress == 100) m_dialog->setLabelText(tr("Scan completed successfully."));
  }
  emit scanForHardwareProgressChanged(progress);
}

void HardwareScanner::handleScanningPorts() {
  if (m_dialog) m_dialog->setLabelText(tr("Scanning ports..."));
}

void HardwareScanner::handleOpeningPort(const QString& port, int baudRate) {
  if (m_dialog) m_dialog->setLabelText(tr("Opening port: %1, baud rate: %2...").arg(port).arg(baudRate));
}

void HardwareScanner::handleScanForHardwareCompleted() {
  // The window-modal dialog is hidden before listeners run, so a slot that opens a window of its
  // own does not compete with it.
  hideDialog();
  emit scanForHardwareStateChanged(false);
  emit scanForHardwareCompleted();
}

void HardwareScanner::handleScanForHardwareAborted() {
  hideDialog();
  emit scanForHardwareStateChanged(false);
  emit scanForHardwareAborted();
}

void HardwareScanner::hideDialog() {
  if (!m_dialog) return;
  // reset stops the dialog's own timer, which would otherwise show it again once its
  // minimum duration has passed.
  const QString text = m_dialog->labelText();
  m_dialog->reset();
  // Keeps the scan's last message as the label across the reset.
  m_dialog->setLabelText(text);
  m_dialog->hide();
}

void HardwareScanner::handleAbortButtonPressed() {
  if (m_dialog) m_dialog->setLabelText(tr("Aborting..."));
  // This only requests the abort. Listeners hear that scanning has ended when the control reports
  // it aborted or completed.
  m_control.abortScanForHardware();
}
