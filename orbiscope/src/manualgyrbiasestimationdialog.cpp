/*
 * Sends a no-rotation command with a chosen number of seconds to each reachable device of an id
 * list, then waits out that time locally. start() locks both buttons, sends the commands and
 * either starts a one-shot timer or ends at once; both ways lead to handleEstimationEnd(), which
 * unlocks the buttons. No result is read back from the devices. The duration lives in QSettings
 * between dialogs: the constructor loads it and the destructor saves it.
 */
#include "manualgyrbiasestimationdialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStringList>

#include <algorithm>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "userprompt.h"

// Also names the settings group that holds the duration, so a new wording would leave values saved
// earlier unread.
const char* const ManualGyrBiasEstimationDialog::SETTINGS_GROUP = "Manual Gyro Bias Estimation";
const char* const ManualGyrBiasEstimationDialog::DURATION_KEY = "gyroBiasEstimationDuration";

namespace {

const char* const kArticle = "https://support.zorvek.com/manual-gyro-bias-estimation";

QString idText(const ZvDeviceId& id) {
  ZvString s;
  ZvDeviceId_toString(&id, &s);
  return QString::fromUtf8(s.c_str());
}

QFrame* sunkenLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The stored duration within 0..99; a value that is no number gives the default.
int storedDuration() {
  QSettings settings;
  settings.beginGroup(QLatin1String(ManualGyrBiasEstimationDialog::SETTINGS_GROUP));
  bool ok = false;
  // Read as 64 bits so that a number too large for int is still clamped: 5000000000 gives 99, -3
  // gives 0, and the text "abc" gives 6.
  const qlonglong v = settings.value(QLatin1String(ManualGyrBiasEstimationDialog::DURATION_KEY),
                                     ManualGyrBiasEstimationDialog::DEFAULT_DURATION)
                          .toLongLong(&ok);
  return ok ? static_cast<int>(std::clamp<qlonglong>(v, 0, 99)) : ManualGyrBiasEstimationDialog::DEFAULT_DURATION;
}

}  // namespace

ManualGyrBiasEstimationDialog::ManualGyrBiasEstimationDialog(BrioControl& control, const ZvDeviceIdArray& ids,
                                                             QWidget* parent)
    : QDialog(parent), m_control(control), m_ids(ids) {
  // Closing deletes the dialog and so runs the destructor that saves the duration; the dialog
  // therefore has to be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr(SETTINGS_GROUP));
  auto* grid = new QGridLayout(this);
  // Any count other than 1, zero included, gets the general wording. The text is fixed here, while
  // start() walks the caller's list as it is at that moment.
  m_deviceLabel = new QLabel(ids.count() == 1 ? tr("Perform estimation for device %1").arg(idText(ids[0]))
                                              : tr("Perform estimation for all connected devices"),
                             this);
  grid->addWidget(m_deviceLabel, 0, 0);
  grid->addWidget(sunkenLine(this), 1, 0);
  auto* steps = new QLabel(this);
  steps->setTextFormat(Qt::RichText);
  steps->setOpenExternalLinks(true);
  steps->setTextInteractionFlags(Qt::TextBrowserInteraction);
  steps->setText(tr("1 - Read the <a href=\"%1\">knowledge base article</a> on this procedure<br>"
                    "2 - Select estimation time<br>"
                    "3 - Press \"Estimate now\"<br>"
                    "4 - Keep the sensor still (no rotation) for the estimation time")
                     .arg(QLatin1String(kArticle)));
  grid->addWidget(steps, 2, 0);
  m_busy = new QProgressBar(this);
  m_busy->setRange(0, 0);
  m_busy->hide();
  grid->addWidget(m_busy, 3, 0);
  grid->setRowMinimumHeight(3, 32);
  grid->addWidget(sunkenLine(this), 4, 0);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Duration:"), this));
  m_duration = new QSpinBox(this);
  m_duration->setObjectName(QStringLiteral("gyroBiasEstimationDurationSpinBox"));
  m_duration->setRange(0, 99);
  m_duration->setValue(storedDuration());
  row->addWidget(m_duration);
  row->addWidget(new QLabel(tr("seconds"), this));
  m_buttons = new QDialogButtonBox(this);
  // The button box's accepted signal is left unconnected, so this role does not close the dialog;
  // the click connection to start() does the work.
  m_estimate = m_buttons->addButton(tr("Estimate now"), QDialogButtonBox::AcceptRole);
  m_estimate->setDefault(true);
  m_estimate->setToolTip(tr("Start manual gyro bias estimation"));
  m_close = m_buttons->addButton(tr("Close"), QDialogButtonBox::RejectRole);
  m_close->setToolTip(tr("Close this dialog"));
  row->addWidget(m_buttons);
  grid->addLayout(row, 5, 0);
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &ManualGyrBiasEstimationDialog::handleEstimationEnd);
  connect(m_estimate, &QPushButton::clicked, this, &ManualGyrBiasEstimationDialog::start);
  connect(m_close, &QPushButton::clicked, this, &QDialog::close);
}

ManualGyrBiasEstimationDialog::~ManualGyrBiasEstimationDialog() {
  QSettings settings;
  settings.beginGroup(QLatin1String(SETTINGS_GROUP));
  settings.setValue(QLatin1String(DURATION_KEY), m_duration->value());
}

void ManualGyrBiasEstimationDialog::start() {
  m_busy->show();
  m_estimate->setEnabled(false);
  m_close->setEnabled(false);
  // Read once: the spin box stays enabled, and a change during the run affects neither the
  // commands nor the timer.
  const int seconds = m_duration->value();
  int sent = 0;
  QStringList refused;
  for (const ZvDeviceId& id : m_ids) {
    BrioDeviceRequester requester(m_control, id);
    // A device without a valid requester is skipped and counts neither as sent nor as refused.
    if (!requester.isValid()) continue;
    ++sent;
    if (!requester.device()->setNoRotation(static_cast<uint16_t>(seconds))) refused << idText(id);
  }
  if (!refused.isEmpty()) {
    UserPrompt::Box box;
    box.icon = QMessageBox::Warning;
    box.title = windowTitle();
    box.text = tr("These devices did not start the estimation: %1").arg(refused.join(QStringLiteral(", ")));
    UserPrompt::instance().messageBox(this, box);
  }
  // Nothing to wait for without a duration or when every device refused.
  if (seconds == 0 || (sent > 0 && refused.size() == sent)) {
    handleEstimationEnd();
    return;
  }
  m_timer.start(seconds * 1000);
}

void ManualGyrBiasEstimationDialog::handleEstimationEnd() {
  m_timer.stop();
  m_busy->hide();
  m_estimate->setEnabled(true);
  m_close->setEnabled(true);
}
