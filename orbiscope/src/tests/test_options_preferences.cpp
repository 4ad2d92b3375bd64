// The preferences dialog over stub pages and over the real Graphs, BRIO Options and
// Logging pages, with the settings read back by Python's configparser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QTime>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdlib>
#include <memory>
#include <vector>

#include "filteroptionspage.h"
#include "ini_test_helpers.h"
#include "loggingoptionspage.h"
#include "orbifilteroptionscallback.h"
#include "plottingoptionspage.h"
#include "qtapp_environment.h"
#include "screen_capture_test_helpers.h"
#include "settingsdialog.h"
#include "userprompt_test_helpers.h"

namespace {

// QSettings files a key that has no slash under the General section of the INI file, so a reader
// from outside Qt has to ask for it with that prefix. The dot in SettingsDialog.lastpage does not
// make a group.
QString pythonValue(const QString& key) { return pythonIniValue("General/" + key); }

// A page without controls. It reports each apply() into a list shared with the other stubs, so one
// vector shows which pages were applied, how often and in what order. The list belongs to the
// caller and must outlive the page.
class StubPage : public AbstractOptionsPage {
 public:
  StubPage(const QString& category, const QString& name, std::vector<QString>* applied)
      : m_category(category), m_name(name), m_applied(applied) {}
  QString name() const override { return m_name; }
  QString trName() const override { return m_name; }
  QString category() const override { return m_category; }
  QString trCategory() const override { return m_category; }
  void refreshUi() override { emit itemChanged(); }  // a change while loading
  void apply() override { m_applied->push_back(m_category + "/" + m_name); }
  void change() { emit itemChanged(); }

 private:
  QString m_category, m_name;
  std::vector<QString>* m_applied;
};

// Every test gets a fresh fixture, so both vectors start empty. Dialogs are locals of the test
// body and go before the fixture does, which keeps the pointer to applied valid inside the pages.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { QSettings().clear(); }
  // Stub pages named like the real ones, plus those given.
  std::unique_ptr<SettingsDialog> dialog(std::vector<StubPage*> extra = {}) {
    QList<AbstractOptionsPage*> pages;
    // The order fixes the indexes the tests use: stubs[0] is Graphs, 1 Miscellaneous, 2 BRIO
    // Options and 3 the General page of Logging. The comma expression creates the stub, then hands
    // the stored pointer to the list.
    for (const char* n : {"Graphs", "Miscellaneous", "BRIO Options"})
      pages << (stubs.emplace_back(new StubPage("Orbiscope", n, &applied)), stubs.back());
    pages << (stubs.emplace_back(new StubPage("Logging", "General", &applied)), stubs.back());
    // Extra pages come last and are not entered in stubs, so the indexes stay the same with or
    // without them.
    for (StubPage* p : extra) pages << p;
    return std::make_unique<SettingsDialog>(pages);
  }
  // Gives the text of the selected tree row, which may be a category as well as a page, or an
  // empty string when no row is selected.
  static QString current(const SettingsDialog& d) {
    QTreeWidgetItem* item = d.ui().pageTreeWidget->currentItem();
    return item ? item->text(0) : QString();
  }
  static QPushButton* ok(const SettingsDialog& d) { return d.ui().theDialogButtonBox->button(QDialogButtonBox::Ok); }
  // The fallback text tells a key that was never written from one stored with an empty value.
  static QString lastPage() { return QSettings().value("SettingsDialog.lastpage", "<absent>").toString(); }

  std::vector<QString> applied;
  // Plain pointers without ownership: the dialog deletes its pages. Clear this before building
  // another dialog in the same test, or the indexes still lead to the deleted stubs of the
  // previous one.
  std::vector<StubPage*> stubs;
};

TEST_F(PreferencesTest, PagesTreeAndRememberedPage) {
  {
    auto d = dialog();
    // With nothing stored the dialog starts on Miscellaneous, although Graphs is the first page.
    EXPECT_EQ(current(*d), "Miscellaneous");
    EXPECT_EQ(d->ui().theStackedWidget->currentWidget(), stubs[1]);
    // Four pages but two top rows, because pages with the same category share one.
    ASSERT_EQ(d->ui().pageTreeWidget->topLevelItemCount(), 2);
    EXPECT_EQ(d->ui().pageTreeWidget->topLevelItem(0)->text(0), "Orbiscope");
    EXPECT_EQ(d->ui().pageTreeWidget->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(d->ui().pageTreeWidget->topLevelItem(1)->text(0), "Logging");
    EXPECT_EQ(d->windowTitle(), "Preferences");
    // value() returns a default-built PageInfo if the row holds some other type, so the field
    // checks below also prove the type of the stored data.
    const PageInfo info = d->ui().pageTreeWidget->topLevelItem(0)->child(2)->data(0, Qt::UserRole).value<PageInfo>();
    EXPECT_EQ(info.name, "BRIO Options");
    EXPECT_EQ(info.category, "Orbiscope");
    EXPECT_EQ(info.widget, stubs[2]);
    // The type must be known to Qt by its name too; a lookup by an unknown name gives 0, which no
    // registered type has.
    EXPECT_EQ(QMetaType::type("PageInfo"), qMetaTypeId<PageInfo>());
  }
  // Read after the block has destroyed the dialog. Neither OK nor Cancel was pressed, and the page
  // is remembered all the same.
  EXPECT_EQ(lastPage(), "Miscellaneous");
  struct Case {
    const char* stored;
    const char* current;
    int stackPage;
  };
  // Matching ignores case, so "graphs" finds Graphs. A category name selects the category row and
  // shows its first page, here stack index 3. A name that matches nothing falls back to the first
  // page, not to the Miscellaneous used when the key is missing.
  for (const Case& c : {Case{"graphs", "Graphs", 0}, Case{"Logging", "Logging", 3}, Case{"nothing like it", "Graphs", 0}}) {
    stubs.clear();
    // This must come before the dialog is built, since the dialog has already chosen its page when
    // the constructor returns.
    QSettings().setValue("SettingsDialog.lastpage", c.stored);
    auto d = dialog();
    EXPECT_EQ(current(*d), c.current) << c.stored;
    EXPECT_EQ(d->ui().theStackedWidget->currentWidget(), stubs[c.stackPage]) << c.stored;
  }
  // The requested page wins and is remembered.
  stubs.clear();
  {
    auto d = dialog();
    d->selectPage("BRIO Options");
    EXPECT_EQ(current(*d), "BRIO Options");
  }
  EXPECT_EQ(lastPage(), "BRIO Options");
  EXPECT_EQ(pythonValue("SettingsDialog.lastpage"), "BRIO Options");
  // Without pages nothing is stored.
  QSettings().setValue("SettingsDialog.lastpage", "General");
  { SettingsDialog empty({}); }
  EXPECT_EQ(lastPage(), "General");
}

TEST_F(PreferencesTest, OkAppliesEveryPageInOrder) {
  // Same category and name as the first stub. The dialog is expected to leave it out of the tree
  // and the stack but still to delete it.
  auto* duplicate = new StubPage("Orbiscope", "Graphs", &applied);
  // QPointer turns null when its object is deleted, which a plain pointer could not show.
  QPointer<StubPage> watched(duplicate);
  auto d = dialog({duplicate});
  EXPECT_EQ(d->ui().pageTreeWidget->topLevelItem(0)->childCount(), 3);
  EXPECT_EQ(d->ui().theStackedWidget->count(), 4);
  // Changes while loading left OK disabled; the first change after enables it.
  EXPECT_FALSE(ok(*d)->isEnabled());
  // The change comes from the Logging stub while Miscellaneous is the page on display, so a page
  // need not be visible to enable OK.
  stubs[3]->change();
  ASSERT_TRUE(ok(*d)->isEnabled());
  QTest::mouseClick(ok(*d), Qt::LeftButton);
  // One page changed, yet all four are applied, in the order they were handed in. The duplicate
  // adds no second Orbiscope/Graphs.
  EXPECT_EQ(applied, (std::vector<QString>{"Orbiscope/Graphs", "Orbiscope/Miscellaneous", "Orbiscope/BRIO Options",
                                           "Logging/General"}));
  EXPECT_FALSE(ok(*d)->isEnabled());
  EXPECT_EQ(d->result(), QDialog::Accepted);
  d.reset();
  EXPECT_TRUE(watched.isNull());

  // Cancel applies nothing but remembers the page.
  applied.clear();
  stubs.clear();
  d = dialog();
  // Asked for in lower case; the check at the end expects the page's own spelling, "General", in
  // the settings.
  d->selectPage("general");
  // Gives Cancel a pending change to throw away.
  stubs[0]->change();
  QTest::mouseClick(d->ui().theDialogButtonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  EXPECT_EQ(d->result(), QDialog::Rejected);
  d.reset();
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(lastPage(), "General");
}

// The plotting page: the INI file before, the controls, the INI file after OK.
TEST_F(PreferencesTest, PlottingPageTable) {
  // One row of the table: the settings written first, what the controls must then show, and the
  // keys to compare after apply(). Keys that after does not list are not checked.
  struct Case {
    QVariantMap before;
    QString orientation, temperature, playback;
    bool strobes;
    int minLive, maxLive, minFile, maxFile;
    QVariantMap after;
  };
  // Strings, because Python reads the file as text. With no settings at all, apply() still writes
  // every one of these keys.
  const QVariantMap defaultsAfter{{"graphStyle", "0"}, {"plotOrientationMode", "Euler"},
                                  {"plotTemperatureFormat", "Celsius"}, {"filePlayRealtime", "true"},
                                  {"filePlayAllData", "false"}, {"filePlayAllDataFast", "false"},
                                  {"minimumDisplayTimeLive", "500"}, {"maximumDisplayTimeLive", "10000"},
                                  {"minimumDisplayTimeFile", "500"}, {"maximumDisplayTimeFile", "10000"},
                                  {"autoFileTimeAdjust", "false"}};
  const QString realTime = "Real-Time", fast = "All Data (as fast as possible)";
  // A graphStyle of 256 ticks the strobes box and is kept; 1 or plain text leaves it unticked and
  // is stored as 0. Format names ignore case, and an unknown one such as "kelvin" ends as
  // Fahrenheit. A live minimum of 20000 over a maximum of 10000 is cut to 10000. A file minimum of
  // 5 rises to 10 and 5000000000 drops to 999999999, while the text "soon" gives 10, not the
  // default 500. When several playback flags are set, the All Data choice beats Real-Time.
  const std::vector<Case> cases = {
      {{}, "Euler Angles", "Celsius", realTime, false, 500, 10000, 500, 10000, defaultsAfter},
      {{{"plotOrientationMode", "quaternion"}, {"plotTemperatureFormat", "cElSiUs"}, {"graphStyle", 256}},
       "Quaternion", "Celsius", realTime, true, 500, 10000, 500, 10000,
       {{"plotOrientationMode", "Quaternion"}, {"graphStyle", "256"}}},
      {{{"graphStyle", 1}, {"plotTemperatureFormat", "kelvin"}}, "Euler Angles", "Fahrenheit", realTime, false, 500,
       10000, 500, 10000, {{"graphStyle", "0"}, {"plotTemperatureFormat", "Fahrenheit"}}},
      {{{"graphStyle", "strobes"}}, "Euler Angles", "Celsius", realTime, false, 500, 10000, 500, 10000,
       {{"graphStyle", "0"}}},
      {{{"minimumDisplayTimeLive", 20000}, {"maximumDisplayTimeLive", 10000}}, "Euler Angles", "Celsius", realTime,
       false, 10000, 10000, 500, 10000, {{"minimumDisplayTimeLive", "10000"}, {"maximumDisplayTimeLive", "10000"}}},
      {{{"minimumDisplayTimeFile", 5}, {"maximumDisplayTimeFile", "5000000000"}, {"minimumDisplayTimeLive", "soon"}},
       "Euler Angles", "Celsius", realTime, false, 10, 10000, 10, 999999999,
       {{"minimumDisplayTimeFile", "10"}, {"maximumDisplayTimeFile", "999999999"}, {"minimumDisplayTimeLive", "10"}}},
      {{{"filePlayRealtime", true}, {"filePlayAllDataFast", true}}, "Euler Angles", "Celsius", fast, false, 500,
       10000, 500, 10000, {{"filePlayRealtime", "false"}, {"filePlayAllDataFast", "true"}, {"filePlayAllData", "false"}}},
      {{{"autoFileTimeAdjust", true}, {"filePlayAllData", true}}, "Euler Angles", "Celsius",
       "All Data (update every 5 seconds until all data is processed)", false, 500, 10000, 500, 10000,
       {{"autoFileTimeAdjust", "true"}, {"filePlayRealtime", "false"}, {"filePlayAllData", "true"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // apply() of the previous row wrote a full set of keys, which would otherwise be read back as
    // input for this one.
    QSettings().clear();
    for (auto it = c.before.begin(); it != c.before.end(); ++it) QSettings().setValue(it.key(), it.value());
    // Built after the settings are in place: the controls are compared straight away, with no
    // dialog and no refreshUi() call here.
    PlottingOptionsPage page;
    const Ui_PlottingOptionsPage& ui = page.ui();
    // Returns the label of the first checked button, or an empty string if none is checked, so a
    // group without a choice fails the comparison.
    auto checked = [](std::initializer_list<QRadioButton*> group) {
      for (QRadioButton* b : group)
        if (b->isChecked()) return b->text();
      return QString();
    };
    EXPECT_EQ(checked({ui.eulerRadioButton, ui.quaternionRadioButton}), c.orientation);
    EXPECT_EQ(checked({ui.celsiusRadioButton, ui.fahrenheitRadioButton}), c.temperature);
    EXPECT_EQ(checked({ui.realTimeRadioButton, ui.allDataRadioButton, ui.allDataFastRadioButton}), c.playback);
    EXPECT_EQ(ui.strobesCheckBox->isChecked(), c.strobes);
    EXPECT_EQ(ui.minimumLiveSpinBox->value(), c.minLive);
    EXPECT_EQ(ui.maximumLiveSpinBox->value(), c.maxLive);
    EXPECT_EQ(ui.minimumFileSpinBox->value(), c.minFile);
    EXPECT_EQ(ui.maximumFileSpinBox->value(), c.maxFile);
    page.apply();
    for (auto it = c.after.begin(); it != c.after.end(); ++it)
      EXPECT_EQ(pythonValue(it.key()), it.value().toString()) << it.key().toStdString();
  }
  // A Default button enables OK only when it changes the value.
  QSettings().clear();
  QSettings().setValue("maximumDisplayTimeFile", 20000);
  // On the heap because the dialog deletes the pages it is given.
  auto* page = new PlottingOptionsPage;
  SettingsDialog d({page});
  // The live maximum has no stored value and already stands at 10000, so the button changes
  // nothing. The file maximum below goes from 20000 to 10000, and that counts as a change.
  QTest::mouseClick(page->ui().maximumLiveDefaultButton, Qt::LeftButton);
  EXPECT_FALSE(ok(d)->isEnabled());
  QTest::mouseClick(page->ui().maximumFileDefaultButton, Qt::LeftButton);
  EXPECT_EQ(page->ui().maximumFileSpinBox->value(), 10000);
  EXPECT_TRUE(ok(d)->isEnabled());
}

class CountingCallback : public FilterOptionsPageCallback {
 public:
  void filterOptionsChanged() override {
    ++calls;
    // Reads the settings during the call itself, which shows whether the new path was written
    // before the callback ran.
    storedAtCall = QSettings().value("altFilterProfileFile", "<absent>").toString();
  }
  int calls = 0;
  QString storedAtCall;
};

TEST_F(PreferencesTest, FilterPageStoresChangedPathsOnly) {
  ScriptedUserPrompt prompt;
  CountingCallback callback;
  QSettings().setValue("altFilterProfileFile", "/profiles/alt.zvb");
  // Builds a fresh dialog with a filter page and a stub beside it. The two page pointers are valid
  // as long as the returned dialog lives, so each block below keeps all three together.
  auto open = [&] {
    auto* filter = new FilterOptionsPage(&callback);
    auto* other = new StubPage("Orbiscope", "Graphs", &applied);
    auto d = std::make_unique<SettingsDialog>(QList<AbstractOptionsPage*>{other, filter});
    return std::make_tuple(std::move(d), filter, other);
  };
  {
    auto [d, filter, other] = open();
    EXPECT_EQ(filter->ui().filePathLineEdit->text(), "/profiles/alt.zvb");
    EXPECT_EQ(filter->ui().browseButton->toolTip(), "Select Altermative File");
    // The stub enables OK, so the filter page is applied with its path untouched and must not
    // report a change.
    other->change();
    QTest::mouseClick(ok(*d), Qt::LeftButton);
    EXPECT_EQ(callback.calls, 0);
  }
  {
    // Typed back to the stored path: nothing.
    auto [d, filter, other] = open();
    // Two edits that cancel out. OK is enabled by the edits themselves, while apply() goes by the
    // difference from the stored path.
    filter->ui().filePathLineEdit->setText("/profiles/other.zvb");
    filter->ui().filePathLineEdit->setText("/profiles/alt.zvb");
    EXPECT_TRUE(ok(*d)->isEnabled());
    QTest::mouseClick(ok(*d), Qt::LeftButton);
    EXPECT_EQ(callback.calls, 0);
  }
  {
    // A chosen file, then Cancel: nothing stored.
    auto [d, filter, other] = open();
    // Queued before the click, because the chooser takes its answer from here while the click is
    // being handled.
    prompt.fileAnswers << "/elsewhere/new.zvb";
    QTest::mouseClick(filter->ui().browseButton, Qt::LeftButton);
    EXPECT_EQ(filter->ui().filePathLineEdit->text(), "/elsewhere/new.zvb");
    ASSERT_EQ(prompt.calls().back().kind, "openFile");
    EXPECT_EQ(prompt.calls().back().title, "Select Alternative Filter Profile File");
    QTest::mouseClick(d->ui().theDialogButtonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(callback.calls, 0);
    EXPECT_EQ(pythonValue("altFilterProfileFile"), "/profiles/alt.zvb");
  }
  {
    // A cancelled chooser leaves the path; clearing stores "" and calls back once.
    auto [d, filter, other] = open();
    // The one queued answer was used in the block above, so this time the chooser ends without a
    // file.
    QTest::mouseClick(filter->ui().browseButton, Qt::LeftButton);
    EXPECT_EQ(filter->ui().filePathLineEdit->text(), "/profiles/alt.zvb");
    QTest::mouseClick(filter->ui().clearButton, Qt::LeftButton);
    QTest::mouseClick(ok(*d), Qt::LeftButton);
    EXPECT_EQ(callback.calls, 1);
    EXPECT_EQ(callback.storedAtCall, "");
    EXPECT_EQ(pythonValue("altFilterProfileFile"), "");
  }
  // Without a callback the path is stored.
  FilterOptionsPage alone(nullptr);
  // A page also works outside a dialog; here the test owns it and calls apply() directly.
  alone.ui().filePathLineEdit->setText("/x/y.zvb");
  alone.apply();
  EXPECT_EQ(pythonValue("altFilterProfileFile"), "/x/y.zvb");
  // The main window's callback without a window does nothing.
  OrbiFilterOptionsCallback orphan(nullptr);
  orphan.filterOptionsChanged();
  EXPECT_EQ(pythonValue("altFilterProfileFile"), "/x/y.zvb");
}

TEST_F(PreferencesTest, LoggingPageExample) {
  {
    LoggingOptionsPage page;
    EXPECT_EQ(page.ui().fileNamePatternLineEdit->text(), "KT_<deviceid>_<trial>");
    // In the default pattern the device tag becomes 0360005A and the trial tag 003, and the .ktb
    // ending is added.
    EXPECT_EQ(page.ui().exampleLabel->text(), "KT_0360005A_003.ktb");
    page.apply();
    EXPECT_EQ(pythonValue("logFileNameFormat"), "KT_<deviceid>_<trial>");
    EXPECT_TRUE(page.ui().helpLabel->text().contains("Product Code (e.g.KTa-88-4X1K7)"));
  }
  // date(1) in the same minute as the page.
  QString truth, shown;
  for (int attempt = 0; attempt < 3 && truth != shown; ++attempt) {
    LoggingOptionsPage page;
    page.ui().fileNamePatternLineEdit->setText("<date>_<time>");
    shown = page.ui().exampleLabel->text();
    QProcess date;
    date.start("date", {"+%F_%Hh%M"});
    ASSERT_TRUE(date.waitForFinished(30000));
    truth = QString::fromUtf8(date.readAllStandardOutput()).trimmed() + ".ktb";
  }
  EXPECT_EQ(shown, truth);
  struct Case {
    const char* pattern;
    const char* example;
  };
  // Tags depend on case: this spelling of the device tag gives 0360005B, not the 0360005A of the
  // default pattern. Slash, colon and the angle brackets of an unknown tag turn into underscores.
  // The ending is added even when the pattern already has it.
  for (const Case& c : {Case{"<DeviceID>", "0360005B.ktb"}, Case{"a/b:c", "a_b_c.ktb"}, Case{"<seqnr>", "_seqnr_.ktb"},
                        Case{"run.ktb", "run.ktb.ktb"}, Case{"", ".ktb"}}) {
    LoggingOptionsPage page;
    // The new page loads the pattern stored by the previous round. Passing through "x" makes the
    // next line a real text change whatever was loaded.
    page.ui().fileNamePatternLineEdit->setText("x");
    page.ui().fileNamePatternLineEdit->setText(c.pattern);
    EXPECT_EQ(page.ui().exampleLabel->text(), c.example) << c.pattern;
    page.apply();
    // The pattern is stored as typed; the underscores belong to the example alone.
    EXPECT_EQ(pythonValue("logFileNameFormat"), c.pattern);
  }
  // Each keystroke enables OK.
  auto* logging = new LoggingOptionsPage;
  auto* ktan = new KtanLoggingOptionsPage;
  SettingsDialog d({logging, ktan});
  EXPECT_FALSE(ok(d)->isEnabled());
  const QList<QCheckBox*> boxes = ktan->findChildren<QCheckBox*>();
  ASSERT_EQ(boxes.size(), 2);
  for (QCheckBox* b : boxes) {
    EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(b->isChecked());
  }
  // Attached after the dialog is built, so signals sent while loading are not counted. Two typed
  // characters must then give exactly two.
  QSignalSpy changes(logging, &AbstractOptionsPage::itemChanged);
  QTest::keyClicks(logging->ui().fileNamePatternLineEdit, "ab");
  EXPECT_EQ(changes.count(), 2);
  EXPECT_TRUE(ok(d)->isEnabled());
}

// The real pages at "BRIO Options", as shown: on the X screen under xvfb-run, read back
// with xwd; elsewhere the dialog's own rendering.
TEST_F(PreferencesTest, CapturedDialogAtBrioOptions) {
  // A fixed style keeps row shapes and highlight colours from depending on the desktop. It applies
  // to the whole application and is not restored afterwards.
  QApplication::setStyle(QStringLiteral("Fusion"));
  QSettings().setValue("altFilterProfileFile", "/profiles/alternative.zvb");
  SettingsDialog d({new PlottingOptionsPage, new FilterOptionsPage(nullptr), new LoggingOptionsPage});
  d.selectPage("BRIO Options");
  d.move(40, 40);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  d.activateWindow();
  // Rows inside a closed category have no rectangle. Their share would be 0, and the check on the
  // other rows would pass without looking at them.
  d.ui().pageTreeWidget->expandAll();
  d.ui().pageTreeWidget->setFocus();
  QTreeWidget* tree = d.ui().pageTreeWidget;
  auto* page = qobject_cast<FilterOptionsPage*>(d.ui().theStackedWidget->currentWidget());
  ASSERT_NE(page, nullptr);
  QLineEdit* edit = page->ui().filePathLineEdit;
  EXPECT_EQ(edit->text(), "/profiles/alternative.zvb");
  // Without MatchRecursive the search covers the top rows alone and misses this child; first()
  // needs a non-empty result.
  QTreeWidgetItem* brio = tree->findItems("BRIO Options", Qt::MatchRecursive).first();

  // Which highlight is painted depends on whether the window is active, so both states are
  // accepted, along with the style's own standard colour.
  const QColor active = tree->palette().color(QPalette::Active, QPalette::Highlight);
  const QColor inactive = tree->palette().color(QPalette::Inactive, QPalette::Highlight);
  const QColor fusion = QApplication::style()->standardPalette().color(QPalette::Active, QPalette::Highlight);
  // The share of the item's row, its edges left out, in a highlight colour.
  auto share = [&](const QImage& shot, QTreeWidgetItem* item) {
    QRect r = tree->visualItemRect(item).adjusted(2, 2, -2, -2);
    // The row is measured in viewport coordinates but the picture covers the whole dialog, so the
    // rectangle is moved to dialog coordinates.
    r.moveTopLeft(tree->viewport()->mapTo(&d, r.topLeft()));
    int hits = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        ++all;
        const QColor c = shot.pixelColor(x, y);
        auto near = [&](const QColor& h) {
          // The differences of the three channels are added up: 19 off in each gives 57 and
          // matches, 20 off in each gives 60 and does not.
          return std::abs(c.red() - h.red()) + std::abs(c.green() - h.green()) + std::abs(c.blue() - h.blue()) < 60;
        };
        if (near(active) || near(inactive) || near(fusion)) ++hits;
      }
    // An empty rectangle has no pixels, and the guard avoids dividing by zero.
    return all ? double(hits) / all : 0.0;
  };
  // Dark pixels in the line edit's text rectangle.
  auto ink = [&](const QImage& shot) {
    // The inset of 4 pixels keeps the frame of the edit from being counted as text.
    QRect text = edit->rect().adjusted(4, 4, -4, -4);
    text.moveTopLeft(edit->mapTo(&d, text.topLeft()));
    int n = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
      for (int x = text.left(); x <= text.right(); ++x) n += qGray(shot.pixel(x, y)) < 100;
    return n;
  };
  // The condition describes a finished picture: the selected row highlighted and the path drawn.
  // The same limits are asserted below, so a failure there names the part that fell short.
  const QImage shot = shownPicture(&d, [&](const QImage& s) { return share(s, brio) > 0.6 && ink(s) > 30; });
  ASSERT_FALSE(shot.isNull());
  // Both measurements use dialog coordinates as pixel positions, which holds only if the picture
  // is exactly as large as the dialog.
  ASSERT_EQ(shot.size(), d.size());
  // Optional copy for a person to look at; QImage picks the format from the file name's ending.
  if (const char* path = std::getenv("ORBISCOPE_PREFERENCES_SHOT")) shot.save(QString::fromLocal8Bit(path));
  EXPECT_GT(share(shot, brio), 0.6);
  // Visits category rows as well as pages, so a highlight on the parent of the selected page fails
  // too.
  QTreeWidgetItemIterator it(tree);
  for (; *it; ++it)
    if (*it != brio) {
      EXPECT_LT(share(shot, *it), 0.05) << (*it)->text(0).toStdString();
    }
  EXPECT_GT(ink(shot), 30);
}

}  // namespace
