// The record exchange of the settings page base, read from the simulator's call log:
// the read request, the block sequence of four- and five-page records, the closing
// message by device kind, refusals and replies the base must not load.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>

#include <cstring>
#include <vector>

#include "ktsettingsdialog.h"
#include "ktsettingsoptionspage.h"
#include "record_test_helpers.h"
#include "settings_test_helpers.h"
#include "spexmanager.h"

namespace {

using RecordPage = RecordWriter;

// A four-page record on sim:0 and a world device with a KTb id on sim:9.
class RecordTransferTest : public SettingsFixture {
 protected:
  // The third device is a copy of the second, so it differs only in port, id and gnss. It is
  // appended after the four-page setting on the first entry, which therefore does not reach the
  // copy.
  void adjustWorld(ZvSimWorld& w) override {
    w.devices[0].spexPages = 4;
    ZvSimDeviceConfig ktb = w.devices[1];
    // Clearing the whole copied port name first means the bounded copy below leaves a terminating
    // zero whatever the old name held.
    std::memset(ktb.port, 0, sizeof ktb.port);
    std::strncpy(ktb.port, "sim:9", sizeof ktb.port - 1);
    ktb.id = ZvDeviceId_make(kKtb);
    ktb.gnss = 0;
    w.devices[w.deviceCount++] = ktb;
  }
  static constexpr uint64_t kKtb = 0x01100008;
};

TEST_F(RecordTransferTest, ReadRequestBlockSequenceAndClosingMessageByKind) {
  // Expected 0x96 traffic per row: sim:0 gets 4 * 4 = 16 blocks plus the closing message, sim:1
  // gets 20 plus one, and sim:9 gets 20 with nothing after them.
  const struct {
    const char* port;
    uint64_t number;
    int pages;
    bool closing;
  } rows[] = {{"sim:0", kSim0, 4, true}, {"sim:1", kSim1, 5, true}, {"sim:9", kKtb, 5, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.port);
    BrioDevice& d = device(r.port, r.number);
    ZvDeviceId id = d.deviceId();
    // Ties the table to the device kind: the closing flag must hold exactly for ids that count as
    // Kta or Ktan.
    ASSERT_EQ(ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id), r.closing);
    RecordPage page(d);
    ZvSimulator_clearCallLog();
    page.loadSettings();
    ASSERT_NE(page.spex(), nullptr);
    const QString port = QLatin1String(r.port);
    // Comparing the whole filtered list proves a single read request, not merely that one was
    // sent. The anchored port keeps other devices' lines out.
    EXPECT_EQ(simulatorCallLog().filter(QRegularExpression(QStringLiteral("^%1 received 0x90").arg(port))),
              QStringList{port + QStringLiteral(" received 0x90 data 00 FF")});
    EXPECT_EQ(page.spex()->hasPage5(), r.pages == 5);
    const std::vector<unsigned char> written = page.encrypted();
    // Measuring has to start before the log is cleared; otherwise this call's own line could pass
    // for the restore that store() must perform.
    ASSERT_TRUE(d.gotoMeasurement());
    ZvSimulator_clearCallLog();
    ASSERT_TRUE(page.store()) << boxTexts().join(QLatin1Char('\n')).toStdString();
    // Page by page, four blocks each, in order; then the closing marker where it belongs.
    QStringList expected;
    for (int p = 0; p < r.pages; ++p)
      for (int b = 0; b < 4; ++b)
        expected << QStringLiteral("%1 received 0x96 data 00 %2 %3")
                        .arg(port)
                        .arg(p, 2, 16, QLatin1Char('0'))
                        .arg(b, 2, 16, QLatin1Char('0'));
    if (r.closing) expected << port + QStringLiteral(" received 0x96 data FF");
    const QStringList log = simulatorCallLog();
    // List equality covers order, count and content at once, so a repeated, missing or late block
    // fails here.
    EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^%1 received 0x96").arg(port))), expected);
    // Measurement paused around the blocks and restored after them.
    const auto lines = [&log](const QString& prefix) {
      // The -1 entry keeps front() and back() valid when nothing matches.
      std::vector<int> at;
      for (int i = 0; i < log.size(); ++i)
        if (log[i].startsWith(prefix)) at.push_back(i);
      return at.empty() ? std::vector<int>{-1} : at;
    };
    const int first = lines(port + QStringLiteral(" received 0x96")).front();
    const int last = lines(port + QStringLiteral(" received 0x96")).back();
    const int pause = lines(QStringLiteral("ZvDevice_gotoConfig ")).front();
    const int restore = lines(QStringLiteral("ZvDevice_gotoMeasurement ")).back();
    // Needed beside the next check, because a missing pause gives -1 and would still count as
    // earlier than the first block.
    EXPECT_GE(pause, 0) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(pause, first);
    EXPECT_GT(restore, last);
    EXPECT_TRUE(d.isMeasuring());
    // Read back over 0x90: byte for byte what was written, and the same fields.
    RecordPage again(d);
    again.loadSettings();
    ASSERT_NE(again.spex(), nullptr);
    EXPECT_EQ(again.encrypted(), written);
    EXPECT_EQ(again.spex()->deviceId(), page.spex()->deviceId());
    EXPECT_EQ(again.spex()->ktsVersion(), page.spex()->ktsVersion());
  }
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
}

using RecordRefusalTest = SettingsFixture;

TEST_F(RecordRefusalTest, ForeignRecordUnknownVersionAndRefusedBlock) {
  BrioDevice& d = device("sim:1", kSim1);
  RecordPage page(d);
  page.loadSettings();
  ASSERT_NE(page.spex(), nullptr);
  // Another device's record: refused before any block.
  page.spex()->spex()->setDeviceId(static_cast<uint32_t>(kSim0));
  // The spy stays attached through both failed stores, so the zero count further down covers each
  // of them.
  QSignalSpy saved(&page, &KtSettingsOptionsPage::configurationSaved);
  ZvSimulator_clearCallLog();
  EXPECT_FALSE(page.store());
  EXPECT_TRUE(simulatorCallLog().filter(QStringLiteral("received 0x96")).isEmpty());
  EXPECT_EQ(boxTexts().last(), QStringLiteral("Write Settings: Settings NOT successfully written.\nIncorrect deviceId"));
  // With the right id back in place, the next failure can only come from the refused block, not
  // from the id check.
  page.spex()->spex()->setDeviceId(static_cast<uint32_t>(kSim1));
  // Block 5 refused: no later block and no closing message.
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_NTH, 5, 0x96};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &refuse));
  ZvSimulator_clearCallLog();
  EXPECT_FALSE(page.store());
  EXPECT_EQ(simulatorCallLog().filter(QStringLiteral("sim:1 received 0x96")).size(), 5);
  EXPECT_EQ(saved.count(), 0);
  EXPECT_EQ(boxTexts().last(), QStringLiteral("Write Settings: Settings NOT successfully written"));
  // The device now holds a record of version byte 7: the page keeps its own.
  std::vector<unsigned char> seven = page.encrypted();
  SpexManager plain;
  ASSERT_TRUE(plain.initializeFromBuffer(seven.data(), static_cast<int>(seven.size()), true));
  // XOR with (old ^ 7) turns the version byte into 7 without undoing the encryption, provided that
  // is an XOR mask k: (v ^ k) ^ (v ^ 7) = 7 ^ k. For an old value of 5 the factor is 2, and 5 ^ 2
  // = 7.
  seven[29] ^= static_cast<unsigned char>((plain.spex()->ktsVersion() >> 8) ^ 7);
  SpexManager check;
  // Shows that the changed buffer is refused by itself, so the failed load below is due to the
  // record and not to the transfer.
  EXPECT_FALSE(check.initializeFromBuffer(seven.data(), static_cast<int>(seven.size()), true));
  // The blocks go straight to the device, since the page would send its own record. Each message
  // is 3 header bytes plus 66 of data, and four blocks fill a 264-byte page: page 1, block 2
  // starts at 264 + 132 = 396, and the last block ends at 1320.
  for (int p = 0; p < 5; ++p)
    for (int b = 0; b < 4; ++b) {
      ZvMessage block, reply;
      ZvMessage_constructSized(&block, 69);
      ZvMessage_setMessageId(&block, 0x96);
      ZvMessage_setDataByte(&block, 0, 0);
      ZvMessage_setDataByte(&block, 1, static_cast<uint8_t>(p));
      ZvMessage_setDataByte(&block, 2, static_cast<uint8_t>(b));
      ZvMessage_setDataBuffer(&block, 3, seven.data() + p * 264 + b * 66, 66);
      ASSERT_TRUE(d.sendCustomMessage(block, true, reply, 0));
    }
  // Pointer and bytes are both kept: the first shows that the manager was not replaced, the second
  // that its content was not altered in place.
  SpexManager* held = page.spex();
  const std::vector<unsigned char> kept = page.encrypted();
  page.loadSettings();
  EXPECT_EQ(page.spex(), held);
  EXPECT_EQ(page.encrypted(), kept);
  EXPECT_EQ(boxTexts().last(), QStringLiteral("Load Settings: Settings NOT successfully loaded."));
}

TEST_F(RecordRefusalTest, UnansweredReadWarnsOncePerPageOfTheDialog) {
  device("sim:0", kSim0);
  // The fault must be set before the dialog is built, because the pages already read their
  // settings during construction.
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 0, 0x90};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  auto* dialog = new KtSettingsDialog(*control, briotestId(kSim0));
  const QStringList warnings = boxTexts().filter(QStringLiteral("Load Settings: Settings NOT successfully loaded."));
  EXPECT_EQ(warnings.size(), dialog->pages().size());
  EXPECT_EQ(dialog->pages().size(), 5);
  // Unlike a failed reload, which keeps the earlier record, a failed first load leaves the page
  // without one.
  for (KtSettingsOptionsPage* page : dialog->pages()) EXPECT_EQ(page->spex(), nullptr) << page->name().toStdString();
  delete dialog;
}

// A page with inputs inside a group box and a plain container, and a locked section.
class ContainerPage : public RecordWriter {
 public:
  explicit ContainerPage(BrioDevice& d) : RecordWriter(d) {
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    grouped = new QCheckBox(group);
    grouped->setObjectName(QStringLiteral("groupedCheckBox"));
    auto* plain = new QWidget(this);
    plain->setObjectName(QStringLiteral("plainWidget"));
    contained = new QLineEdit(plain);
    contained->setObjectName(QStringLiteral("containedLineEdit"));
    direct = new QLineEdit(this);
    direct->setObjectName(QStringLiteral("directLineEdit"));
    // Comes last, once the inputs exist with their parents and names; an input added later would
    // not be seen by this call.
    connectChangedSignals(this);
  }
  // Sets only the flag; the widgets keep their state until setReadOnly() runs.
  void lock() { m_readOnlyLocked = true; }
  QCheckBox* grouped;
  QLineEdit* contained;
  QLineEdit* direct;
};

TEST_F(RecordRefusalTest, ContainersAreNotConnectedAndALockedPageStaysDisabled) {
  BrioDevice& d = device("sim:0", kSim0);
  ContainerPage page(d);
  page.grouped->setChecked(true);
  // The signal is emitted by hand because QLineEdit sends textEdited only for user input, not for
  // setText().
  emit page.contained->textEdited(QStringLiteral("1"));
  EXPECT_FALSE(page.haveChanges());  // inside a group box or a plain widget: not connected
  emit page.direct->textEdited(QStringLiteral("1"));
  EXPECT_TRUE(page.haveChanges());
  page.lock();
  page.setReadOnly(true);
  // Going read-only also drops the pending change made just above.
  EXPECT_FALSE(page.haveChanges());
  // Disabling reaches the nested inputs too, although their change signals are not connected.
  for (QWidget* w : {static_cast<QWidget*>(page.grouped), static_cast<QWidget*>(page.contained),
                     static_cast<QWidget*>(page.direct)})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  page.setReadOnly(false);  // locked: nothing changes
  EXPECT_FALSE(page.direct->isEnabled());
  EXPECT_FALSE(page.grouped->isEnabled());
}

}  // namespace
