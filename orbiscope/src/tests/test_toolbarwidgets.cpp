// The tool bar's port and baud-rate choice over simulated worlds (the machine's own ports
// hidden) and the current-folder widget with its recent folders in the settings.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>

#include "connectionwidget.h"
#include "currentdirectorywidget.h"
#include "filesystemmodel.h"
#include "qtapp_environment.h"
#include "userprompt_test_helpers.h"
#include "zorvekdeviceapi/zvsimulator.h"

// QtCore's hook on every signal emission, connected or not: the one behind QTest's -vs
// option. Qt 5.15 declares it in a private header; QtCore keeps the pointer it is given.
struct QSignalSpyCallbackSet {
  typedef void (*BeginCallback)(QObject* caller, int signal_or_method_index, void** argv);
  typedef void (*EndCallback)(QObject* caller, int signal_or_method_index);
  BeginCallback signal_begin_callback, slot_begin_callback;
  EndCallback signal_end_callback, slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

// Counts directoryChanged of every CurrentDirectoryWidget while it lives, also the ones
// sent before anyone could connect to the widget (while it is being made).
class DirectoryEmissions {
 public:
  DirectoryEmissions() {
    // The hook gives signal indexes: signals only, the base classes' first.
    const QMetaMethod changed = QMetaMethod::fromSignal(&CurrentDirectoryWidget::directoryChanged);
    s_signal = 0;
    for (int i = 0; i < changed.methodIndex(); ++i)
      if (changed.enclosingMetaObject()->method(i).methodType() == QMetaMethod::Signal) ++s_signal;
    s_count = 0;
    static QSignalSpyCallbackSet hook{&emitted, nullptr, nullptr, nullptr};
    qt_register_signal_spy_callbacks(&hook);
  }
  ~DirectoryEmissions() {
    // An empty set rather than none: other threads may be reading the hook.
    static QSignalSpyCallbackSet none{nullptr, nullptr, nullptr, nullptr};
    qt_register_signal_spy_callbacks(&none);
  }
  int count() const { return s_count; }

 private:
  static void emitted(QObject* caller, int signal, void**) {
    if (signal == s_signal && caller->metaObject()->inherits(&CurrentDirectoryWidget::staticMetaObject)) ++s_count;
  }
  static inline std::atomic<int> s_signal{-1}, s_count{0};
};

class ConnectionWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override { ZvSimulator_setSystemPortsHidden(1); }
  void TearDown() override {
    ZvSimulator_setSystemPortsHidden(0);
    ZvSimulator_reset();
  }
  // A world of simulated devices on the given ports.
  static void world(std::initializer_list<const char*> ports) {
    ZvSimWorld def;
    ZvSimulator_defaultWorld(&def);
    ZvSimWorld w{};
    for (const char* port : ports) {
      ZvSimDeviceConfig d = def.devices[0];
      std::memset(d.port, 0, sizeof d.port);
      std::strncpy(d.port, port, sizeof d.port - 1);
      w.devices[w.deviceCount++] = d;
    }
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  }
  static QStringList ports(ConnectionWidget& w) {
    auto* combo = w.findChild<QComboBox*>("portComboBox");
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemData(i).toString();
    return out;
  }
};

TEST_F(ConnectionWidgetTest, PortsAndBaudRates) {
  world({"sim:2", "sim:0", "USB:1-4", "sim:1"});
  ConnectionWidget widget;
  // Serial ports in enumeration order, then the USB devices.
  EXPECT_EQ(ports(widget), (QStringList{"sim:0", "sim:1", "sim:2", "USB:1-4"}));
  EXPECT_EQ(widget.portName(), "sim:0");
  auto* baud = widget.findChild<QComboBox*>("baudrateComboBox");
  ASSERT_NE(baud, nullptr);
  QStringList texts;
  QList<int> codes;
  for (int i = 0; i < baud->count(); ++i) {
    texts << baud->itemText(i);
    codes << baud->itemData(i).toInt();
  }
  EXPECT_EQ(texts, (QStringList{"Auto", "2000000", "921600", "460800", "230400", "115200", "57600", "38400", "19200",
                                "9600", "4800"}));
  EXPECT_EQ(codes, (QList<int>{0, 4107, 4103, 4100, 4099, 4098, 4097, 15, 14, 13, 12}));
  EXPECT_EQ(widget.baudrate(), 0);
  // The selection stays while its port exists, even at another place.
  ASSERT_TRUE(widget.setSelectedPortName("sim:2"));
  world({"sim:0", "sim:0a", "sim:2", "sim:7"});
  auto* combo = widget.findChild<QComboBox*>("portComboBox");
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
  QApplication::sendEvent(combo, &key);  // a key press reads the list again
  EXPECT_EQ(ports(widget), (QStringList{"sim:0", "sim:0a", "sim:2", "sim:7"}));
  EXPECT_EQ(widget.portName(), "sim:2");
  EXPECT_FALSE(widget.setSelectedPortName("sim:9"));
  EXPECT_EQ(widget.portName(), "sim:2");
  EXPECT_FALSE(widget.setSelectedPortName("SIM:2"));  // exact
  // Gone: the first port.
  world({"sim:5", "sim:6"});
  QTest::mouseClick(combo, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(ports(widget), (QStringList{"sim:5", "sim:6"}));
  EXPECT_EQ(widget.portName(), "sim:5");
  // No ports at all.
  world({});
  widget.refreshPortCombo();
  EXPECT_TRUE(ports(widget).isEmpty());
  EXPECT_EQ(widget.portName(), "");
  EXPECT_FALSE(widget.setSelectedPortName("sim:5"));
}

class CurrentDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    ASSERT_TRUE(m_root.isValid());
    for (int i = 0; i < 12; ++i) {
      const QString path = QDir(m_root.path()).filePath(QString("f%1").arg(i, 2, 10, QChar('0')));
      ASSERT_TRUE(QDir().mkpath(path));
      m_folders << path;
    }
  }
  QStringList stored() const { return QSettings().value("recentFolders").toStringList(); }
  static QStringList shown(CurrentDirectoryWidget& w) {
    QStringList out;
    for (int i = 0; i < w.comboBox()->count(); ++i) out << w.comboBox()->itemText(i);
    return out;
  }
  QTemporaryDir m_root;
  QStringList m_folders;
};

TEST_F(CurrentDirectoryTest, RecentFoldersNewestFirstAtMostTen) {
  CurrentDirectoryWidget widget;
  QSignalSpy changed(&widget, &CurrentDirectoryWidget::directoryChanged);
  for (int i = 0; i < 11; ++i) {
    widget.setCurrentDirectory(m_folders[i]);
    EXPECT_EQ(changed.count(), i + 1) << i;  // one announcement per new folder
    EXPECT_EQ(changed.last().first().toString(), QDir::toNativeSeparators(m_folders[i]));
    EXPECT_EQ(widget.currentDirectory(), m_folders[i]);
  }
  QStringList expected;
  for (int i = 10; i >= 1; --i) expected << m_folders[i];
  EXPECT_EQ(stored(), expected);  // the oldest dropped
  EXPECT_EQ(shown(widget), expected);
  // The same folder again: nothing.
  widget.setCurrentDirectory(m_folders[10]);
  EXPECT_EQ(changed.count(), 11);
  // A missing folder is ignored.
  widget.setCurrentDirectory(QDir(m_root.path()).filePath("absent"));
  EXPECT_EQ(changed.count(), 11);
  EXPECT_EQ(stored(), expected);
  // Choosing a listed folder keeps the order; a finished edit moves it up.
  widget.comboBox()->setCurrentIndex(3);
  EXPECT_EQ(changed.count(), 12);
  EXPECT_EQ(changed.last().first().toString(), m_folders[7]);
  EXPECT_EQ(stored(), expected);
  emit widget.comboBox()->lineEdit()->editingFinished();
  EXPECT_EQ(stored().first(), m_folders[7]);
  EXPECT_EQ(stored().size(), 10);
  // Python reads the stored list, newest first.
  QSettings settings;
  settings.sync();
  QProcess python;
  python.start("python3", {"-c",
                           "import configparser,sys\n"
                           "c=configparser.RawConfigParser()\n"
                           "c.optionxform=str\n"
                           "c.read(sys.argv[1])\n"
                           "print(c['General']['recentFolders'])",
                           settings.fileName()});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(", "), stored())
      << python.readAllStandardError().toStdString();
}

// Made with and without stored folders (the documents folder may not exist), the widget
// announces nothing; then each new folder once, as a connected spy sees it too.
TEST_F(CurrentDirectoryTest, ConstructionAnnouncesNothingThenEachNewFolderOnce) {
  const QStringList stores[] = {m_folders.mid(0, 3), QStringList()};
  for (const QStringList& store : stores) {
    SCOPED_TRACE(store.size());
    QSettings().setValue("recentFolders", store);
    DirectoryEmissions emissions;
    CurrentDirectoryWidget widget;
    EXPECT_EQ(emissions.count(), 0);
    if (!store.isEmpty()) {
      EXPECT_EQ(widget.currentDirectory(), store.first());
    }
    QSignalSpy changed(&widget, &CurrentDirectoryWidget::directoryChanged);
    for (int i = 5; i < 8; ++i) {
      widget.setCurrentDirectory(m_folders[i]);
      EXPECT_EQ(emissions.count(), i - 4);
      EXPECT_EQ(changed.count(), i - 4);
    }
  }
}

TEST_F(CurrentDirectoryTest, ShownFoldersAndStoredValues) {
  QSettings().setValue("recentFolders", QStringList(m_folders.mid(0, 10)));
  struct Case {
    QVariant max;
    int shown;
  };
  for (const Case& c : {Case{3, 3}, Case{50, 10}, Case{"many", 10}, Case{QVariant(), 10}}) {
    if (c.max.isValid()) QSettings().setValue("maxRecentFolders", c.max);
    else QSettings().remove("maxRecentFolders");
    CurrentDirectoryWidget widget;
    EXPECT_EQ(shown(widget).size(), c.shown) << c.max.toString().toStdString();
    EXPECT_EQ(widget.currentDirectory(), m_folders[0]);
  }
  QSettings().remove("maxRecentFolders");
  QSettings().setValue("recentFolders", QStringList{m_folders[0], "", m_folders[1], m_folders[0]});
  CurrentDirectoryWidget widget;
  EXPECT_EQ(shown(widget), (QStringList{m_folders[0], m_folders[1]}));
  // An emptied text, confirmed, brings the list back with the newest folder.
  widget.comboBox()->setEditText(QString());
  emit widget.comboBox()->lineEdit()->editingFinished();
  EXPECT_EQ(widget.currentDirectory(), m_folders[0]);
  // Typed text that is no folder changes nothing.
  const QStringList before = stored();
  widget.comboBox()->setEditText("/no/such/folder");
  emit widget.comboBox()->lineEdit()->editingFinished();
  EXPECT_EQ(stored(), before);
  // Without stored folders: the documents folder.
  QSettings().remove("recentFolders");
  CurrentDirectoryWidget fresh;
  const QString documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
  EXPECT_EQ(shown(fresh), QStringList{QDir::toNativeSeparators(documents)});
}

TEST_F(CurrentDirectoryTest, BrowseAsksThroughThePrompt) {
  CurrentDirectoryWidget widget;
  QSignalSpy changed(&widget, &CurrentDirectoryWidget::directoryChanged);
  ScriptedUserPrompt prompt;
  prompt.fileAnswers << m_folders[4] << "";
  widget.browse();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(widget.currentDirectory(), m_folders[4]);
  widget.browse();  // cancelled
  EXPECT_EQ(changed.count(), 1);
  ASSERT_EQ(prompt.calls().size(), 2u);
  EXPECT_EQ(prompt.calls()[0].kind, "directory");
  EXPECT_EQ(prompt.calls()[0].title, "Browse for Folder");
}

TEST_F(CurrentDirectoryTest, CompleterListsFoldersAsNativePaths) {
  CurrentDirectoryWidget widget;
  auto* model = qobject_cast<FileSystemModel*>(widget.comboBox()->completer()->model());
  ASSERT_NE(model, nullptr);
  QFile file(QDir(m_folders[0]).filePath("notes.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(QDir().mkpath(QDir(m_folders[0]).filePath("inner")));
  const QModelIndex parent = model->index(m_folders[0]);
  model->fetchMore(parent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(parent) == 1; }, 10000));
  const QModelIndex inner = model->index(0, 0, parent);
  EXPECT_EQ(inner.data().toString(), QDir::toNativeSeparators(QDir(m_folders[0]).filePath("inner")));
  EXPECT_EQ(model->index(m_folders[0]).data().toString(), QDir::toNativeSeparators(m_folders[0]));
  EXPECT_EQ(model->index("/").data().toString(), "/");
}

}  // namespace
