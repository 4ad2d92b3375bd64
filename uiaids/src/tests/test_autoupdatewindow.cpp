/*
 * Drives the update window with real AutoUpdate clients but without a server. Version lists are
 * delivered by emitting versionsReceived on the client's communication object, and the window's
 * answers are read from its widgets and from signal spies. Each test begins with a Fixture, which
 * clears the stored update settings and directs requests to a port where they fail. A setting that
 * a test needs must be written after the Fixture and before the window, whose constructor reads
 * it.
 */
#include "autoupdatewindow.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>
#include <QUrl>

#include "autoupdate.h"
#include "qtapp_environment.h"
#include "update_test_support.h"
#include "updateservercomm.h"

namespace {

// Builds one version record. The notes are derived from the version text, so a row can be
// recognised by them: "2020.1.0.0" gives "notes of 2020.1.0.0".
UpdateVersionInfo entry(const char* text, bool beta, const char* url) {
  UpdateVersionInfo i;
  i.versionText = QString::fromLatin1(text);
  parseVersionText(i.versionText, &i.version);
  i.beta = beta;
  i.url = QString::fromLatin1(url);
  i.notes = QStringLiteral("notes of ") + i.versionText;
  return i;
}

// Catches the addresses handed to the desktop instead of starting a browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  // QDesktopServices calls this by its name, so it must stay a slot called "open" that takes one
  // QUrl.
  void open(const QUrl& url) { urls.append(url); }
};

struct Fixture {
  TestApplication app;
  Fixture() {
    app.options.port = 1;  // nobody listens: a request fails at once
    // Removes the whole group, so that a beta choice stored by one test does not reach the next.
    QSettings().remove(QStringLiteral("UpdateCheck"));
  }
};

TEST(AutoUpdateWindow, IntervalControls) {
  // The interval is what the application reports, shown is the number expected in the spin box: 0
  // leaves the check box unticked and shows 7.
  struct Case {
    int interval;
    bool checked;
    int shown;
  };
  for (const Case& c : {Case{0, false, 7}, Case{7, true, 7}, Case{14, true, 14}, Case{31, true, 31}}) {
    Fixture f;
    f.app.interval = c.interval;
    AutoUpdate update(&f.app);
    AutoUpdateWindow window(&f.app, &update);
    auto* box = window.findChild<QCheckBox*>(QStringLiteral("autoCheckBox"));
    auto* spin = window.findChild<QSpinBox*>(QStringLiteral("intervalSpinBox"));
    EXPECT_EQ(box->isChecked(), c.checked) << c.interval;
    EXPECT_EQ(spin->value(), c.shown) << c.interval;
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 31);
    EXPECT_EQ(spin->isEnabled(), c.checked);

    // Attached after construction, so the count starts with the toggle below.
    QSignalSpy spy(&window, &AutoUpdateWindow::updateIntervalChanged);
    // Flips the box: with an interval of 14 it goes off and sends 0, with 0 it goes on and sends
    // the 7 shown.
    box->setChecked(!c.checked);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), c.checked ? 0 : c.shown);
    // Emits nothing if the box is on already, which is why the checks from here on read the last
    // signal and not a count.
    box->setChecked(true);
    spin->setValue(3);
    EXPECT_EQ(spy.last()[0].toInt(), 3);
    box->setChecked(false);
    EXPECT_EQ(spy.last()[0].toInt(), 0);  // off sends 0
  }
}

TEST(AutoUpdateWindow, BetaBoxVersionListAndDownload) {
  Fixture f;
  // Stored after the Fixture has cleared the group and before the window reads it.
  QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), true);
  AutoUpdate update(&f.app);
  AutoUpdateWindow window(&f.app, &update);
  window.show();
  auto* beta = window.findChild<QCheckBox*>(QStringLiteral("betaCheckBox"));
  EXPECT_TRUE(beta->isVisible());
  EXPECT_TRUE(beta->isChecked());  // from the setting

  // Plays the server's answer. The signals run straight through to the window, so the tree can be
  // read on the next line.
  emit update.serverComm()->versionsReceived(
      {entry("2020.1.0.0", false, "https://downloads.example.org/2020.1"),
       entry("2020.2.0.0", true, "https://downloads.example.org/2020.2-beta"),
       entry("2020.3.0.0", false, "file:///bin/sh"), entry("2020.4.0.0", false, "javascript:alert(1)")});
  auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("versionsTreeWidget"));
  // Rows with other kinds of address are listed too; the address only decides about the download
  // button.
  ASSERT_EQ(tree->topLevelItemCount(), 4);
  QSignalSpy betaSpy(&window, &AutoUpdateWindow::betaChanged);
  // Unticking emits betaChanged and refills the tree, which leaves 2020.1, 2020.3 and 2020.4 as
  // rows 0 to 2.
  beta->setChecked(false);
  ASSERT_EQ(betaSpy.count(), 1);
  EXPECT_FALSE(betaSpy[0][0].toBool());
  ASSERT_EQ(tree->topLevelItemCount(), 3);  // the beta is no longer listed
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("2020.1.0.0"));
  EXPECT_EQ(tree->topLevelItem(0)->text(2), QStringLiteral("notes of 2020.1.0.0"));

  UrlCatcher catcher;
  // The file and javascript schemes get the catcher as well, so a wrong hand-over would be
  // recorded here and not carried out by the desktop.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  QDesktopServices::setUrlHandler(QStringLiteral("javascript"), &catcher, "open");
  auto* download = window.findChild<QPushButton*>(QStringLiteral("downloadButton"));
  tree->setCurrentItem(tree->topLevelItem(0));
  ASSERT_TRUE(download->isEnabled());
  download->click();
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0], QUrl(QStringLiteral("https://downloads.example.org/2020.1")));
  // Addresses other than https are never handed on.
  for (int row : {1, 2}) {
    // Rows 1 and 2 now hold the file and the javascript address. click() does nothing on a
    // disabled button, so the count has to stay at 1.
    tree->setCurrentItem(tree->topLevelItem(row));
    EXPECT_FALSE(download->isEnabled());
    download->click();
  }
  EXPECT_EQ(catcher.urls.size(), 1);
  // Handlers apply to the whole process while the catcher ends with this test, so they are removed
  // before it is destroyed.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("javascript"));

  window.setNewVersionText(QStringLiteral("A new version is available"));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("newVersionLabel"))->text(),
            QStringLiteral("A new version is available"));
}

TEST(AutoUpdateWindow, WithoutBetasTheBoxIsHidden) {
  Fixture f;
  f.app.betas = false;
  // The stored choice accepts betas although the application does not allow them, and the
  // application has to win.
  QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), true);
  AutoUpdate update(&f.app);
  AutoUpdateWindow window(&f.app, &update);
  window.show();
  EXPECT_FALSE(window.findChild<QCheckBox*>(QStringLiteral("betaCheckBox"))->isVisible());
  // The only version is a beta, so the list must stay empty.
  emit update.serverComm()->versionsReceived({entry("2020.2.0.0", true, "https://x.example.org/")});
  EXPECT_EQ(window.findChild<QTreeWidget*>(QStringLiteral("versionsTreeWidget"))->topLevelItemCount(), 0);
}

TEST(AutoUpdateWindow, OwnClientAsksForVersionsWhenItHasNone) {
  Fixture f;
  // Created on the heap, so the test can delete it and see what becomes of its client.
  auto* window = new AutoUpdateWindow(&f.app, nullptr);
  AutoUpdate* own = window->autoUpdate();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->parent(), window);  // owned by the window
  // The constructor found no versions and called refresh(), so one request is open before the
  // event loop has run.
  EXPECT_EQ(own->serverComm()->pendingRequests(), 1);
  QSignalSpy failed(own, &AutoUpdate::failedToGetVersions);
  // wait() runs the event loop until the signal comes, for 3 seconds at most.
  EXPECT_TRUE(failed.wait(3000));
  EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("statusLabel"))->text().isEmpty());
  // A QPointer becomes null when its object is destroyed, which shows the deletion without
  // touching the freed client.
  QPointer<AutoUpdate> watch(own);
  delete window;
  EXPECT_TRUE(watch.isNull());

  // A client that already has a list is not asked again.
  AutoUpdate update(&f.app);
  // Delivered before the second window exists, so hasVersions() is true in its constructor and the
  // version is listed without a refresh().
  emit update.serverComm()->versionsReceived({entry("2020.1.0.0", false, "https://x.example.org/")});
  AutoUpdateWindow second(&f.app, &update);
  EXPECT_EQ(update.serverComm()->pendingRequests(), 0);
  EXPECT_EQ(second.autoUpdate(), &update);
  EXPECT_EQ(second.findChild<QTreeWidget*>(QStringLiteral("versionsTreeWidget"))->topLevelItemCount(), 1);
}

}  // namespace

#include "test_autoupdatewindow.moc"
