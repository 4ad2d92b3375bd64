// The frequency slider: list order, selection rules and its emissions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "frequencyslider.h"

namespace {

// QApplication keeps a reference to argc and the argv array for as long as it lives, so all three
// locals are static. A later call finds the existing instance and creates nothing.
void app() {
  static int argc = 1;
  static char name[] = "slider_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

TEST(FrequencySliderTest, ListsAndSelections) {
  app();
  FrequencySlider s;
  EXPECT_EQ(s.label()->text(), QStringLiteral("0 Hz"));
  EXPECT_FALSE(s.slider()->isEnabled());
  EXPECT_FALSE(s.label()->isEnabled());
  EXPECT_EQ(s.currentFrequency(), 0);
  s.setFrequencies({400, 100, 200});
  EXPECT_EQ(s.slider()->minimum(), 0);
  EXPECT_EQ(s.slider()->maximum(), 2);
  EXPECT_TRUE(s.slider()->isEnabled());
  EXPECT_EQ(s.frequencyAtIndex(0), 100);
  EXPECT_EQ(s.frequencyAtIndex(2), 400);
  // An index past either end gives 0, the same value an empty list reports.
  EXPECT_EQ(s.frequencyAtIndex(3), 0);
  EXPECT_EQ(s.frequencyAtIndex(-1), 0);
  const struct {
    bool bound;
    int value;
    int selected;
  } rows[] = {{false, 200, 200}, {false, 150, 400}, {false, 100, 100}, {true, 200, 200},
              {true, 300, 400},  {true, 150, 400},  {true, 500, 400},  {true, 0, 400},
              {true, -5, 400},   {true, 100, 100}};
  // The rows share one slider, so each starts from the previous selection: 150 after 200 moves to
  // 400 instead of staying. A listed value selects itself; an unlisted one selects the highest
  // here, even a bound of 300.
  for (const auto& r : rows) {
    if (r.bound)
      s.setFrequencyUpperBound(r.value);
    else
      s.setFrequency(r.value);
    EXPECT_EQ(s.currentFrequency(), r.selected) << r.bound << " " << r.value;
    EXPECT_EQ(s.label()->text(), QStringLiteral("%1 Hz").arg(r.selected));
  }
  // An entry 0 is chosen by a bound between entries.
  s.setFrequencies({0, 50, 100});
  // Selecting 100 first makes the 0 expected below a real move.
  s.setFrequency(100);
  s.setFrequencyUpperBound(70);
  EXPECT_EQ(s.currentFrequency(), 0);
  // An empty list disables both parts, shows 0 Hz and keeps the range.
  s.setFrequencies({});
  EXPECT_FALSE(s.slider()->isEnabled());
  EXPECT_EQ(s.label()->text(), QStringLiteral("0 Hz"));
  EXPECT_EQ(s.slider()->maximum(), 2);
}

TEST(FrequencySliderTest, DragEmitsTwiceAndAKeyStepOnce) {
  app();
  FrequencySlider s;
  s.setFrequencies({100, 200, 400});
  s.setFrequency(100);
  QSignalSpy spy(&s, &FrequencySlider::frequencyChanged);
  // QAbstractSlider emits sliderMoved only while the slider is down.
  s.slider()->setSliderDown(true);
  s.slider()->setSliderPosition(1);  // a drag: sliderMoved, then valueChanged
  s.slider()->setSliderDown(false);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 200);
  EXPECT_EQ(spy.at(1).at(0).toInt(), 200);
  spy.clear();
  s.show();
  s.slider()->setFocus();
  // Index 1 to 2, so 200 to 400; with the slider up only valueChanged fires.
  QTest::keyClick(s.slider(), Qt::Key_Right);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 400);
}

}  // namespace
