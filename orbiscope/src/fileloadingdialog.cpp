/*
 * Shows how far a log file has loaded, in a small frameless dialog around a widget with read-only
 * fields, a progress bar and Reload, Stop and Cancel buttons. Signals of the device drive it: a
 * start unlocks the display, progress updates fill it, and closing locks it again and replaces
 * some texts. Each accepted update is built and stored as one snapshot under a mutex, and then
 * drawn from a local copy after the lock is released. The buttons do not act on the device here;
 * they emit signals, which the dialog passes on to its owner.
 */
#include "fileloadingdialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>

#include "briocontrol.h"
#include "briodevice.h"
#include "briodevicerequester.h"

namespace {
// Given to hasDataEnabled to find out whether the file already holds orientation; if it does, the
// profile is shown as ignored.
constexpr ZvDataIdentifier kLoadOrientationGroup = 0x2000;
// CustomizeWindowHint turns off the default title bar hints, so no close button is requested.
constexpr Qt::WindowFlags kDialogFlags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::FramelessWindowHint;
}  // namespace

// Keeps a reference to the device without owning it, so the device has to exist whenever
// setVisible connects or disconnects.
FileLoadingWidget::FileLoadingWidget(BrioControl& control, BrioDevice& device, QWidget* parent)
    : QWidget(parent), m_device(device) {
  connect(&device, &BrioDevice::fileLoadingStarted, this, &FileLoadingWidget::handleFileLoadingStarted);
  connect(&device, &BrioDevice::aboutToClose, this, &FileLoadingWidget::handleDeviceAboutToClose);
  connect(&device, &BrioDevice::closed, this, &FileLoadingWidget::handleDeviceClosed);

  // Must exist before the first addField call, which places its label and field in this layout.
  // The grid has five columns: labels in column 0, fields and bar across 1 to 4.
  m_layout = new QGridLayout(this);
  m_deviceLineEdit = addField(0, QStringLiteral("Device:"), "deviceLineEdit");
  m_fileNameLineEdit = addField(1, QStringLiteral("Filename:"), "fileNameLineEdit");
  m_orientationLineEdit = addField(2, QStringLiteral("Orientation:"), "orientationDataAvailableLineEdit");
  m_profileLineEdit = addField(3, QStringLiteral("BRIO Profile:"), "brioProfileLineEdit");
  m_filePosLineEdit = addField(4, QStringLiteral("File Position:"), "filePosLineEdit");
  auto* label = new QLabel(QStringLiteral("Progress:"), this);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_layout->addWidget(label, 5, 0);
  m_progressBar = new QProgressBar(this);
  m_progressBar->setTextVisible(false);
  m_layout->addWidget(m_progressBar, 5, 1, 1, 4);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  m_layout->addWidget(line, 6, 0, 1, 5);
  auto button = [this](const QString& text, const char* name, int column) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_layout->addWidget(b, 7, column);
    return b;
  };
  m_reloadButton = button(QStringLiteral("Reload"), "reloadPushButton", 0);
  m_stopButton = button(QStringLiteral("Stop"), "stopPushButton", 3);
  m_cancelButton = button(QStringLiteral("Cancel"), "cancelPushButton", 4);
  connect(m_cancelButton, &QPushButton::clicked, this, &FileLoadingWidget::handleAbortPressed);
  connect(m_reloadButton, &QPushButton::clicked, this, &FileLoadingWidget::handleReloadPressed);
  connect(m_stopButton, &QPushButton::clicked, this, &FileLoadingWidget::handleStopPressed);

  // The profile is read once, at construction. A valid first child replaces the device's own
  // profile; if there is no child, or the requester can't get it, the device's profile stays.
  m_filterProfile = device.brioFilterProfile();
  const ZvDeviceId child = device.getFirstChildDeviceId();
  if (ZvDeviceId_isValid(&child)) {
    BrioDeviceRequester r(control, child);
    if (r.isValid()) m_filterProfile = r.device()->brioFilterProfile();
  }
}

QLineEdit* FileLoadingWidget::addField(int row, const QString& text, const char* name) {
  auto* label = new QLabel(text, this);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_layout->addWidget(label, row, 0);
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QLatin1String(name));
  edit->setReadOnly(true);
  // A read-only field would keep the normal background. Copying the disabled colour to the active
  // and inactive states makes it look greyed while its text can still be selected and copied.
  QPalette p = edit->palette();
  const QColor greyed = p.color(QPalette::Disabled, QPalette::Base);
  p.setColor(QPalette::Active, QPalette::Base, greyed);
  p.setColor(QPalette::Inactive, QPalette::Base, greyed);
  edit->setPalette(p);
  m_layout->addWidget(edit, row, 1, 1, 4);
  return edit;
}

// Listens to progress only after being shown. UniqueConnection matters because a repeated
// setVisible(true) would otherwise add a second connection and handle each update twice.
void FileLoadingWidget::setVisible(bool visible) {
  if (visible)
    connect(&m_device, &BrioDevice::fileLoadingProgressChanged, this, &FileLoadingWidget::changeFileLoadingProgress,
            Qt::UniqueConnection);
  else
    disconnect(&m_device, &BrioDevice::fileLoadingProgressChanged, this, &FileLoadingWidget::changeFileLoadingProgress);
  QWidget::setVisible(visible);
}

void FileLoadingWidget::changeFileLoadingProgress(BrioDevice& device, int current, int total) {
  Progress p;
  {
    // Guards m_ignore and m_progress. The block ends before displayProgress, so no widget is
    // changed while the mutex is held.
    QMutexLocker lock(&m_mutex);
    // Before the start and once the device is closing the fields keep what they show.
    if (m_ignore || !device.isValid()) return;
    ZvString text;
    ZvDeviceId_toString(&device.deviceId(), &text);
    p.deviceText = QString::fromUtf8(text.c_str());
    p.fileName = device.isReadingFromFile() ? QString::fromUtf8(device.fileName()) : QStringLiteral("<error>");
    p.current = current;
    p.total = total;
    ZvString profile;
    ZvFilterProfile_toString(&m_filterProfile, &profile);
    p.profileText = QString::fromUtf8(profile.c_str());
    p.fileSize = device.logFileSize();
    // Takes current as a percentage, so the position is an estimate and not a real read offset:
    // current 25 with a file of 2000 bytes gives 500. Dividing by 100.0 keeps the fraction;
    // integer division would give 0 for everything below 100.
    p.filePosition = static_cast<qint64>(current / 100.0 * static_cast<double>(p.fileSize));
    p.orientationInFile = device.hasDataEnabled(kLoadOrientationGroup);
    m_progress = p;
  }
  displayProgress(p);
}

// Setting a text resets the cursor and selection, so unchanged fields are left alone during the
// frequent updates.
void FileLoadingWidget::setIfDifferent(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

void FileLoadingWidget::displayProgress(const Progress& p) {
  // With the values 500, 2000 and 25 this reads "500 / 2000 (25%)"; the last percent sign is
  // literal.
  const QString position = QStringLiteral("%1 / %2 (%3%)").arg(p.filePosition).arg(p.fileSize).arg(p.current);
  const QString profile = p.orientationInFile ? QStringLiteral("<ignored>") : p.profileText;
  const QString orientation = p.orientationInFile ? QStringLiteral("Available in file: BRIO profile ignored")
                                                  : QStringLiteral("Not Available in file: Using BRIO profile to generate");
  if (m_fileNameLineEdit->text() != p.fileName) {
    m_fileNameLineEdit->setText(p.fileName);
    // Moves the cursor to the end without selecting, so that a path too long for the field shows
    // its file name rather than its first folders.
    m_fileNameLineEdit->end(false);
  }
  setIfDifferent(m_filePosLineEdit, position);
  setIfDifferent(m_profileLineEdit, profile);
  setIfDifferent(m_deviceLineEdit, p.deviceText);
  setIfDifferent(m_orientationLineEdit, orientation);
  m_progressBar->setMinimum(0);
  // The range is set before the value because QProgressBar ignores a value outside its current
  // range. A total of 0 makes the range 0 to 0, which Qt draws as a busy indicator.
  m_progressBar->setMaximum(p.total);
  m_progressBar->setValue(p.current);
}

void FileLoadingWidget::setButtonsEnabled(bool enabled) {
  m_cancelButton->setEnabled(enabled);
  m_stopButton->setEnabled(enabled);
  m_reloadButton->setEnabled(enabled);
}

void FileLoadingWidget::handleAbortPressed() {
  // Disabled at once so that a second click can't emit cancelled again; the next
  // fileLoadingStarted enables it.
  m_cancelButton->setEnabled(false);
  emit cancelled();
}

void FileLoadingWidget::handleReloadPressed() {
  bool seen;
  {
    QMutexLocker lock(&m_mutex);
    // The stored file name is empty until a progress update has been accepted, so Reload does
    // nothing before then. The flag is copied out so that the signal is emitted without the lock;
    // a slot leading back to changeFileLoadingProgress would otherwise block on the same mutex.
    seen = !m_progress.fileName.isEmpty();
  }
  if (seen) emit reload();
}

void FileLoadingWidget::handleStopPressed() { emit stopped(); }

void FileLoadingWidget::handleDeviceAboutToClose() {
  {
    QMutexLocker lock(&m_mutex);
    // Set before the texts are replaced, so that a later progress update returns early and doesn't
    // overwrite them. The file name and orientation fields keep their last content.
    m_ignore = true;
  }
  setButtonsEnabled(false);
  const QString closing = QStringLiteral("<device closing...>");
  m_deviceLineEdit->setText(closing);
  m_profileLineEdit->setText(closing);
  m_filePosLineEdit->setText(closing);
}

// Leaves m_ignore and the buttons as they are; only a new start changes them back.
void FileLoadingWidget::handleDeviceClosed() {
  const QString closed = QStringLiteral("<device closed...>");
  m_deviceLineEdit->setText(closed);
  m_profileLineEdit->setText(closed);
  m_filePosLineEdit->setText(closed);
}

// The counterpart of handleDeviceAboutToClose: lets updates through again and enables all three
// buttons, including a Cancel that was already clicked. The old texts stay until the next update
// arrives.
void FileLoadingWidget::handleFileLoadingStarted() {
  {
    QMutexLocker lock(&m_mutex);
    m_ignore = false;
  }
  setButtonsEnabled(true);
}

FileLoadingDialog::FileLoadingDialog(BrioControl& control, const ZvDeviceId& id, QWidget* parent)
    : BrioDeviceObserverDialog(control, id, parent, kDialogFlags) {
  construct(control);
}

FileLoadingDialog::FileLoadingDialog(BrioControl& control, const BrioDevice& device, QWidget* parent)
    : BrioDeviceObserverDialog(control, device, parent, kDialogFlags) {
  construct(control);
}

// Shared by both constructors. It runs in their bodies because device() comes from the base class,
// which has to be constructed first.
void FileLoadingDialog::construct(BrioControl& control) {
  setWindowTitle(tr("Loading File..."));
  auto* grid = new QGridLayout(this);
  // The inner widget's own layout already has margins, so the outer grid adds none.
  grid->setContentsMargins(0, 0, 0, 0);
  m_widget = new FileLoadingWidget(control, device(), this);
  grid->addWidget(m_widget, 0, 0);
  setMinimumWidth(400);
  connect(m_widget, &FileLoadingWidget::cancelled, this, &FileLoadingDialog::cancelled);
  connect(m_widget, &FileLoadingWidget::reload, this, &FileLoadingDialog::reload);
  connect(m_widget, &FileLoadingWidget::stopped, this, &FileLoadingDialog::stopped);
}

// A direct way in for progress, besides the widget's own signal connection; it also works while
// the widget is hidden, and the m_ignore check still applies.
void FileLoadingDialog::changeFileLoadingProgress(BrioDevice& device, int current, int total) {
  if (m_widget) m_widget->changeFileLoadingProgress(device, current, total);
}

// Ends the dialog as rejected, so a caller waiting on its result sees a closed device the same way
// as a dismissed dialog.
void FileLoadingDialog::onDeviceClosed(const ZvDeviceId&) { done(QDialog::Rejected); }
