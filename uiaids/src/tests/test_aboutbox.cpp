/*
 * Checks the about box from outside: its public setters are called, then its child widgets are
 * looked up and read. The first test covers the pages, their contents and the update button, the
 * second a date that cannot be read. Object names, tab order and column numbers are thus part of
 * what the tests fix. The QApplication that widgets and pixmaps need comes from
 * qtapp_environment.h.
 */
#include "aboutbox.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include "qtapp_environment.h"

namespace {

TEST(AboutBox, PagesContentsAndUpdateButton) {
  AboutBox box(nullptr, Qt::Dialog);
  auto* tabs = box.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
  // The ASSERT form ends the test on failure, which the lines below need because they use the
  // pointer.
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("About"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Components"));
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("Licensed Components"));
  EXPECT_EQ(tabs->tabText(3), QStringLiteral("Licence"));

  // The sides differ, so a swapped or rescaled logo would fail the size check below.
  QPixmap logo(16, 8);
  logo.fill(Qt::red);
  box.setLogo(logo);
  // As dd.MM.yyyy the date is 11 October, expected below as 2019-10-11; read month first it would
  // be 2019-11-10. The final true marks a beta build, which the search for "Beta" depends on.
  box.setBuildInfo(QStringLiteral("4006"), QStringLiteral("95750"), QStringLiteral("11.10.2019"),
                   QStringLiteral("dd.MM.yyyy"), true);
  // Two calls, as the second line has to join the first and not replace it.
  box.addTrademarkLine(QStringLiteral("Line one"));
  box.addTrademarkLine(QStringLiteral("Line two"));
  box.setEula(QStringLiteral("<html><body><p>Agreement text</p></body></html>"));
  box.addComponent(QStringLiteral("Ortivo Library"), QStringLiteral("2019.3.2"));
  box.addLicencedComponent(QStringLiteral("<a href=\"https://example.org/lapack\">LAPACK</a>"),
                           QStringLiteral("3.6.1"), QStringLiteral("Modified BSD license"),
                           QStringLiteral("https://example.org/licence"));

  auto* logoLabel = box.findChild<QLabel*>(QStringLiteral("logoLabel"));
  ASSERT_NE(logoLabel, nullptr);
  EXPECT_EQ(logoLabel->pixmap()->size(), QSize(16, 8));
  const QString build = box.findChild<QLabel*>(QStringLiteral("buildInfoLabel"))->text();
  EXPECT_TRUE(build.contains(QStringLiteral("4006")));
  EXPECT_TRUE(build.contains(QStringLiteral("95750")));
  EXPECT_TRUE(build.contains(QStringLiteral("2019-10-11")));  // read with the given format
  EXPECT_TRUE(build.contains(QStringLiteral("Beta")));
  const QString marks = box.findChild<QLabel*>(QStringLiteral("trademarkLabel"))->text();
  EXPECT_TRUE(marks.contains(QStringLiteral("Line one")) && marks.contains(QStringLiteral("Line two")));
  // toPlainText() leaves out the markup, so only the visible words are compared. The search names
  // no object and takes a text browser wherever it sits in the box.
  EXPECT_TRUE(box.findChild<QTextBrowser*>()->toPlainText().contains(QStringLiteral("Agreement text")));

  auto* components = box.findChild<QTreeWidget*>(QStringLiteral("componentsTreeWidget"));
  ASSERT_EQ(components->topLevelItemCount(), 1);
  EXPECT_EQ(components->topLevelItem(0)->text(1), QStringLiteral("2019.3.2"));
  auto* licensed = box.findChild<QTreeWidget*>(QStringLiteral("licensedComponentsTreeWidget"));
  ASSERT_EQ(licensed->topLevelItemCount(), 1);
  QTreeWidgetItem* row = licensed->topLevelItem(0);
  EXPECT_EQ(row->text(1), QStringLiteral("3.6.1"));
  // Name and licence are shown by labels set into the cells and are reached through itemWidget(),
  // while the version in column 1 is ordinary item text. The cast gives null if the cell holds no
  // label.
  auto* nameLabel = qobject_cast<QLabel*>(licensed->itemWidget(row, 0));
  ASSERT_NE(nameLabel, nullptr);
  EXPECT_TRUE(nameLabel->text().contains(QStringLiteral("href")));
  auto* licenceLabel = qobject_cast<QLabel*>(licensed->itemWidget(row, 2));
  ASSERT_NE(licenceLabel, nullptr);
  EXPECT_TRUE(licenceLabel->text().contains(QStringLiteral("https://example.org/licence")));
  EXPECT_TRUE(licenceLabel->text().contains(QStringLiteral("Modified BSD license")));

  // The update button is hidden until asked for, and pressing it is the signal.
  box.show();
  // isVisible() is true only while the parents are shown too, so without box.show() the later
  // check for a visible button could not succeed.
  auto* button = box.findChild<QPushButton*>(QStringLiteral("checkForUpdatesButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isVisible());
  box.showCheckForUpdatesButton(true);
  EXPECT_TRUE(button->isVisible());
  // The spy records only what is emitted after it is attached, so it has to come before the click.
  QSignalSpy spy(&box, &AboutBox::checkForUpdates);
  button->click();
  EXPECT_EQ(spy.count(), 1);
  box.showCheckForUpdatesButton(false);
  EXPECT_FALSE(button->isVisible());
}

TEST(AboutBox, DateNotMatchingItsFormatIsShownAsGiven) {
  AboutBox box;
  // "sometime" cannot be read as yyyy-MM-dd, so there is no date to reformat. The beta flag is
  // false here, the counterpart to the first test.
  box.setBuildInfo(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("sometime"),
                   QStringLiteral("yyyy-MM-dd"), false);
  const QString build = box.findChild<QLabel*>(QStringLiteral("buildInfoLabel"))->text();
  EXPECT_TRUE(build.contains(QStringLiteral("sometime")));
  EXPECT_FALSE(build.contains(QStringLiteral("Beta")));
}

}  // namespace
