// Synchronisation names, the options model and the satellite-receiver clock rules.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QSignalSpy>

#include <random>

#include "gpsclocksync.h"
#include "syncnamedatabase.h"
#include "syncoptionsmodel.h"
#include "zvtypes/zvdeviceid.h"

namespace {

// Tests the lookup of display texts for sync numbers, the list model that holds the sync settings,
// and the check and correction of the receiver clock entries. The tests build their inputs with
// setting and list, so a row number in an expectation is the position in the braces. Two tests run
// seeded random input: one compares the model with a plain vector after each edit, the other
// compares corrected lists with the entries that had to survive. The tests of names and model call
// app() first, so that a Qt application object exists before they use the classes.
QCoreApplication& app() {
  // Qt keeps a reference to argc and expects argv to stay valid as long as the application object
  // lives, so all three are static.
  static int argc = 1;
  static char name[] = "settings_sync_test";
  static char* argv[] = {name, nullptr};
  // Qt allows one application object per process, so an existing one is reused. One created here
  // is never deleted and lasts until the process ends.
  static QCoreApplication* instance = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                   : new QCoreApplication(argc, argv);
  return *instance;
}

ZvSyncSetting setting(ZvSyncLine line, ZvSyncFunction function, ZvSyncPolarity polarity = 1, uint16_t period = 0,
                      uint32_t width = 1000, uint16_t skip = 0, int32_t offset = 0) {
  ZvSyncSetting s;
  s.line = line;
  s.function = function;
  s.polarity = polarity;
  s.clockPeriod = period;
  s.pulseWidth = width;
  s.skipFactor = skip;
  s.offset = offset;
  return s;
}

ZvSyncSettingArray list(std::initializer_list<ZvSyncSetting> items) {
  ZvSyncSettingArray a;
  for (const ZvSyncSetting& s : items) ZvArray_append(&a, &s);
  return a;
}

TEST(SyncNamesTest, TextsAndUnknownValues) {
  app();
  SyncNameDatabase names;
  EXPECT_EQ(names.functionName(0), QStringLiteral("Start Recording (In)"));
  EXPECT_EQ(names.functionName(10), QStringLiteral("Pulse With Modulation (Out)"));
  EXPECT_EQ(names.functionName(14), QStringLiteral("1PPS Time-pulse"));
  EXPECT_EQ(names.functionName(16), QStringLiteral("None"));
  EXPECT_EQ(names.lineName(2), QStringLiteral("Bidirectional 1 <- In"));
  EXPECT_EQ(names.lineName(13), QStringLiteral("None"));
  EXPECT_EQ(names.polarityName(3), QStringLiteral("Falling & Rising Edge"));
  // 15 and 17 lie on either side of the valid 16, so the numbering has a gap and a plain upper
  // bound would not do.
  for (int v : {15, 17, -1, 1000}) EXPECT_EQ(names.functionName(v), QStringLiteral("Unknown")) << v;
  for (int v : {6, 14, -3}) EXPECT_EQ(names.lineName(v), QStringLiteral("Unknown")) << v;
  for (int v : {0, 4}) EXPECT_EQ(names.polarityName(v), QStringLiteral("Unknown")) << v;
}

TEST(SyncModelTest, RowsDuplicatesAndTheFallback) {
  app();
  SyncOptionsModel model;
  // Listens to the model's signals and checks its consistency as rows change; in Fatal mode a
  // violation aborts the whole test program.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Rows 0 and 1 are the duplicate pair, rows 2 and 3 are equal but hold function 16, and row 4
  // has a line and a function without a name.
  model.setSyncSettings(list({setting(0, 0), setting(0, 0), setting(3, 16), setting(3, 16), setting(6, 15)}));
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("In 1: Start Recording (In)"));
  EXPECT_EQ(model.index(4).data().toString(), QStringLiteral("Unknown: Unknown"));
  const auto colour = [&](int row) { return model.index(row).data(Qt::ForegroundRole).value<QBrush>().color(); };
  EXPECT_EQ(colour(0), QColor(Qt::red));
  EXPECT_EQ(colour(1), QColor(Qt::red));
  EXPECT_EQ(colour(2), QColor(Qt::black));  // function 16 never duplicates
  EXPECT_TRUE(model.isDuplicate(model.index(1)));
  EXPECT_FALSE(model.isDuplicate(model.index(3)));
  EXPECT_FALSE(model.isDuplicate(QModelIndex()));
  EXPECT_EQ(model.index(2).data(Qt::UserRole).toInt(), 2);
  // Inserting: at the end appends the default; past the end or two rows are refused.
  EXPECT_FALSE(model.insertRows(6, 1));
  EXPECT_FALSE(model.insertRows(0, 2));
  ASSERT_TRUE(model.insertRows(5, 1));
  // Refers into the model's own array, so it must not be read after the removals below.
  const ZvSyncSetting& added = model.syncSettings()[5];
  EXPECT_EQ(added.line, 0);
  EXPECT_EQ(added.function, 16);
  EXPECT_EQ(added.polarity, 1);
  EXPECT_EQ(added.pulseWidth, 1000u);
  // Removing past the end is refused; the rows that exist go.
  EXPECT_FALSE(model.removeRows(5, 2));
  EXPECT_FALSE(model.removeRows(6, 1));
  EXPECT_FALSE(model.removeRows(0, 0));
  ASSERT_TRUE(model.removeRows(0, 6));
  EXPECT_EQ(model.rowCount(), 0);
  // The shared fallback is handed out fresh after a write through it.
  ZvSyncSetting& fallback = model.getSettings(QModelIndex());
  EXPECT_EQ(fallback.line, 13);
  fallback.function = 3;
  fallback.line = 0;
  // The model is empty here, so index(0) is invalid and leads to the fallback again.
  const ZvSyncSetting& again = model.getSettings(model.index(0));
  EXPECT_EQ(again.line, 13);
  EXPECT_EQ(again.function, 16);
  EXPECT_EQ(again.pulseWidth, 1000u);
  // An empty model's views hear nothing; a changed count is one reset.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  model.updateViews();
  EXPECT_EQ(changed.count(), 0);
  model.setSyncSettings(list({setting(9, 1)}));
  EXPECT_EQ(reset.count(), 1);
  // One row replaces one row, so no reset is sent. The single dataChanged counted below comes from
  // updateViews, which shows that this call does not announce the new content by itself.
  model.setSyncSettings(list({setting(10, 2)}));
  EXPECT_EQ(reset.count(), 1);
  model.updateViews();
  EXPECT_EQ(changed.count(), 1);
}

TEST(SyncModelTest, RandomEditsKeepTheModelConsistent) {
  app();
  SyncOptionsModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The fixed seed repeats the same numbers on each run, so a failing step can be reproduced.
  std::mt19937 rng(17);
  std::vector<ZvSyncSetting> shadow;
  for (int step = 0; step < 2000; ++step) {
    const int n = static_cast<int>(shadow.size());
    switch (rng() % 4) {
      case 0: {
        // Picks 0 to n + 1: n appends, and n + 1 is the one position that must be refused.
        const int row = static_cast<int>(rng() % static_cast<unsigned>(n + 2));
        const bool ok = model.insertRows(row, 1);
        EXPECT_EQ(ok, row <= n);
        if (ok) shadow.insert(shadow.begin() + row, SyncOptionsModel::defaultSetting());
        break;
      }
      case 1: {
        // A count of 0 to 2 covers the empty removal and ranges that run over the end: with n = 3,
        // row 2 and count 2 must be refused.
        const int row = static_cast<int>(rng() % static_cast<unsigned>(n + 2)), count = static_cast<int>(rng() % 3);
        const bool ok = model.removeRows(row, count);
        EXPECT_EQ(ok, row < n && count > 0 && row + count <= n);
        if (ok) shadow.erase(shadow.begin() + row, shadow.begin() + row + count);
        break;
      }
      case 2: {
        ZvSyncSettingArray a;
        shadow.clear();
        for (unsigned i = rng() % 6; i > 0; --i) {
          // Lines up to 14 and functions up to 17 include numbers without a name, which the model
          // must hold all the same.
          const ZvSyncSetting s = setting(static_cast<int>(rng() % 15), static_cast<int>(rng() % 18));
          ZvArray_append(&a, &s);
          shadow.push_back(s);
        }
        model.setSyncSettings(a);
        break;
      }
      default:
        // An empty list has no row to pick, and the modulo below would divide by zero.
        if (n) {
          const int row = static_cast<int>(rng() % static_cast<unsigned>(n));
          // The write goes through a reference, past the model's signals; the updateViews call
          // below is what tells the views.
          model.getSettings(model.index(row)).line = 4;
          shadow[static_cast<size_t>(row)].line = 4;
        }
        model.updateViews();
        break;
    }
    ASSERT_EQ(model.rowCount(), static_cast<int>(shadow.size()));
    for (int i = 0; i < model.rowCount(); ++i) ASSERT_EQ(model.syncSettings()[static_cast<ZvSize>(i)].line, shadow[static_cast<size_t>(i)].line);
  }
}

// The device classes of the clock rules.
const ZvDeviceId kReceiver = ZvDeviceId_make(0x02880002);  // neither KTa X nor KtaQ
const ZvDeviceId kKtaX = ZvDeviceId_make(0x06880001);      // KTa X with a receiver
const ZvDeviceId kKtaQ = ZvDeviceId_make(0x027C0001);      // KtaQ with a receiver
// The correction gives this class a single clock entry with period 1000 and no 1PPS entry.
const ZvDeviceId kZuva5 = ZvDeviceId_make(0x03880001);

TEST(GpsClockSyncTest, ChecksOverListsAndDeviceClasses) {
  ASSERT_TRUE(ZvDeviceId_isKtaX(&kKtaX) && ZvDeviceId_isGnss(&kKtaX));
  ASSERT_TRUE(ZvDeviceId_isKtaQ(&kKtaQ) && ZvDeviceId_isGnss(&kKtaQ) && !ZvDeviceId_isKtaX(&kKtaQ));
  ASSERT_TRUE(ZvDeviceId_isKtZuva5(&kZuva5));
  // The two differ in the line alone: 8 for KTa X, 1 for KtaQ. The width of 50000 matters, since
  // the table has a 1PPS entry of width 1000 refused.
  const ZvSyncSetting ppsX = setting(8, 14, 1, 0, 50000), ppsQ = setting(1, 14, 1, 0, 50000);
  const struct {
    const char* what;
    ZvSyncSettingArray settings;
    ZvDeviceId id;
    bool ok;
  } rows[] = {
      {"empty", ZvSyncSettingArray(), kKtaX, false},
      {"receiver never passes phase 2", list({setting(5, 9, 1, 250)}), kReceiver, false},
      {"X: line 5 at 1000 and 1PPS", list({ppsX, setting(5, 9, 1, 1000)}), kKtaX, true},
      {"X: line 5 at 250", list({ppsX, setting(5, 9, 1, 250)}), kKtaX, false},
      {"X: line 0 at 500, any polarity", list({ppsX, setting(0, 9, 2, 500)}), kKtaX, true},
      {"X: line 0 at 0", list({ppsX, setting(0, 9, 1, 0)}), kKtaX, false},
      {"X: two clock entries", list({ppsX, setting(5, 9, 1, 1000), setting(5, 9, 1, 1000)}), kKtaX, false},
      {"X: two 1PPS entries", list({ppsX, ppsX, setting(5, 9, 1, 1000)}), kKtaX, false},
      {"X: 1PPS of another width", list({setting(8, 14, 1, 0, 1000), setting(5, 9, 1, 1000)}), kKtaX, false},
      {"X: other functions do not count", list({setting(0, 0), ppsX, setting(5, 9, 1, 1000), setting(9, 4)}), kKtaX,
       true},
      {"Q: line 0 and line 1", list({setting(0, 14, 1, 0, 50000), setting(0, 9, 1, 1000)}), kKtaQ, true},
      {"Q: line 1 at 250", list({ppsQ, setting(1, 9, 1, 250)}), kKtaQ, false},
      {"Q: 1PPS on line 8", list({ppsX, setting(1, 9, 1, 1000)}), kKtaQ, false},
  };
  for (const auto& r : rows) EXPECT_EQ(isGpsClockSyncEnabledCorrectly(r.settings, r.id), r.ok) << r.what;
}

TEST(GpsClockSyncTest, CorrectedListsAreThePartsOwn) {
  ZvSyncSettingArray x;
  setGpsClockSync(x, kKtaX);
  ASSERT_EQ(x.count(), 2u);
  EXPECT_EQ(x[0].function, 14);
  EXPECT_EQ(x[0].line, 8);
  EXPECT_EQ(x[0].pulseWidth, 50000u);
  EXPECT_EQ(x[1].function, 9);
  EXPECT_EQ(x[1].line, 5);
  EXPECT_EQ(x[1].clockPeriod, 1000);
  EXPECT_EQ(x[1].pulseWidth, 1000u);
  EXPECT_TRUE(isGpsClockSyncEnabledCorrectly(x, kKtaX));
  // The old function 9 entry is dropped and function 2 moves behind the two new entries, hence a
  // count of 3.
  ZvSyncSettingArray q = list({setting(3, 9), setting(0, 2)});
  setGpsClockSync(q, kKtaQ);
  ASSERT_EQ(q.count(), 3u);
  EXPECT_EQ(q[0].line, 1);
  EXPECT_EQ(q[1].line, 1);
  EXPECT_EQ(q[2].function, 2);
  EXPECT_TRUE(isGpsClockSyncEnabledCorrectly(q, kKtaQ));
  // The old clock entry with period 17 is replaced by one with 250 at the front. No 1PPS entry is
  // added for this class, and the result still fails the check.
  ZvSyncSettingArray r = list({setting(9, 5), setting(5, 9, 1, 17)});
  setGpsClockSync(r, kReceiver);
  ASSERT_EQ(r.count(), 2u);
  EXPECT_EQ(r[0].function, 9);
  EXPECT_EQ(r[0].clockPeriod, 250);
  EXPECT_EQ(r[1].function, 5);
  EXPECT_FALSE(isGpsClockSyncEnabledCorrectly(r, kReceiver));
  ZvSyncSettingArray z;
  setGpsClockSync(z, kZuva5);
  ASSERT_EQ(z.count(), 1u);
  EXPECT_EQ(z[0].clockPeriod, 1000);
}

TEST(GpsClockSyncTest, CorrectionPassesWithoutOld1PpsAndKeepsTheRest) {
  std::mt19937 rng(5);
  for (int n = 0; n < 10000; ++n) {
    // Both classes receive two new entries, which the fixed + 2 below relies on.
    const ZvDeviceId& id = (n % 2) ? kKtaX : kKtaQ;
    ZvSyncSettingArray a;
    bool hasPps = false;
    std::vector<std::pair<int, int>> others;
    for (unsigned k = rng() % 6; k > 0; --k) {
      const ZvSyncSetting s = setting(static_cast<int>(rng() % 14), static_cast<int>(rng() % 17),
                                      static_cast<int>(rng() % 4), static_cast<uint16_t>(rng() % 1200));
      ZvArray_append(&a, &s);
      hasPps = hasPps || s.function == 14;
      // Function 9 entries are replaced by the correction; the others, old 1PPS entries included,
      // must survive in their order.
      if (s.function != 9) others.emplace_back(s.line, s.function);
    }
    setGpsClockSync(a, id);
    // An old 1PPS entry stays in the list beside the new one, and the check refuses two of them,
    // so a pass is expected just for lists that had none.
    if (!hasPps) {
      EXPECT_TRUE(isGpsClockSyncEnabledCorrectly(a, id)) << n;
    }
    // Four entries with one of function 9 leave three others and give a count of 5. The assertion
    // ends the test on a mismatch, before the loop could index past the end.
    ASSERT_EQ(a.count(), others.size() + 2);
    for (size_t i = 0; i < others.size(); ++i) {
      EXPECT_EQ(a[i + 2].line, others[i].first);
      EXPECT_EQ(a[i + 2].function, others[i].second);
    }
  }
}

}  // namespace
