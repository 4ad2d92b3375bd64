// The mapping wizard: application and branding, the journal shared with the device
// programming interface and the mapping library, the command line, the wizard.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>

#include "branding.h"
#include "journaller.h"
#include "loggingoptions.h"
#include "options.h"
#include "ortivo.h"
#include "ortivogui.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

int main(int argc, char** argv) {
  Q_INIT_RESOURCE(ortivo_gui);
  QApplication app(argc, argv);
  AbstractBranding* branding = Branding::instance();
  QCoreApplication::setApplicationName(branding->applicationName());
  QCoreApplication::setOrganizationDomain(branding->organizationDomain());
  QCoreApplication::setOrganizationName(branding->organizationName());
  QApplication::setWindowIcon(branding->applicationIcon());
  const ZvVersion v = OrtivoGui::version();
  QCoreApplication::setApplicationVersion(
      QStringLiteral("%1.%2.%3 %4").arg(v.major).arg(v.minor).arg(v.revision).arg(QString()));

  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(folder);
  const QString journalName = QDir(folder).absolutePath() + QStringLiteral("/orv_gui.log");
  gJournal = new Journaller(ZvString(journalName.toUtf8().constData()), false, ALERT);
  gJournal->writeFileHeader("Ortivo");
  brioSetLogger(gJournal);
  orvSetDebugLogger(gJournal);

  Options options;
  QString output;
  int result = parseOptions(QCoreApplication::arguments(), options, &output);
  if (result < 0) {
    OrtivoGui* wizard = new OrtivoGui(options);
    wizard->show();
    result = app.exec();
    delete wizard;
  } else {
    std::fprintf(result == 0 ? stdout : stderr, "%s\n", output.toLocal8Bit().constData());
  }
  // No thread of the library or the interface writes into the journal after this.
  orvSetDebugLogger(nullptr);
  brioSetLogger(nullptr);
  delete gJournal;
  gJournal = nullptr;
  delete branding;
  return result;
}
