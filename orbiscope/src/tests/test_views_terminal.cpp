// The message terminals of the two message views on the simulator: what the device
// terminal sends and lists, the interface terminal's requests and replies, live packets
// and the string-output blocks, read back by independent Python parsers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPalette>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QAction>
#include <QSignalSpy>
#include <QSettings>
#include <QStackedWidget>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "briodevice.h"
#include "messagedataviewer.h"
#include "orbiscope.h"
#include "qtapp_environment.h"
#include "rawmessagetablewidget.h"
#include "rawmessageviewerwidget.h"
#include "spinboxaction.h"
#include "views_test_helpers.h"
#include "zvmessagecomposerwidget.h"
#include "zvmessagedataviewerwidget.h"
#include "zvmessagetablewidget.h"
#include "zvmessageviewerwidget.h"
#include "zvtypes/zvmessage.h"

namespace {

ZvMessage frame(uint8_t mid) {
  ZvMessage m;
  ZvMessage_constructSized(&m, 0);
  ZvMessage_setMessageId(&m, mid);
  return m;
}

QString cell(ZvMessageTableWidget const& t, int row, int column) {
  return t.tableModel().index(row, column).data().toString();
}

std::vector<QString> column(TerminalTableWidget const& t, int c) {
  std::vector<QString> out;
  QAbstractItemModel const* m = t.model();
  for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, c).data().toString());
  return out;
}

// Whether a row of the table shows this message name.
bool listsMid(TerminalTableWidget const& t, QString const& name) {
  for (QString const& mid : column(t, ZvMessageTableModel::MidColumn))
    if (mid == name) return true;
  return false;
}

// Lines of the interface's call log that start with the text.
int logged(QString const& start) {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  int n = 0;
  for (ZvString const& line : log) n += QString::fromUtf8(line.c_str()).startsWith(start);
  return n;
}

// Python's output for a script (from a file: a script of many blocks is longer than one
// command-line argument may be).
std::string python(std::string const& script) {
  QTemporaryDir dir;
  QString const file = dir.filePath(QStringLiteral("script.py"));
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(script.data(), static_cast<qint64>(script.size()));
  }
  QProcess py;
  py.start(QStringLiteral("/usr/bin/python3"), {file});
  if (!py.waitForFinished(300000)) return {};
  std::string out = py.readAllStandardOutput().toStdString();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The X server's screen (under xvfb-run with xcb), null on other platforms.
QImage screenCapture() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  QTemporaryDir dir;
  QString const file = dir.filePath(QStringLiteral("screen.png"));
  QProcess grab;
  grab.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                    QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1'").arg(file)});
  if (!grab.waitForFinished(30000)) return {};
  return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// A lone label of the font and size of `like` holding the text, grabbed; over the given
// background when there is one.
QImage loneLabel(QLabel const* like, QString const& text, QColor const& background = QColor()) {
  QLabel lone(text);
  lone.setFont(like->font());
  lone.setFixedSize(like->size());
  lone.setAttribute(Qt::WA_DontShowOnScreen);
  if (background.isValid()) {
    lone.setAutoFillBackground(true);
    QPalette palette = lone.palette();
    palette.setColor(QPalette::Window, background);
    lone.setPalette(palette);
  }
  lone.show();
  return lone.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Equal up to the edge shading of glyphs: every channel within 16 levels. (On the X
// screen one glyph of a label may come out a few levels off the lone label's.)
bool sameGlyphs(QImage const& a, QImage const& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      QRgb const p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 16 || std::abs(qGreen(p) - qGreen(q)) > 16 || std::abs(qBlue(p) - qBlue(q)) > 16)
        return false;
    }
  return true;
}

// A label as shown looks like a lone label holding the text: exactly when grabbed, and on
// the X screen (see sameGlyphs) once the server has drawn it. There the label shows the
// pane's background (its area's corner pixel), which the lone label then gets.
void expectLabelShows(QLabel* shown, QString const& text) {
  EXPECT_EQ(shown->text(), text);
  QImage const a = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(a, loneLabel(shown, text)) << text.toStdString();
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  QRect const area(shown->mapToGlobal(QPoint(0, 0)), shown->size());
  EXPECT_TRUE(briotestWait([&] {
    QCoreApplication::processEvents();
    QImage const screen = screenCapture();
    return !screen.isNull() &&
           sameGlyphs(screen.copy(area), loneLabel(shown, text, QColor(screen.pixel(area.topLeft()))));
  }, kArrivalMs)) << "on the screen: " << text.toStdString();
}

class TerminalViewsTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:0", "sim:1"}; }
  void TearDown() override {
    viewer.clear();
    ViewFixture::TearDown();
  }
  template <typename W>
  W* terminal(ViewType type, uint64_t id) {
    viewer = manager->openView(type, briotestId(id)).template staticCast<MessageDataViewer>();
    return viewer ? qobject_cast<W*>(viewer->messageWidget()) : nullptr;
  }
  void send(ZvMessageDataViewerWidget& w, uint8_t mid) {
    ZvMessage m = frame(mid);
    w.composer()->sendMessage(m);
    ZvMessage_destruct(&m);
  }
  QSharedPointer<MessageDataViewer> viewer;
};

TEST_F(TerminalViewsTest, DeviceTerminalSendsRawAndListsWhatTheDeviceReports) {
  auto* w = terminal<ZvDeviceMessageDataViewerWidget>(DeviceDataView, kSim0);
  ASSERT_TRUE(w);
  BrioDevice& device = *w->device();
  // String output off: the message pane is shown.
  EXPECT_EQ(w->stack()->currentIndex(), 0);
  EXPECT_TRUE(w->normalOutputButton()->isChecked());
  // The two received panes share their limit key.
  EXPECT_EQ(w->receivedPane()->title(), w->rawPane()->title());

  ZvSimulator_clearCallLog();
  send(*w, 0x10);
  EXPECT_TRUE(device.isMeasuring());
  send(*w, 0x30);
  EXPECT_FALSE(device.isMeasuring());
  // Through the mode calls, not as raw frames.
  EXPECT_EQ(logged("ZvDevice_gotoMeasurement "), 1);
  EXPECT_EQ(logged("ZvDevice_gotoConfig "), 1);
  EXPECT_EQ(logged("ZvDevice_sendRawMessage "), 0);
  ZvMessageTableWidget& sent = *w->sentPane()->table();
  ZvMessageTableWidget& received = *w->receivedPane()->table();
  // The device layer reports both frames and the acknowledgements from its thread.
  ASSERT_TRUE(briotestWait([&] { return sent.numberOfEntries() >= 2 && listsMid(received, "GoToConfigAck"); }, kArrivalMs));
  viewsDrain();
  size_t const sentBefore = sent.numberOfEntries();
  size_t const receivedBefore = received.numberOfEntries();
  ZvSimulator_clearCallLog();
  send(*w, 0x00);
  EXPECT_EQ(logged("ZvDevice_sendRawMessage "), 1);
  // Listed only once the device layer reports it sent.
  EXPECT_EQ(sent.numberOfEntries(), sentBefore);
  ASSERT_TRUE(briotestWait([&] { return received.numberOfEntries() > receivedBefore; }, kArrivalMs));
  EXPECT_EQ(sent.numberOfEntries(), sentBefore + 1);
  EXPECT_EQ(cell(sent, 0, ZvMessageTableModel::MidColumn), "ReqDeviceId");
  EXPECT_EQ(cell(received, 0, ZvMessageTableModel::MidColumn), "DeviceId");
  EXPECT_EQ(logged("sim:0 received 0x00"), 1);

  // With "Parse Data" off the data cell is hex; Python unpacks it and checks the frame.
  received.setHumanReadableData(false);
  std::string const data = cell(received, 0, ZvMessageTableModel::DataColumn).toStdString();
  QString whole;
  for (int c : {ZvMessageTableModel::HeaderColumn, ZvMessageTableModel::MidColumn, ZvMessageTableModel::LengthColumn,
                ZvMessageTableModel::DataColumn, ZvMessageTableModel::ChecksumColumn}) {
    received.setHumanReadableMid(false);
    whole += cell(received, 0, c) + " ";
  }
  std::string const out = python(
      "import struct\n"
      "d = bytes.fromhex(\"" + data + "\")\n"
      "n, code, hw, res, var = struct.unpack(\">Q24sHHI\", d)\n"
      "f = bytes.fromhex(\"" + whole.toStdString() + "\")\n"
      "print(hex(n), code, sum(f[1:]) % 256)\n");
  EXPECT_EQ(out, "0x2680001 b'KTa-300-A2G4\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00' 0");

  // A packet given to the device terminal is listed nowhere.
  ZvDataPacket p;
  ZvDataPacket_construct(&p);
  w->insert(p);
  ZvDataPacket_destruct(&p);
  EXPECT_EQ(received.numberOfEntries(), receivedBefore + 1);

  // After clear() nothing reaches the tables, "Send" included.
  w->clear();
  EXPECT_EQ(sent.numberOfRows(), 0u);
  EXPECT_EQ(received.numberOfRows(), 0u);
  ZvSimulator_clearCallLog();
  send(*w, 0x00);
  viewsDrain();
  EXPECT_EQ(logged("ZvDevice_send"), 0);
  EXPECT_EQ(w->device(), nullptr);
  EXPECT_EQ(sent.numberOfRows() + received.numberOfRows(), 0u);
}

TEST_F(TerminalViewsTest, InterfaceTerminalListsRequestsRepliesPacketsAndNothingForModes) {
  auto* w = terminal<ZvBRIOMessageDataViewerWidget>(BrioDataView, kSim0);
  ASSERT_TRUE(w);
  ZvMessageTableWidget& sent = *w->sentPane()->table();
  ZvMessageTableWidget& reply = *w->replyPane()->table();
  ZvMessageTableWidget& data = *w->dataPane()->table();
  ZvSimulator_clearCallLog();
  send(*w, 0x00);  // answered by the device id
  EXPECT_EQ(logged("ZvDevice_sendCustomMessage "), 1);
  EXPECT_EQ(sent.numberOfEntries(), 1u);
  ASSERT_EQ(reply.numberOfEntries(), 1u);
  EXPECT_EQ(cell(reply, 0, ZvMessageTableModel::MidColumn), "DeviceId");
  send(*w, 0x77);  // unknown: answered by 0x42
  EXPECT_EQ(sent.numberOfEntries(), 2u);
  EXPECT_EQ(reply.numberOfEntries(), 1u);
  send(*w, 0x10);
  EXPECT_TRUE(w->device()->isMeasuring());
  ASSERT_TRUE(briotestWait([&] { return data.numberOfEntries() >= 3; }, kArrivalMs));
  EXPECT_EQ(cell(data, 0, ZvMessageTableModel::MidColumn), "LiveData");
  EXPECT_FALSE(cell(data, 0, ZvMessageTableModel::DataColumn).startsWith("<"));
  send(*w, 0x30);
  EXPECT_FALSE(w->device()->isMeasuring());
  EXPECT_EQ(sent.numberOfEntries(), 4u);
  EXPECT_EQ(reply.numberOfEntries(), 1u);
  EXPECT_EQ(column(sent, ZvMessageTableModel::MidColumn)[0], "GoToConfig");

  w->clear();
  viewsDrain();
  for (ZvMessageViewerWidget* pane : {w->sentPane(), w->replyPane(), w->dataPane(), w->otherPane()})
    EXPECT_EQ(pane->table()->numberOfRows(), 0u);
  send(*w, 0x00);
  EXPECT_EQ(sent.numberOfRows() + reply.numberOfRows(), 0u);
}

TEST_F(TerminalViewsTest, StringOutputFillsTheRawPaneWhicheverPageIsShown) {
  {
    BrioDeviceRequester r(*control, briotestId(kSim1));
    ASSERT_TRUE(r.device()->setStringOutputMode(ZV_SOT_HEHDT | ZV_SOT_GPGGA | ZV_SOT_GPZDA, 1152, 0));
  }
  auto* w = terminal<ZvDeviceMessageDataViewerWidget>(DeviceDataView, kSim1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->stack()->currentIndex(), 1);
  EXPECT_TRUE(w->stringOutputButton()->isChecked());
  RawMessageTableWidget& raw = *w->rawPane()->table();
  ZvMessageTableWidget& received = *w->receivedPane()->table();
  ASSERT_TRUE(w->device()->gotoMeasurement());
  ASSERT_TRUE(briotestWait([&] { return raw.numberOfEntries() >= 4; }, kArrivalMs));
  w->normalOutputButton()->click();
  EXPECT_EQ(w->stack()->currentIndex(), 0);
  size_t const shownBefore = raw.numberOfEntries();
  ASSERT_TRUE(briotestWait([&] { return raw.numberOfEntries() >= shownBefore + 4; }, kArrivalMs));
  w->stringOutputButton()->click();
  EXPECT_EQ(w->stack()->currentIndex(), 1);
  ASSERT_TRUE(w->device()->gotoConfig());
  // The acknowledgement reaches the pane from the device's thread, possibly after the call.
  ASSERT_TRUE(briotestWait([&] { return listsMid(received, "GoToConfigAck"); }, kArrivalMs));
  viewsDrain();
  // Injected blocks: only the string protocol's reaches a pane.
  size_t const before = raw.numberOfEntries();
  size_t const receivedBefore = received.numberOfEntries();
  ZvCallbackPlainC* table = w->device()->callbackTable();
  ZvDeviceId const id = briotestId(kSim1);
  ZvDevice* device = ZvControl_device(control->zvControl(), &id);
  std::string const text = "$GPZDA,000000.00,01,01,2026,00,00*60\r\n";
  ZvByteArray block;
  ZvArray_construct(&block, &g_zvByteArrayDescriptor, text.size(), text.data());
  table->m_onMessageDetected(table, device, ZV_PROTOCOL_BINARY, &block);
  table->m_onMessageDetected(table, device, ZV_PROTOCOL_STRING, &block);
  ZvArray_destruct(&block);
  ASSERT_TRUE(briotestWait([&] { return raw.numberOfEntries() > before; }, kArrivalMs));
  viewsDrain();
  EXPECT_EQ(raw.numberOfEntries(), before + 1);
  EXPECT_EQ(received.numberOfEntries(), receivedBefore);
  // The longer the machine took, the more blocks came: the pane keeps the newest.
  EXPECT_EQ(raw.numberOfRows(), std::min<size_t>(raw.numberOfEntries(), raw.maxNumberOfRows()));
  EXPECT_EQ(received.numberOfEntries(), received.numberOfRows());

  // pynmea2 parses every content cell with its checksum checked.
  std::string list;
  for (QString const& s : column(raw, RawMessageTableModel::ContentColumn))
    list += "\"" + QString::fromLatin1(s.toLatin1().toHex()).toStdString() + "\",";
  std::string const out = python(
      "import pynmea2\n"
      "ok = 0\n"
      "for h in [" + list + "]:\n"
      "    pynmea2.parse(bytes.fromhex(h).decode().strip(), check=True)\n"
      "    ok += 1\n"
      "print(ok)\n");
  EXPECT_EQ(out, std::to_string(raw.numberOfRows()));
}

// A view whose device is not open: nothing is connected, sends are dropped, nothing listed.
TEST_F(TerminalViewsTest, InvalidDeviceListsAndSendsNothing) {
  DeviceMessageDataViewer deviceView(*manager, briotestId(0x01234567), DeviceDataView);
  BRIOMessageDataViewer brioView(*manager, briotestId(0x01234567), BrioDataView);
  ASSERT_FALSE(deviceView.isDeviceValid());
  ZvDeviceMessageDataViewerWidget d(deviceView);
  ZvBRIOMessageDataViewerWidget b(brioView);
  EXPECT_EQ(d.device(), nullptr);
  EXPECT_EQ(d.stack()->currentIndex(), 0);
  send(d, 0x00);
  send(d, 0x10);
  send(b, 0x00);
  send(b, 0x30);
  viewsDrain();
  EXPECT_EQ(d.sentPane()->table()->numberOfEntries() + d.receivedPane()->table()->numberOfEntries(), 0u);
  EXPECT_EQ(b.sentPane()->table()->numberOfEntries() + b.replyPane()->table()->numberOfEntries(), 0u);
}

// Shown in its sub-window (under xvfb-run with xcb, or offscreen): the count label of
// "Received from device" after a device-id request looks exactly like a lone label
// holding the expected text, grabbed in the same run.
TEST_F(TerminalViewsTest, ShownViewsCountTheDeviceIdReply) {
  auto* brio = terminal<ZvBRIOMessageDataViewerWidget>(BrioDataView, kSim0);
  ASSERT_TRUE(brio);
  EXPECT_EQ(brio->windowTitle(), "BRIO Data View for KT 02680001");
  auto* w = terminal<ZvDeviceMessageDataViewerWidget>(DeviceDataView, kSim0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "Device Data View for KT 02680001");
  mdi->show();
  EXPECT_GE(viewer->window()->width(), 640);
  EXPECT_GE(viewer->window()->height(), 640);
  ZvMessageTableWidget& received = *w->receivedPane()->table();
  send(*w, 0x00);
  ASSERT_TRUE(briotestWait([&] { return received.numberOfEntries() >= 1; }, kArrivalMs));
  viewsDrain();
  QLabel* shown = w->receivedPane()->countLabel();
  expectLabelShows(shown, QString("%1 messages").arg(received.numberOfEntries()));
  shown->grab().save(QDir::temp().filePath("terminal_count_label.png"));
  viewer->window()->grab().save(QDir::temp().filePath("terminal_device_view.png"));
}

// sim:1's traffic in two shown views: its live packets in the interface terminal's "Data
// packets" (a message pane, limit 20 so that it fills), then its string output in the
// device terminal's raw pane; each pane's count and buffered labels look like lone labels
// with the expected texts (the raw pane's words end in a blank).
TEST_F(TerminalViewsTest, ShownPanesOfSim1CountAndBufferItsTraffic) {
  auto* brio = terminal<ZvBRIOMessageDataViewerWidget>(BrioDataView, kSim1);
  ASSERT_TRUE(brio);
  QSharedPointer<MessageDataViewer> const brioView = viewer;
  mdi->move(0, 0);
  mdi->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mdi.get()));
  ZvMessageTableWidget& data = *brio->dataPane()->table();
  data.setMaxNumberOfRows(20);
  ASSERT_TRUE(brio->device()->gotoMeasurement());
  ASSERT_TRUE(briotestWait([&] { return data.numberOfEntries() >= 30; }, kArrivalMs));
  ASSERT_TRUE(brio->device()->gotoConfig());
  viewsDrain();
  size_t const packets = data.numberOfEntries();
  EXPECT_EQ(data.numberOfRows(), 20u);
  expectLabelShows(brio->dataPane()->countLabel(), QString("%1 messages").arg(packets));
  expectLabelShows(brio->dataPane()->bufferedLabel(), "20 / 20 buffered");
  brioView->window()->grab().save(QDir::temp().filePath("terminal_sim1_brio_view.png"));

  {
    BrioDeviceRequester r(*control, briotestId(kSim1));
    ASSERT_TRUE(r.device()->setStringOutputMode(ZV_SOT_HEHDT | ZV_SOT_GPGGA | ZV_SOT_GPZDA, 1152, 0));
  }
  auto* w = terminal<ZvDeviceMessageDataViewerWidget>(DeviceDataView, kSim1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->stack()->currentIndex(), 1);
  RawMessageTableWidget& raw = *w->rawPane()->table();
  ASSERT_TRUE(w->device()->gotoMeasurement());
  ASSERT_TRUE(briotestWait([&] { return raw.numberOfEntries() >= 6; }, kArrivalMs));
  ASSERT_TRUE(w->device()->gotoConfig());
  ASSERT_TRUE(briotestWait([&] { return listsMid(*w->receivedPane()->table(), "GoToConfigAck"); }, kArrivalMs));
  viewsDrain();
  size_t const blocks = raw.numberOfEntries();
  EXPECT_EQ(raw.numberOfRows(), blocks);
  expectLabelShows(w->rawPane()->countLabel(), QString("%1 messages ").arg(blocks));
  expectLabelShows(w->rawPane()->bufferedLabel(), QString("%1 / %2 buffered ").arg(blocks).arg(raw.maxNumberOfRows()));
  viewer->window()->grab().save(QDir::temp().filePath("terminal_sim1_device_view.png"));
  QImage const screen = screenCapture();
  if (!screen.isNull()) screen.save(QDir::temp().filePath("terminal_sim1_screen.png"));
}

// The program's world for the tests below: the built-in world's sim:0 and sim:1 only. They
// look at sim:0's views and at the panes of every listed device; the other devices'
// streams would only fill panes no check reads.
void useProgramWorld() {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ASSERT_EQ(std::string(w.devices[0].port), "sim:0");
  ASSERT_EQ(std::string(w.devices[1].port), "sim:1");
  w.deviceCount = 2;
  ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
}

// Through the program: with the BRIO view enabled, the View menu opens both message
// views of sim:0 in the main window's view area, titled with the device and at least
// 640 x 640 when they open; after a device-id request typed into the device terminal and
// sent with "Send" (its reply listed and decoded), the count label of
// "Received from device" looks like a lone label holding that pane's count (on the X
// screen too under xvfb-run).
TEST(TerminalViewsProgramTest, ShownViewsOfTheProgramCountTheDeviceIdReply) {
  QSettings settings;
  settings.clear();
  settings.setValue("UpdateCheck/Interval", 0);
  settings.setValue("advanced/brioDataViewEnabled", true);
  ASSERT_NO_FATAL_FAILURE(useProgramWorld());
  {
    Orbiscope window;
    window.resize(1500, 950);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
    window.doScanAllPorts();
    ASSERT_TRUE(finished.wait(kArrivalMs));
    ViewManager& m = *window.viewManager();
    ZvDeviceId const sim0 = briotestId(kSim0);
    struct Row {
      char const* action;
      ViewType type;
      char const* title;
    } const rows[] = {{"actionView12", DeviceDataView, "Device Data View for KT 02680001"},
                      {"actionBrioDataView", BrioDataView, "BRIO Data View for KT 02680001"}};
    QSharedPointer<MessageDataViewer> deviceView;
    for (Row const& r : rows) {
      QAction* action = window.findChild<QAction*>(QString::fromLatin1(r.action));
      ASSERT_NE(action, nullptr) << r.action;
      ASSERT_TRUE(briotestWait([&] { return action->isEnabled(); }, kArrivalMs)) << r.action;
      action->trigger();
      ViewManager::ViewerList const views = m.findViews(r.type, sim0);
      ASSERT_EQ(views.size(), 1) << r.action;
      auto view = views.first().staticCast<MessageDataViewer>();
      ASSERT_TRUE(view->messageWidget()) << r.action;
      EXPECT_EQ(view->messageWidget()->windowTitle(), r.title);
      ASSERT_TRUE(view->window()) << r.action;
      EXPECT_GE(view->window()->width(), 640) << r.action;
      EXPECT_GE(view->window()->height(), 640) << r.action;
      if (r.type == DeviceDataView) deviceView = view;
    }
    auto* w = qobject_cast<ZvDeviceMessageDataViewerWidget*>(deviceView->messageWidget());
    ASSERT_TRUE(w);
    // The actions open the views of every device: sim:0's device view, maximized in the
    // view area, comes to the front.
    QMdiSubWindow* sub = deviceView->window();
    ASSERT_TRUE(sub && sub->mdiArea());
    sub->mdiArea()->setActiveSubWindow(sub);
    sub->showMaximized();
    ZvMessageTableWidget& received = *w->receivedPane()->table();
    size_t const before = received.numberOfEntries();
    // The device-id request typed as a whole message, then "Send" clicked.
    QLineEdit* whole = w->composer()->findChild<QLineEdit*>(QStringLiteral("completeMessageLineEdit"));
    QPushButton* sendButton = w->composer()->findChild<QPushButton*>(QStringLiteral("sendPushButton"));
    ASSERT_TRUE(whole && sendButton);
    whole->setFocus();
    whole->selectAll();
    QTest::keyClick(whole, Qt::Key_Delete);
    QTest::keyClicks(whole, "FA FF 00 00 01");
    QTest::keyClick(whole, Qt::Key_Return);
    EXPECT_EQ(whole->text(), "FA FF 00 00 01");
    QTest::mouseClick(sendButton, Qt::LeftButton);
    ASSERT_TRUE(briotestWait([&] { return listsMid(received, "DeviceId"); }, kArrivalMs));
    // Listed and decoded: the row's data names the device's number and product code.
    QString const decoded = cell(received, 0, ZvMessageTableModel::DataColumn);
    EXPECT_TRUE(decoded.contains("0000000002680001") && decoded.contains("KTa-300-A2G4")) << decoded.toStdString();
    EXPECT_GT(received.numberOfEntries(), before);
    viewsDrain();
    expectLabelShows(w->receivedPane()->countLabel(), QString("%1 messages").arg(received.numberOfEntries()));
    window.grab().save(QDir::temp().filePath("terminal_program_views.png"));
    deviceView.clear();
    window.close();
  }
  ZvSimulator_reset();
}

// Through the program, twice in a row with the same settings: the interface terminals'
// "Data packets" panes fill with the live packets, the pane's button pauses one (packets
// go on arriving, none is listed), a limit typed into the menu's spin box takes effect,
// and the next program's panes start with that limit, running.
TEST(TerminalViewsProgramTest, PanesOfTheProgramFillPauseAndKeepTheirLimitsAcrossRestarts) {
  QSettings settings;
  settings.clear();
  settings.setValue("UpdateCheck/Interval", 0);
  settings.setValue("advanced/brioDataViewEnabled", true);
  ASSERT_NO_FATAL_FAILURE(useProgramWorld());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first program" : "restarted program");
    Orbiscope window;
    window.resize(1500, 950);
    window.show();
    QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
    window.doScanAllPorts();
    ASSERT_TRUE(finished.wait(kArrivalMs));
    QAction* action = window.findChild<QAction*>(QStringLiteral("actionBrioDataView"));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(briotestWait([&] { return action->isEnabled(); }, kArrivalMs));
    action->trigger();
    // The action opens the view of every device; each has its "Data packets" pane.
    std::vector<ZvMessageViewerWidget*> panes;
    ZvMessageViewerWidget* sim0 = nullptr;
    BrioDevice* sim0Device = nullptr;
    for (auto const& entry : window.viewManager()->findViews(BrioDataView))
      for (auto const& view : entry.second) {
        auto* w = qobject_cast<ZvBRIOMessageDataViewerWidget*>(view.staticCast<MessageDataViewer>()->messageWidget());
        ASSERT_TRUE(w);
        panes.push_back(w->dataPane());
        if (entry.first == briotestId(kSim0)) {
          sim0 = w->dataPane();
          sim0Device = w->device();
        }
      }
    ASSERT_TRUE(sim0 && sim0Device);
    ZvMessageTableWidget& table = *sim0->table();
    size_t const limit = run == 0 ? 10000 : 50;
    for (ZvMessageViewerWidget* pane : panes) EXPECT_EQ(pane->table()->maxNumberOfRows(), limit);
    EXPECT_FALSE(table.isPaused());
    ASSERT_TRUE(briotestWait([&] { return table.numberOfEntries() >= 60; }, kArrivalMs));
    if (run == 0) {
      for (ZvMessageViewerWidget* pane : panes) {
        QSpinBox* box = pane->table()->maxNumberOfRowsAction()->spinBox();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, "50");
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(pane->table()->maxNumberOfRows(), 50u);
      }
      QTest::mouseClick(sim0->pauseResumeButton(), Qt::LeftButton);
      ASSERT_TRUE(table.isPaused());
      viewsDrain();
      size_t const listed = table.numberOfEntries();
      int packets = 0;
      QObject counter;
      QObject::connect(sim0Device, &BrioCallback::postProcessed, &counter, [&packets](ZvDataPacket const&) { ++packets; });
      ASSERT_TRUE(briotestWait([&] { return packets >= 40; }, kArrivalMs));
      viewsDrain();
      EXPECT_EQ(table.numberOfEntries(), listed);
    }
    EXPECT_EQ(table.numberOfRows(), 50u);
    EXPECT_EQ(sim0->bufferedLabel()->text(), "50 / 50 buffered");
    window.close();
  }
  ZvSimulator_reset();
}

}  // namespace
