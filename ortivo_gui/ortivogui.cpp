#include "ortivogui.h"

#include <QCoreApplication>
#include <QAbstractButton>
#include <QDesktopServices>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWizardPage>
#include <limits>

#include "aboutbox.h"
#include "autoupdate.h"
#include "autoupdatewindow.h"
#include "branding.h"
#include "inputfilepage.h"
#include "intropage.h"
#include "logdirpage.h"
#include "loggingpage.h"
#include "processingpage.h"
#include "scanpage.h"
#include "journaller.h"
#include "orvcontrol.h"
#include "zvqstring.h"
#include "zvtypes/zvtime.h"

namespace {

const qint64 kDayMs = 86400000;

// A page of the wizard with its fixed next page (the page classes of each step
// replace these).
class PlaceholderPage : public QWizardPage {
 public:
  PlaceholderPage(const QString& title, int next, QWidget* parent = nullptr) : QWizardPage(parent), m_next(next) {
    setTitle(title);
  }
  int nextId() const override { return m_next; }
  // The quiet flow cannot go on here: it ends as an unfinished run.
  void initializePage() override {
    OrtivoGui* w = static_cast<OrtivoGui*>(wizard());
    if (w && w->options().quiet)
      QTimer::singleShot(0, w, [w] {
        w->close();
        QCoreApplication::exit(ORV_EXIT_OTHER);
      });
  }

 private:
  int m_next;
};

}  // namespace

void nextFrom(QWizard* wizard, int pageId) {
  if (wizard->currentId() == pageId) wizard->next();
}

OrtivoGui::OrtivoGui(const Options& options)
    : QWizard(nullptr), m_orvControl(nullptr), m_loggingPage(nullptr), m_autoUpdate(nullptr), m_options(options) {
  m_branding.reset(Branding::instance());
  m_orvControl = new OrvControl(this);
  setPage(IntroPageId, new IntroPage(this));
  ScanPage* scan = new ScanPage(this);
  setPage(ScanPageId, scan);
  InputFilePage* input = new InputFilePage(this);
  setPage(InputFilePageId, input);
  setPage(LogDirPageId, new LogDirPage(this));
  m_loggingPage = new LoggingPage(this);
  setPage(LoggingPageId, m_loggingPage);
  setPage(ProcessingPageId, new ProcessingPage(this));

  setOption(QWizard::NoBackButtonOnLastPage, true);
  setOption(QWizard::HaveHelpButton, true);
  setOption(QWizard::HaveCustomButton3, true);
  setButtonText(QWizard::CustomButton3, tr("About"));
  setStartId(IntroPageId);
  setWizardStyle(QWizard::ModernStyle);
  setPixmap(QWizard::LogoPixmap, m_branding->smallLogo());
  button(QWizard::BackButton)->setObjectName(QStringLiteral("previousPushButton"));
  button(QWizard::NextButton)->setObjectName(QStringLiteral("scanPushButton"));
  button(QWizard::CancelButton)->setObjectName(QStringLiteral("exitPushButton"));
  button(QWizard::HelpButton)->setObjectName(QStringLiteral("helpPushButton"));
  button(QWizard::CustomButton3)->setObjectName(QStringLiteral("aboutPushButton"));
  setButtonText(QWizard::BackButton, tr("Previous"));
  setButtonText(QWizard::NextButton, tr("Scan"));
  setButtonText(QWizard::CancelButton, tr("Exit"));

  connect(input, &InputFilePage::fileLoadedSignal, this, &OrtivoGui::selectionUpdated);
  connect(input, &InputFilePage::selectedDevicesUpdated, this, &OrtivoGui::selectionUpdated);
  connect(scan, &ScanPage::selectedDevicesUpdated, this, &OrtivoGui::selectionUpdated);
  connect(scan, &ScanPage::scanDoneSignal, this, &OrtivoGui::scanDone);
  connect(this, &QWizard::currentIdChanged, this, &OrtivoGui::onPageChanged);
  connect(this, &QWizard::helpRequested, this, &OrtivoGui::showHelp);
  connect(this, &QWizard::customButtonClicked, this, &OrtivoGui::aboutButtonClicked);
  setWindowTitle(QStringLiteral("Ortivo"));
  // A quiet run's close sets its own code (done), not the last window's 0.
  setAttribute(Qt::WA_QuitOnClose, !m_options.quiet);
  if (!m_options.quiet) doStartupUpdatecheck();

  // The stored size, kept on the screen.
  QSettings settings;
  QSize size(settings.value(QStringLiteral("width"), 622).toInt(), settings.value(QStringLiteral("height"), 480).toInt());
  size = size.expandedTo(QSize(1, 1)).boundedTo(QSize(32767, 32767));
  resize(size);
  onPageChanged(IntroPageId);
}

OrtivoGui::~OrtivoGui() {
  // A recording start still under way uses the session.
  m_loggingPage->waitForStart();
  QSettings settings;
  settings.setValue(QStringLiteral("width"), width());
  settings.setValue(QStringLiteral("height"), height());
  if (ZvOrv* h = m_orvControl->handle())
    for (const ZvDeviceId& id : m_selectedDevices) ZvOrv_restorePreviousResults(h, &id);
  delete m_orvControl;
  m_orvControl = nullptr;
}

ZvVersion OrtivoGui::version() {
  ZvVersion v;
  v.major = 2019;
  v.minor = 3;
  v.revision = 2;
  v.build = 4006;
  v.repositoryRevision = 95750;
  return v;
}

void OrtivoGui::scanDone(const ZvDeviceIdArray& devices) {
  if (&devices != &m_scannedDevices) m_scannedDevices = devices;
}

void OrtivoGui::selectionUpdated(const ZvDeviceIdArray& devices) {
  if (&devices != &m_selectedDevices) m_selectedDevices = devices;
}

void OrtivoGui::onPageChanged(int id) {
  QList<QWizard::WizardButton> layout{QWizard::CustomButton3, QWizard::HelpButton, QWizard::Stretch,
                                      QWizard::BackButton, QWizard::NextButton};
  if (id == ProcessingPageId) layout << QWizard::CustomButton1;
  layout << QWizard::CancelButton;
  setButtonLayout(layout);
  // The wizard enables Back with the layout; it waits for the logging page's start task.
  if (id == LoggingPageId && m_loggingPage && m_loggingPage->isStarting()) button(QWizard::BackButton)->setEnabled(false);
}

void OrtivoGui::done(int result) {
  QWizard::done(result);
  // Every quiet ending closes the wizard first and then ends the loop with its code,
  // which replaces this one.
  if (m_options.quiet) QCoreApplication::exit(ORV_EXIT_OTHER);
}

void OrtivoGui::showHelp() { QDesktopServices::openUrl(QUrl(m_branding->documentation())); }

void OrtivoGui::aboutButtonClicked(int which) {
  if (which != QWizard::CustomButton3) return;
  AboutBox* box = new AboutBox(this);
  box->showCheckForUpdatesButton(true);
  connect(box, &AboutBox::checkForUpdates, this, &OrtivoGui::checkForUpdates);
  box->setBuildInfo(QStringLiteral("4006"), QStringLiteral("95750"), QStringLiteral("2019-10-11"),
                    QStringLiteral("yyyy-MM-dd"), false);
  box->addTrademarkLine(m_branding->trademarksText());
  QFile eula(m_branding->eulaFileName());
  if (eula.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = eula.readAll();
    const int end = bytes.indexOf('\0');
    box->setEula(QString::fromUtf8(end < 0 ? bytes : bytes.left(end)));
  }
  box->setLogo(m_branding->bigLogo());
  const ZvVersion library = m_orvControl->version();
  ZvString text;
  ZvVersion_toString(&library, &text);
  box->addComponent(QStringLiteral("Ortivo Library"), zorvekToQString(text));
  box->addLicencedComponent(QStringLiteral("<a href=\"https://www.netlib.org/lapack/\">LAPACK</a>"),
                            QStringLiteral("3.6.1"), QStringLiteral("Modified BSD license"),
                            QStringLiteral("<a href=\"https://www.netlib.org/lapack/LICENSE.txt\">License</a>"));
  box->addLicencedComponent(QStringLiteral("<a href=\"https://github.com/JochenKalmbach/StackWalker\">StackWalker</a>"),
                            QStringLiteral("5"), QStringLiteral("BSD 3-Clause License"),
                            QStringLiteral("<a href=\"https://github.com/JochenKalmbach/StackWalker/blob/master/LICENSE\">License</a>"));
  box->addLicencedComponent(QStringLiteral("Compass icon by its author"), QStringLiteral("N/A"),
                            QStringLiteral("Creative Commons 3.0"),
                            QStringLiteral("<a href=\"https://creativecommons.org/licenses/by/3.0/legalcode\">License</a>"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void OrtivoGui::doStartupUpdatecheck() {
  QSettings settings;
  settings.beginGroup(QStringLiteral("UpdateCheck"));
  const qint64 lastCheck = settings.value(QStringLiteral("LastCheck"), 0).toLongLong();
  const int interval = settings.value(QStringLiteral("Interval"), 7).toInt();
  // The due time saturates instead of wrapping.
  const qint64 span = static_cast<qint64>(interval) * kDayMs;
  const qint64 due = lastCheck > std::numeric_limits<qint64>::max() - span ? std::numeric_limits<qint64>::max()
                                                                           : lastCheck + span;
  if (interval > 0 && static_cast<qint64>(ZvTimeStamp_now()) > due) {
    m_autoUpdate = new AutoUpdate(this, this);
    connect(m_autoUpdate, &AutoUpdate::versionsUpdated, this, &OrtivoGui::handleStartupVersionsUpdated);
    m_autoUpdate->refresh();
  }
  settings.setValue(QStringLiteral("LastCheck"), lastCheck);
  settings.setValue(QStringLiteral("Interval"), interval);
}

void OrtivoGui::handleStartupVersionsUpdated() {
  if (m_autoUpdate && m_autoUpdate->isNewVersionAvailable()) checkForUpdates();
}

void OrtivoGui::checkForUpdates() {
  QSettings settings;
  settings.setValue(QStringLiteral("UpdateCheck/LastCheck"), static_cast<qint64>(ZvTimeStamp_now()));
  AutoUpdateWindow* window = new AutoUpdateWindow(this, m_autoUpdate, this,
                                                  Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  window->setNewVersionText(tr("A new version of KT Software Suite is available for download"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  connect(window, &AutoUpdateWindow::updateIntervalChanged, this, &OrtivoGui::setUpdateCheckInterval);
  connect(window, &AutoUpdateWindow::betaChanged, this, &OrtivoGui::setAcceptBeta);
  window->open();
}

void OrtivoGui::setUpdateCheckInterval(int days) { QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), days); }

void OrtivoGui::setAcceptBeta(bool accept) { QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), accept); }

void OrtivoGui::scheduleExitForUpdate() { QTimer::singleShot(100, this, &QWidget::close); }

ZvVersion OrtivoGui::appVersion() const {
  ZvVersion v = version();
  v.repositoryRevision = 0;
  return v;
}

QString OrtivoGui::tmpFolder() const { return QStandardPaths::writableLocation(QStandardPaths::TempLocation); }

QString OrtivoGui::updateName() const { return QStringLiteral("ktss_linux"); }

int OrtivoGui::updateInterval() const {
  QSettings settings;
  const int interval = settings.value(QStringLiteral("UpdateCheck/Interval"), 7).toInt();
  settings.setValue(QStringLiteral("UpdateCheck/Interval"), interval);
  return interval;
}

UpdateServerOptions OrtivoGui::updateServerOptions() const { return m_options.serverOptions; }

Journaller* OrtivoGui::journaller() const { return gJournal; }

bool OrtivoGui::allowBetas() const { return true; }
