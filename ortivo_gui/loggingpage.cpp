#include "loggingpage.h"

#include "orvspherewidget.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <climits>

#include "filenamepatternreplacer.h"
#include "loggingoptions.h"
#include "orvcontrol.h"
#include "ortivogui.h"
#include "textqprogressbar.h"
#include "zvqstring.h"

QString LoggingPage::generateFileName(const ZvDeviceId& id, const QString& folder) {
  const QString pattern = QStringLiteral("KT_<deviceid>_<trial>.ktb");
  ZvString idText;
  ZvDeviceId_toString(&id, &idText);
  QMap<QString, QVariant> tokens;
  tokens.insert(QStringLiteral("<deviceid>"), QString::fromLatin1(idText.c_str()));
  tokens.insert(QStringLiteral("<trial>"), QStringLiteral("000"));
  FileNamePatternReplacer replacer(tokens);
  QString candidate;
  int n = 1;
  do {
    candidate = folder + QLatin1Char('/') + replacer.parse(pattern);
    replacer.setReplacement(QStringLiteral("<trial>"), QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')));
    ++n;
  } while (QFileInfo::exists(candidate));
  return candidate;
}

LoggingPage::LoggingPage(OrtivoGui* wizard) : QWizardPage(wizard), m_wizard(wizard), m_complete(true), m_starting(false), m_current{} {
  setTitle(tr("Logging"));
  m_views = new QStackedWidget(this);
  QWidget* recording = new QWidget;
  QGridLayout* r = new QGridLayout(recording);
  m_table = new QTableWidget;
  m_table->setColumnCount(1);
  m_table->setHorizontalHeaderLabels({tr("DeviceId")});
  m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->verticalHeader()->hide();
  m_table->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
  m_fileLabel = new QLabel(tr("Preparing recording, please wait..."));
  m_fileLabel->setObjectName(QStringLiteral("filenamesLabel"));
  m_fileLabel->setWordWrap(true);
  m_progress = new TextQProgressBar;
  m_progress->setRange(0, 0);
  m_hint = new QLabel(QStringLiteral("Please make sure to slowly rotate your application in all possible directions."));
  m_hint->setWordWrap(true);
  QFrame* frame = new QFrame;
  frame->setStyleSheet(QStringLiteral("border: 2px solid black"));
  QVBoxLayout* f = new QVBoxLayout(frame);
  f->setContentsMargins(0, 0, 0, 0);
  m_sphere = new OrvSphereWidget;
  f->addWidget(m_sphere);
  r->addWidget(m_table, 0, 0, 3, 1);
  r->addWidget(m_hint, 0, 1);
  r->addItem(new QSpacerItem(150, 200, QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding), 1, 1);
  r->addWidget(m_progress, 2, 1);
  r->addWidget(frame, 0, 2, 3, 1);
  r->addWidget(m_fileLabel, 3, 0, 1, 3);
  r->setColumnStretch(0, 1);
  r->setColumnStretch(1, 2);
  r->setColumnStretch(2, 4);
  QWidget* error = new QWidget;
  QVBoxLayout* e = new QVBoxLayout(error);
  m_errorLabel = new QLabel;
  m_errorLabel->setObjectName(QStringLiteral("errorTextLabel"));
  m_errorLabel->setWordWrap(true);
  e->addWidget(m_errorLabel);
  e->addStretch();
  m_views->addWidget(recording);
  m_views->addWidget(error);
  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->addWidget(m_views);
  if (wizard) {
    connect(wizard->orvControl(), &OrvControl::error, this, &LoggingPage::onError);
    connect(wizard->orvControl(), &OrvControl::allLiveDataAvailable, this, &LoggingPage::onNewData);
  }
  connect(m_table, &QTableWidget::itemSelectionChanged, this, &LoggingPage::updateCurrentDevice);
}

LoggingPage::~LoggingPage() { waitForStart(); }

void LoggingPage::waitForStart() { m_start.waitForFinished(); }

int LoggingPage::nextId() const { return ProcessingPageId; }

void LoggingPage::initializePage() {
  setButtonText(QWizard::BackButton, tr("Cancel"));
  m_wizard->button(QWizard::BackButton)->setObjectName(QStringLiteral("cancelPushButton"));
  setButtonText(QWizard::NextButton, tr("Process"));
  m_wizard->button(QWizard::NextButton)->setObjectName(QStringLiteral("processPushButton"));
  m_views->setCurrentIndex(0);
  m_complete = true;
  m_points.clear();
  m_points[0].append(zorvek::Vector3(0, 0, 0));
  m_sphere->setPoints(&m_points[0]);
  m_progress->hide();
  m_hint->hide();
  m_table->setRowCount(0);
  const ZvDeviceIdArray selected = m_wizard->selectedDevices();
  for (ZvSize i = 0; i < selected.count(); ++i) {
    ZvString text;
    ZvDeviceId_toString(&selected[i], &text);
    m_table->insertRow(static_cast<int>(i));
    m_table->setItem(static_cast<int>(i), 0, new QTableWidgetItem(zorvekToQString(text)));
  }
  m_table->setMaximumWidth(m_table->horizontalHeader()->length() + m_table->verticalHeader()->width() + 4);
  m_current = selected.count() ? selected[0] : ZvDeviceId_make(0);
  waitForStart();
  // The device table and the buttons wait for the start task, which writes the options
  // they read.
  m_starting = true;
  m_table->setEnabled(false);
  emit completeChanged();
  const int generation = ++m_generation;
  m_start = QtConcurrent::run([this, generation] { startLogging(generation); });
}

void LoggingPage::startFinished() {
  if (!m_starting) return;
  m_starting = false;
  m_table->setEnabled(true);
  emit completeChanged();
}

void LoggingPage::startLogging(int generation) {
  ZvOrv* h = m_wizard->orvControl()->handle();
  const ZvDeviceIdArray selected = m_wizard->selectedDevices();
  LoggingOptions::clear();
  const QString folder = zorvekToQString(LoggingOptions::logDirectory());
  for (const ZvDeviceId& id : selected) {
    ZvDeviceId master;
    ZvOrv_master(h, &master, &id);
    LoggingOptions::addDevice(id, qToZorvekString(generateFileName(master, folder)));
  }
  if (LoggingOptions::empty()) {
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation != m_generation) return;
          startFinished();
          onError(ZvDeviceId_make(0), 272, ZvString("No devices selected"));
        },
        Qt::QueuedConnection);
    return;
  }
  ZvStringArray reported;
  const bool ok = ZvOrv_startLogging_1(h, LoggingOptions::deviceIds(), LoggingOptions::filenames(), &reported) != 0;
  if (!ok) {
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation != m_generation) return;
          startFinished();
          onError(ZvDeviceId_make(0), 256, ZvString("Failed to start logging data"));
        },
        Qt::QueuedConnection);
    return;
  }
  LoggingOptions::setOutFilenames(reported);
  const QString first = reported.count() ? zorvekToQString(reported[0]) : QString();
  QMetaObject::invokeMethod(
      this,
      [this, first, generation] {
        if (generation != m_generation) return;
        startFinished();
        m_fileLabel->setText(tr("Recording to: ") + first);
        emit recordingStarted();
        const Options o = m_wizard->options();
        // A precise timer: a coarse one may fire up to 5 % early.
        if (o.quiet && o.time > 0)
          QTimer::singleShot(static_cast<int>(std::min<qint64>(qint64(o.time) * 1000, INT_MAX)), Qt::PreciseTimer,
                             m_wizard, [this] { nextFrom(m_wizard, LoggingPageId); });
      },
      Qt::QueuedConnection);
}

void LoggingPage::stopLogging() {
  waitForStart();
  ZvOrv_stopLogging_1(m_wizard->orvControl()->handle(), LoggingOptions::deviceIds());
}

void LoggingPage::cleanupPage() {
  stopLogging();
  // What the ended start still reports is not for the next entry of the page.
  ++m_generation;
  m_starting = false;
  m_table->setEnabled(true);
  QWizardPage::cleanupPage();
}

bool LoggingPage::validatePage() {
  stopLogging();
  return true;
}

int LoggingPage::sampleCount(const ZvDeviceId& id) const {
  const auto it = m_points.constFind(static_cast<unsigned long>(id.number));
  return it == m_points.constEnd() ? 0 : it->size();
}

void LoggingPage::onNewData(const ZvDeviceIdArray& devices, const QHash<unsigned long, ZvDataPacket*>& datapackets) {
  for (const ZvDeviceId& id : devices) {
    const unsigned long key = static_cast<unsigned long>(id.number);
    ZvDataPacket* p = datapackets.value(key, nullptr);
    if (!p || !ZvDataPacket_containsCalibratedMagneticField(p)) continue;
    ZvVector f;
    ZvVector_construct(&f, 3, nullptr);
    if (ZvDataPacket_calibratedMagneticField(p, &f) && f.size == 3) {
      m_points[key].append(zorvek::Vector3(f.data[0], f.data[1], f.data[2]));
    }
    ZvVector_destruct(&f);
  }
  const int n = sampleCount(m_current);
  if (n == 1) {
    m_progress->show();
    m_hint->show();
  }
  m_progress->setText(QStringLiteral("Receiving: ") + QString::number(n));
  const auto it = m_points.constFind(static_cast<unsigned long>(m_current.number));
  if (it != m_points.constEnd()) m_sphere->setPoints(&*it);
}

void LoggingPage::updateCurrentDevice() {
  if (m_starting) return;
  const int row = m_table->currentRow();
  const ZvDeviceIdArray* ids = LoggingOptions::deviceIds();
  if (row < 0 || static_cast<ZvSize>(row) >= ids->count()) return;
  m_current = (*ids)[static_cast<ZvSize>(row)];
  const ZvStringArray* out = LoggingOptions::outFilenames();
  if (static_cast<ZvSize>(row) < out->count())
    m_fileLabel->setText(tr("Recording to: ") + zorvekToQString((*out)[static_cast<ZvSize>(row)]));
}

void LoggingPage::onError(const ZvDeviceId& deviceId, ZvResultValue error, const ZvString& description) {
  const QString extra = description.isEmpty() ? QString() : zorvekToQString(description) + QLatin1Char('\n');
  QString message;
  if (ZvDeviceId_isValid(&deviceId)) {
    ZvString text;
    ZvDeviceId_toString(&deviceId, &text);
    message = tr("Error %1 during measurement from device %2\n%3\nPlease reconnect the device and try again.")
                  .arg(error)
                  .arg(zorvekToQString(text), extra);
  } else {
    message = tr("Error %1 during measurement\n%2\nPlease reconnect the devices and try again.").arg(error).arg(extra);
  }
  m_errorLabel->setText(message);
  m_complete = false;
  m_views->setCurrentIndex(1);
  setButtonText(QWizard::BackButton, tr("Previous"));
  if (m_wizard->button(QWizard::BackButton))
    m_wizard->button(QWizard::BackButton)->setObjectName(QStringLiteral("previousPushButton"));
  emit completeChanged();
  if (m_wizard->options().quiet)
    QTimer::singleShot(0, m_wizard, [this] {
      m_wizard->close();
      QCoreApplication::exit(ORV_EXIT_RECORDING_FAILED);
    });
}
