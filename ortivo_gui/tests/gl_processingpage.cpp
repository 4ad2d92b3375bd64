// The processing page after a one-device 3-D run, on a real X display (run under
// xvfb-run): the root window is grabbed and a Python script reads the picture back —
// the row's grade colour, and the embedded norm plot's points in the pixel rows that the
// graph's axis range and plot area give for their norms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kglwidget.h"
#include "loggingoptions.h"
#include "orv_record.h"
#include "orvcontrol.h"
#include "ortivogui.h"
#include "orvresultdata.h"
#include "orvresultviewer.h"
#include "processingpage.h"
#include "wizard_shot_support.h"

#ifndef ORV_SHOT_SCRIPT
#define ORV_SHOT_SCRIPT ""
#endif

TEST(OrvGlProcessingPage, GradeColourAndNormRowsInTheRootWindow) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  ZvSimulator_reset();
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&world));
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("shot.ktb"));
  ASSERT_TRUE(orvtest::recordFile("sim:0", recording.toStdString(), 90000));
  LoggingOptions::setRealTimeMode(false);
  Options o = wizardTestOptions();
  o.fileName = recording;
  OrtivoGui wizard(o);
  wizard.setStartId(InputFilePageId);
  wizard.move(0, 0);
  wizard.resize(1000, 700);
  wizard.show();
  wizard.restart();
  ASSERT_EQ(1u, wizard.selectedDevices().count());
  wizard.next();
  ASSERT_EQ(ProcessingPageId, wizard.currentId());
  ProcessingPage* page = static_cast<ProcessingPage*>(wizard.currentPage());
  OrvDeviceItem* row = static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->resultValue() != ZvOrvResultProcessing; }, 120000));
  ASSERT_EQ(ZvOrvResultGood, row->resultValue());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
  // The row is current (its statistics and plots shown) but not highlighted, so that its
  // grade colour shows.
  page->tree()->setCurrentItem(row);
  page->tree()->clearSelection();
  QApplication::processEvents();

  // Where things are, in root-window pixels.
  QTreeWidget* tree = page->tree();
  const QRect cell = tree->visualItemRect(row);
  // Inside the cell, left of its text and above it.
  const int c2 = tree->header()->sectionViewportPosition(2);
  const QPoint cellAt = tree->viewport()->mapToGlobal(QPoint(c2 + 2, cell.top() + 1));
  KglGraphWidget* g = page->normView()->graph()->getGraph(0, 0);
  g->repaint();
  const QRectF plot = g->plotRect(g->rect());
  const QPoint plotTopLeft = g->mapToGlobal(plot.topLeft().toPoint());
  double x0, x1, y0, y1;
  g->visibleRange(x0, x1, y0, y1);
  ASSERT_TRUE(page->normView()->dataSet(1)->getItemCount() > 100);
  QApplication::processEvents();
  // The measured norms' range, from the result data the plot shows.
  OrvResultData d;
  ASSERT_TRUE(d.read(*wizard.orvControl()->handle(), row->deviceId()));
  const double measMin = *std::min_element(d.m_normMagFieldMeas.begin(), d.m_normMagFieldMeas.end());
  const double measMax = *std::max_element(d.m_normMagFieldMeas.begin(), d.m_normMagFieldMeas.end());

  // The X server shows what the widgets paint once the root window's pixels of the grade
  // cell and of the graph equal the widgets' own renderings.
  const QImage cellImage = tree->viewport()->grab().toImage();
  const QImage graphImage = g->grab().toImage();
  const QPoint cellLocal = tree->viewport()->mapFromGlobal(cellAt);
  const QPoint graphAt = g->mapToGlobal(QPoint(0, 0));
  QPixmap shot;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const QImage root = shot.toImage();
    if (root.pixel(cellAt) != cellImage.pixel(cellLocal)) return false;
    // The part of the graph on the screen.
    const QRect onScreen = QRect(graphAt, graphImage.size()) & root.rect();
    return root.copy(onScreen).convertToFormat(QImage::Format_RGB32) ==
           graphImage.copy(onScreen.translated(-graphAt)).convertToFormat(QImage::Format_RGB32);
  }, 20000));
  const QString png = dir.filePath(QStringLiteral("processing_page.png"));
  ASSERT_TRUE(shot.save(png));
  keepShot(png);
  const QString script = QStringLiteral(ORV_SHOT_SCRIPT);
  const bool checked =
      !script.isEmpty() &&
      checkShot({script, png, QString::number(cellAt.x()), QString::number(cellAt.y()),
                 QString::number(plotTopLeft.x()), QString::number(plotTopLeft.y()), QString::number(plot.width()),
                 QString::number(plot.height()), QString::number(y0, 'g', 17), QString::number(y1, 'g', 17),
                 QString::number(measMin, 'g', 17), QString::number(measMax, 'g', 17)});
  ZvSimulator_reset();
  if (!checked) GTEST_SKIP() << "no checker";
}

int main(int argc, char** argv) { return runWizardShotTests(argc, argv); }
