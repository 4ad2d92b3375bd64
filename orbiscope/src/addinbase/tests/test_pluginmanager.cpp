// The plug-in manager with two test exporter plug-ins copied into a temporary
// "plugins" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "abstractexporter.h"
#include "abstractexporterfactory.h"
#include "abstractoptionspage.h"
#include "orbiscopeplugininterface.h"
#include "pluginmanager.h"
#include "qtapp_environment.h"
#include "settingssynchronizer.h"

namespace {

// Folder, manager and load count are made once for the suite. The factories and their settings
// stores are shared too, so what one test sets is still set in the next.
class PluginManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new QTemporaryDir;
    folder = root->filePath(QStringLiteral("plugins"));
    QDir().mkpath(folder);
    const QDir built(QStringLiteral(ADDINBASE_TEST_PLUGIN_DIR));
    // Copied in reverse name order: the loading order must come from the names.
    for (const char* name : {"libbbtestexporter.so", "libaatestexporter.so"}) {
      ASSERT_TRUE(QFile::copy(built.filePath(QString::fromLatin1(name)), QDir(folder).filePath(QString::fromLatin1(name))))
          << name;
    }
    // Things that are no plug-ins are passed over.
    QFile text(QDir(folder).filePath(QStringLiteral("readme.txt")));
    text.open(QIODevice::WriteOnly);
    text.write("not a plug-in\n");
    // Has the name of a library but not its content, so the file name alone must not decide. The
    // directory made below carries such a name as well.
    QFile fake(QDir(folder).filePath(QStringLiteral("libbroken.so")));
    fake.open(QIODevice::WriteOnly);
    fake.write("not an ELF file");
    QDir(folder).mkdir(QStringLiteral("libfolder.so"));

    // Has to be the first manager constructed, because only that one becomes instance(), which the
    // first test checks.
    manager = new PluginManager;
    loaded = manager->loadPlugins(folder);
  }
  static void TearDownTestSuite() {
    // The manager goes first, while the folder it loaded from still exists; deleting root then
    // removes the folder from disk.
    delete manager;
    manager = nullptr;
    delete root;
  }

  static QTemporaryDir* root;
  static QString folder;
  static PluginManager* manager;
  static int loaded;
};

QTemporaryDir* PluginManagerTest::root = nullptr;
QString PluginManagerTest::folder;
PluginManager* PluginManagerTest::manager = nullptr;
int PluginManagerTest::loaded = 0;

TEST_F(PluginManagerTest, FindsTheExportersInLoadingOrder) {
  // Two of the five entries count; the text file, the broken library and the directory do not.
  EXPECT_EQ(loaded, 2);
  EXPECT_EQ(PluginManager::instance(), manager);  // the first manager made is the one
  // The cast inside objects() works through Q_INTERFACES, which names both interfaces in the test
  // factory. The same two objects therefore answer here and to AbstractPluginFactory below.
  const QList<AbstractExporterFactory*> exporters = manager->objects<AbstractExporterFactory>();
  ASSERT_EQ(exporters.size(), 2);
  EXPECT_EQ(exporters[0]->name(), QStringLiteral("aatestexporter"));
  EXPECT_EQ(exporters[1]->name(), QStringLiteral("bbtestexporter"));
  const QList<AbstractPluginFactory*> factories = manager->objects<AbstractPluginFactory>();
  ASSERT_EQ(factories.size(), 2);
  EXPECT_EQ(factories[0]->type(), 1);
  // This is still the built-in default. The settings test puts "csv" into the same shared store,
  // so it has to run after this one.
  EXPECT_EQ(factories[0]->extension(), QStringLiteral("tst"));
  // Nothing else answers another interface.
  EXPECT_TRUE(manager->objects<AbstractPlugin>().isEmpty());
  // Loading the folder again keeps nothing twice.
  EXPECT_EQ(manager->loadPlugins(folder), 0);
  EXPECT_EQ(manager->objects<AbstractExporterFactory>().size(), 2);
}

TEST_F(PluginManagerTest, EnvironmentNamesTheDefaultFolder) {
  // A second manager leaves instance() as it was.
  PluginManager other;
  EXPECT_NE(PluginManager::instance(), &other);
  qputenv("ORBISCOPE_PLUGIN_PATH", folder.toLocal8Bit());
  // The count is per manager: both libraries are already loaded in the process, yet they are new
  // to this one.
  EXPECT_EQ(other.loadPlugins(), 2);
  // Removed again so that later calls without a folder do not pick up the test folder.
  qunsetenv("ORBISCOPE_PLUGIN_PATH");
  EXPECT_EQ(other.objects<AbstractExporterFactory>().size(), 2);
  // The same library gives the same root object in every manager.
  EXPECT_EQ(other.objects<AbstractExporterFactory>()[0], manager->objects<AbstractExporterFactory>()[0]);

  PluginManager empty;
  // A folder that does not exist counts as one without plug-ins: 0 and no objects.
  EXPECT_EQ(empty.loadPlugins(root->filePath(QStringLiteral("missing"))), 0);
  EXPECT_TRUE(empty.objects<AbstractExporterFactory>().isEmpty());
}

TEST_F(PluginManagerTest, SettingsAreLoadedAndSavedInTheFactoryGroup) {
  AbstractExporterFactory* first = manager->objects<AbstractExporterFactory>()[0];
  AbstractExporterFactory* second = manager->objects<AbstractExporterFactory>()[1];
  {
    QSettings settings;
    // Values left by an earlier run would change what is loaded and how many signals come.
    settings.clear();
    settings.setValue(QStringLiteral("aatestexporter/outputFileExtension"), QStringLiteral("csv"));
    settings.setValue(QStringLiteral("aatestexporter/exportCounter"), false);
    settings.setValue(QStringLiteral("aatestexporter/maxRate"), 12);
    settings.setValue(QStringLiteral("aatestexporter/unknownKey"), 1);  // not a setting of the plug-in
    settings.setValue(QStringLiteral("bbtestexporter/maxRate"), 40);
    // Written out here, before loadPluginSettings reads the group.
    settings.sync();
  }
  // Make the file go through text: a fresh store reads it back as strings.
  QSettings::setDefaultFormat(QSettings::NativeFormat);

  QSignalSpy spy(first->settings(), &SettingsSynchronizer::settingUpdated);
  manager->loadPluginSettings();
  EXPECT_EQ(first->extension(), QStringLiteral("csv"));
  EXPECT_EQ(first->settings()->setting(QStringLiteral("exportCounter")), QVariant(false));
  EXPECT_EQ(first->settings()->setting(QStringLiteral("maxRate")), QVariant(12));
  EXPECT_FALSE(first->settings()->setting(QStringLiteral("unknownKey")).isValid());
  // Three signals because "csv", false and 12 each differ from the defaults "tst", true and 5;
  // unknownKey adds none.
  EXPECT_EQ(spy.count(), 3);
  // Absent keys keep their current values; each factory reads its own group.
  EXPECT_EQ(second->extension(), QStringLiteral("tst"));
  EXPECT_EQ(second->settings()->setting(QStringLiteral("maxRate")), QVariant(40));
  EXPECT_EQ(second->settings()->setting(QStringLiteral("exportCounter")), QVariant(true));

  // Loading again changes nothing, so nothing is signalled.
  manager->loadPluginSettings();
  // setSetting finds the same type and value and returns before it emits.
  EXPECT_EQ(spy.count(), 3);

  // Changed in the store only; the settings file gets it with savePluginSettings.
  second->settings()->setSetting(QStringLiteral("outputFileExtension"), QStringLiteral("dat"));
  manager->savePluginSettings();
  QSettings settings;
  EXPECT_EQ(settings.value(QStringLiteral("bbtestexporter/outputFileExtension")).toString(), QStringLiteral("dat"));
  EXPECT_EQ(settings.value(QStringLiteral("bbtestexporter/maxRate")).toInt(), 40);
  EXPECT_EQ(settings.value(QStringLiteral("aatestexporter/outputFileExtension")).toString(), QStringLiteral("csv"));
  // toBool also reads the text "false" as false, the form in which a text file may give the value
  // back.
  EXPECT_EQ(settings.value(QStringLiteral("aatestexporter/exportCounter")).toBool(), false);
}

// A host whose packet counter the test sets and which counts failed opens. The rest keeps the base
// defaults, among them the "NWU" in the exported lines.
class CountingHost : public OrbiscopePluginInterface {
 public:
  uint16_t counter = 0;
  int failedOpens = 0;
  uint16_t packetCounter() const override { return counter; }
  void onOpenFileFailed(QIODevice::OpenMode, const QString&) override { ++failedOpens; }
};

TEST_F(PluginManagerTest, ExporterRunsThroughTheContract) {
  AbstractExporterFactory* factory = manager->objects<AbstractExporterFactory>()[0];
  const ZvDeviceId device = ZvDeviceId_make(0x0360005B);
  EXPECT_TRUE(factory->canExportDevice(device));
  EXPECT_FALSE(factory->canExportDevice(ZvDeviceId_make(0)));
  QList<AbstractOptionsPage*> pages = factory->optionsPages(device);
  ASSERT_EQ(pages.size(), 1);
  EXPECT_EQ(pages[0]->category(), QStringLiteral("Exporters"));
  QList<AbstractOptionsPage*> again = factory->optionsPages();
  EXPECT_NE(again[0], pages[0]);  // a new page every time
  // The pages have no parent, so the test that asked for them deletes them.
  qDeleteAll(pages);
  qDeleteAll(again);

  CountingHost host;
  // Declared after host and so destroyed before it, as the exporter holds a pointer to the host.
  std::unique_ptr<AbstractExporter> exporter(factory->create(&host));
  ASSERT_NE(exporter, nullptr);
  EXPECT_NE(qobject_cast<AbstractPlugin*>(exporter.get()), nullptr);
  EXPECT_EQ(exporter->getFileTypeString(), QStringLiteral("TEST"));
  QFile out(root->filePath(QStringLiteral("out.tst")));
  ASSERT_TRUE(exporter->initialize(&out));
  for (host.counter = 1; host.counter <= 3; ++host.counter) EXPECT_TRUE(exporter->exportFrame());
  EXPECT_TRUE(exporter->finalize(false));
  // finalize left the file open. Closing flushes it and lets the same QFile be opened again for
  // reading.
  out.close();
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), QByteArray("1 NWU\n2 NWU\n3 NWU\n"));

  // QFile does not create missing folders, so this open has to fail. The one count below also
  // shows that the successful open reported nothing.
  QFile unwritable(root->filePath(QStringLiteral("missing/folder/out.tst")));
  EXPECT_FALSE(exporter->initialize(&unwritable));
  EXPECT_EQ(host.failedOpens, 1);
}

}  // namespace
