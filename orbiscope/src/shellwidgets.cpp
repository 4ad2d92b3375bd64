/*
 * Holds independent helpers for a main window: a self-deleting file load, two tool-bar choices
 * that callers read back, a yes/no question with a static check for whether to ask it, and an icon
 * animation driven by a timer. In the animation, changing the action, the interval or the icon
 * goes through stop(), which halts the timer and puts back the resting icon, so a caller has to
 * start it again afterwards.
 */
#include "shellwidgets.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "briocontrol.h"
#include "briodevice.h"
#include "orbiscope.h"

// Has no parent because the slot deletes the object, so it must be created with new. The window is
// held as a plain pointer and must still exist when the slot runs.
OrbiscopeLoadFileEvent::OrbiscopeLoadFileEvent(Orbiscope* window, const QString& fileName)
    : QObject(nullptr), m_window(window), m_fileName(fileName) {}

void OrbiscopeLoadFileEvent::loadFileAndDestroySelf() {
  if (m_window) m_window->loadFile(m_fileName);
  // Must stay the last statement, since no member may be touched afterwards; the slot can run only
  // once per object.
  delete this;
}

namespace {
QGridLayout* toolBarGrid(QWidget* widget) {
  auto* layout = new QGridLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setVerticalSpacing(0);
  layout->setHorizontalSpacing(5);
  return layout;
}
}  // namespace

OrientationResetWidget::OrientationResetWidget(QWidget* parent) : QWidget(parent) {
  QGridLayout* layout = toolBarGrid(this);
  layout->addWidget(new QLabel(tr("Orientation Reset Method:"), this), 0, 0);
  m_resetTypeComboBox = new QComboBox(this);
  m_resetTypeComboBox->setObjectName(QStringLiteral("resetTypeComboBox"));
  // Each code travels with its item as user data, so it need not equal the row: row 1 carries 3.
  // QT_TR_NOOP only marks the text; tr() translates it when the item is added.
  const struct {
    const char* text;
    int code;
  } items[] = {{QT_TR_NOOP("Heading Reset"), 1},   {QT_TR_NOOP("Inclination Reset"), 3},
               {QT_TR_NOOP("Alignment Reset"), 4}, {QT_TR_NOOP("Default Heading"), 5},
               {QT_TR_NOOP("Default Inclination"), 6}, {QT_TR_NOOP("Default Alignment"), 7}};
  for (const auto& item : items) m_resetTypeComboBox->addItem(tr(item.text), item.code);
  // Row 1 is Inclination Reset, so resetMethod() returns 3 until the user chooses otherwise.
  m_resetTypeComboBox->setCurrentIndex(1);
  layout->addWidget(m_resetTypeComboBox, 1, 0);
}

// With no current item the data is invalid and the result is 0, which is none of the listed codes.
int OrientationResetWidget::resetMethod() const { return m_resetTypeComboBox->currentData(Qt::UserRole).toInt(); }

DeviceSelectionWidget::DeviceSelectionWidget(QWidget* parent) : QWidget(parent) {
  QGridLayout* layout = toolBarGrid(this);
  m_current = new QRadioButton(tr("Current Device"), this);
  m_all = new QRadioButton(tr("All Devices"), this);
  layout->addWidget(m_current, 0, 0);
  layout->addWidget(m_all, 1, 0);
  // Radio buttons with the same parent exclude each other, so one is checked from the start and
  // currentChecked() begins as false.
  m_all->setChecked(true);
}

bool DeviceSelectionWidget::currentChecked() const { return m_current->isChecked(); }

RecordingButtonConflictsWithSyncDialog::RecordingButtonConflictsWithSyncDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog"));
  resize(442, 157);
  // The texts use the translation context "Dialog", not the class name that tr() would use; a
  // translation filed under one is not found under the other.
  setWindowTitle(QCoreApplication::translate("Dialog", "Warning: Sync enabled"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      QCoreApplication::translate("Dialog",
                                  "Orbiscope detects that a StopRecording synchronization feature is enabled on one\n"
                                  "or more of the connected devices. Note that by stopping the recording manually the "
                                  "hardware sync trigger sequence may be disturbed.\n"),
      this);
  auto* question = new QLabel(
      QCoreApplication::translate("Dialog",
                                  "Do you really want to stop the recording manually instead of using the sync trigger?"),
      this);
  for (QLabel* label : {text, question}) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
  layout->addWidget(buttons, 0, Qt::AlignRight | Qt::AlignBottom);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Modality has no effect on a window already visible, so it is set before show(). Construction
  // thus displays the dialog and returns without waiting for the answer.
  setModal(true);
  show();
}

// Stops at the first matching setting. A null control, no masters or no matching setting gives
// false.
bool RecordingButtonConflictsWithSyncDialog::needToShowDialog(BrioControl* control) {
  if (!control) return false;
  const ZvDeviceIdArray masters = control->wirelessMasterIds();
  for (ZvSize i = 0; i < masters.count(); ++i) {
    const BrioDevice* device = control->getExistingDevice(masters[i]);
    if (!device) continue;
    const ZvSyncSettingArray settings = device->syncSettings();
    for (ZvSize k = 0; k < settings.count(); ++k) {
      const ZvSyncSetting& s = settings[k];
      // Either count is enough: a skip factor of 0 with a skip-first of 2 returns true, while 0
      // and 0 lets the search go on.
      if (s.function == ZV_SYNC_FUNCTION_STOP_RECORDING_IN && (s.skipFactor != 0 || s.skipFirst != 0)) return true;
    }
  }
  return false;
}

AnimatedIcon::AnimatedIcon(const QList<QIcon>& frames, const QIcon& restingIcon, QObject* parent)
    : QObject(parent), m_timer(new QTimer(this)), m_frames(frames), m_restingIcon(restingIcon) {
  m_timer->setInterval(100);
  connect(m_timer, &QTimer::timeout, this, &AnimatedIcon::advanceAnimation);
}

AnimatedIcon::AnimatedIcon(const QStringList& frameFiles, const QString& restingIconFile, QObject* parent)
    : QObject(parent), m_timer(new QTimer(this)), m_restingIcon(restingIconFile) {
  for (const QString& file : frameFiles) m_frames << QIcon(file);
  connect(m_timer, &QTimer::timeout, this, &AnimatedIcon::advanceAnimation);
}

// A null action keeps the one set before, and an interval of 0 keeps the timer's present interval.
// If no action was ever set, the timer does not start.
void AnimatedIcon::start(QAction* action, int intervalMs) {
  // Gives the previous action its resting icon back before another one may replace it.
  if (m_action) stop();
  if (action) m_action = action;
  if (intervalMs != 0) m_timer->setInterval(intervalMs);
  if (m_action) m_timer->start();
}

// The frame index is kept, so a later start goes on from the next frame and not from the first.
void AnimatedIcon::stop() {
  m_timer->stop();
  if (m_action) m_action->setIcon(m_restingIcon);
}

void AnimatedIcon::setAction(QAction* action) {
  // Comes before the assignment so that the old action, not the new one, gets the resting icon.
  stop();
  m_action = action;
}

void AnimatedIcon::setInterval(int ms) {
  stop();
  m_timer->setInterval(ms);
}

void AnimatedIcon::setTemporaryIcon(const QIcon& icon) {
  // Stopped first, or the next tick would overwrite the icon. A null icon shows the resting one.
  stop();
  if (m_action) m_action->setIcon(icon.isNull() ? m_restingIcon : icon);
}

int AnimatedIcon::interval() const { return m_timer->interval(); }

bool AnimatedIcon::isRunning() const { return m_timer->isActive(); }

void AnimatedIcon::advanceAnimation() {
  // The check for no frames also keeps the modulo below from dividing by zero. With 4 frames the
  // index runs 0, 1, 2, 3, 0.
  if (!m_action || m_frames.isEmpty()) return;
  m_action->setIcon(m_frames.at(m_index % m_frames.size()));
  m_index = (m_index + 1) % m_frames.size();
}

void AnimatedIcon::setAnimationEnabled(bool enabled) {
  if (!enabled) {
    stop();
    return;
  }
  if (!m_action) return;
  // Shows the resting icon until the first timeout and begins a full interval, even if the
  // animation was already running.
  stop();
  m_timer->start();
}

void AnimatedIcon::setAnimationDisabled(bool disabled) { setAnimationEnabled(!disabled); }
