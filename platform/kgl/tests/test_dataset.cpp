// Data sets: capacity, duplicated data, item setting, clearing and value formats.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <vector>

#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kglwidget.h"
#include "kgl_test_app.h"

namespace {
// Reads item by item through y(), so a ring that has wrapped is compared in logical order, index 0
// being the oldest. NaN never equals NaN, so a set with gaps can't be compared as a whole vector.
std::vector<double> values(const KglDataSet* s) {
  std::vector<double> v;
  for (qint64 i = 0; i < s->getItemCount(); ++i) v.push_back(s->y(i));
  return v;
}
// Both ends are included: range(3, 7) gives 3, 4, 5, 6, 7.
std::vector<double> range(int from, int to) {
  std::vector<double> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}
}  // namespace

TEST(KglDataSet, CapacityKeepsTheNewestItemsOldestFirst) {
  struct Case {
    qint64 capacity;
    int adds;
    std::vector<double> expect;
    // Sample number of the oldest kept item, which equals the number of items dropped: 7 adds at
    // capacity 5 drop 2, so the oldest x is 2.
    double firstX;
  } cases[] = {
      {5, 3, range(1, 3), 0},   {5, 5, range(1, 5), 0}, {5, 7, range(3, 7), 2},
      {1, 3, {3}, 2},           {0, 1000, range(1, 1000), 0},
      {2147483648LL, 4, range(1, 4), 0},  // 2^31: storage grows with the data
  };
  for (const Case& c : cases) {
    KglGraphWidget g;
    KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, c.capacity);
    ASSERT_NE(s, nullptr);
    // The value i goes in as sample number i - 1, so the value 3 must report x = 2 once 1 and 2
    // are gone.
    for (int i = 1; i <= c.adds; ++i) s->addData(i);
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(values(s), c.expect);
    EXPECT_EQ(s->getItemCount(), static_cast<qint64>(c.expect.size()));
    EXPECT_EQ(s->sampleCount(), c.adds);
    EXPECT_EQ(s->x(0), c.firstX);  // sample number of the oldest item
    EXPECT_EQ(s->maxItemCount(), c.capacity);
  }
  KglGraphWidget g;
  // A negative capacity is refused outright: no set is created and the count stays 0. Zero is
  // different and means unbounded.
  EXPECT_EQ(g.addDataSet(KglStyleLine, Qt::red, -1), nullptr);
  EXPECT_EQ(g.dataSetCount(), 0);
}

TEST(KglDataSet, SetMaxItemCountKeepsTheNewest) {
  // In the case {5, 7, 8, 4} the ring holds 3..7 when it grows to 8. Four more values make 3..11,
  // nine in all, so 3 is dropped and 4..11 remain.
  struct Case {
    qint64 capacity;
    int adds;
    qint64 newCapacity;
    int addsAfter;
    std::vector<double> expect;
  } cases[] = {
      {5, 5, 3, 0, range(3, 5)},
      {5, 5, 3, 1, range(4, 6)},
      {5, 7, 8, 4, range(4, 11)},  // from a wrapped ring to a larger capacity
      {5, 7, 5, 2, range(5, 9)},
      {3, 3, 0, 3, range(1, 6)},   // 0: unbounded
      {3, 3, -1, 1, range(2, 4)},  // negative: ignored
      {0, 6, 2, 0, range(5, 6)},
  };
  for (const Case& c : cases) {
    KglGraphWidget g;
    KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, c.capacity);
    // One counter runs on across the capacity change, so the expected items stay a single run of
    // consecutive numbers and a lost or reordered item shows at once.
    int v = 1;
    for (int i = 0; i < c.adds; ++i) s->addData(v++);
    s->setMaxItemCount(c.newCapacity);
    for (int i = 0; i < c.addsAfter; ++i) s->addData(v++);
    SCOPED_TRACE(testing::Message() << c.capacity << " -> " << c.newCapacity);
    EXPECT_EQ(values(s), c.expect);
  }
}

TEST(KglDataSet, DuplicateDataRepeatsTheNewestItemClampedToCapacity) {
  struct Case {
    qint64 capacity;
    std::vector<double> initial;
    qint64 count;
    std::vector<double> expect;
    // Total number of samples, including copies that found no room: 2 initial values and 100
    // copies make 102, although only 3 items are kept.
    qint64 samples;
  } cases[] = {
      {10, {1, 2}, 3, {1, 2, 2, 2, 2}, 5},
      {4, {1, 2}, 3, {2, 2, 2, 2}, 5},
      {3, {1, 2}, 100, {2, 2, 2}, 102},  // only capacity copies, all samples counted
      {3, {}, 5, {}, 0},                 // nothing to repeat
      {3, {1}, 0, {1}, 1},
      {3, {1}, -2, {1}, 1},
      {0, {7}, 4, {7, 7, 7, 7, 7}, 5},
  };
  for (const Case& c : cases) {
    KglGraphWidget g;
    KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, c.capacity);
    for (double v : c.initial) s->addData(v);
    s->duplicateData(c.count);
    SCOPED_TRACE(testing::Message() << c.capacity << " x" << c.count);
    EXPECT_EQ(values(s), c.expect);
    EXPECT_EQ(s->sampleCount(), c.samples);
    // The newest item carries the last sample number, total minus one. An empty set is left out
    // because its last index would be -1.
    if (!c.expect.empty()) {
      EXPECT_EQ(s->x(s->getItemCount() - 1), c.samples - 1);
    }
  }
  // Points with x repeat their x as well.
  KglGraphWidget g;
  // Two points and two copies fit into the capacity of 10, so the first point must still be at
  // index 0 afterwards.
  KglDataSet* s = g.addDataSet(KglStyleLineMarkers, Qt::red, 10);
  s->addData(3.0, 10.0);
  s->addData(4.0, 11.0);
  s->duplicateData(2);
  ASSERT_EQ(s->getItemCount(), 4);
  EXPECT_EQ(s->x(3), 4.0);
  EXPECT_EQ(s->y(3), 11.0);
  EXPECT_EQ(s->x(0), 3.0);
}

TEST(KglDataSet, ValuesWithoutXAfterPointsKeepTheirSampleNumber) {
  KglGraphWidget g;
  KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, 0);
  s->addData(5.0);
  s->addData(6.0);
  s->addData(10.0, 7.0);
  // This is the fourth sample, so its x is 3, its own sample number. It doesn't continue from the
  // explicit x of 10 before it.
  s->addData(8.0);
  ASSERT_TRUE(s->hasX());
  EXPECT_EQ(s->x(0), 0.0);
  EXPECT_EQ(s->x(1), 1.0);
  EXPECT_EQ(s->x(2), 10.0);
  EXPECT_EQ(s->x(3), 3.0);
}

TEST(KglDataSet, SetDataFillsGapsAndRespectsCapacity) {
  KglGraphWidget g;
  KglDataSet* bars = g.addDataSet(KglStyleBars, Qt::blue, 4);
  // Setting index 2 of an empty set makes three items; the skipped indices 0 and 1 become NaN, not
  // 0, so they differ from real zero values.
  g.setData(0, 2, 5.0, true);
  ASSERT_EQ(bars->getItemCount(), 3);
  EXPECT_TRUE(std::isnan(bars->y(0)));
  EXPECT_TRUE(std::isnan(bars->y(1)));
  EXPECT_EQ(bars->y(2), 5.0);
  EXPECT_EQ(bars->x(2), 2.0);  // bars stand at their index
  g.setData(0, 0, 1.0, false);
  EXPECT_EQ(bars->y(0), 1.0);
  // With a capacity of 4 the valid indices are 0 to 3. This call and the next two must leave both
  // the values and the item count untouched.
  g.setData(0, 4, 9.0, true);   // at the capacity
  g.setData(0, -1, 9.0, true);  // negative
  g.setData(3, 0, 9.0, true);   // no such data set
  EXPECT_EQ(values(bars)[0], 1.0);
  EXPECT_EQ(bars->getItemCount(), 3);
  bars->setDataLabel(2, QStringLiteral("0:12"));
  bars->setDataLabel(-1, QStringLiteral("x"));
  EXPECT_EQ(bars->dataLabel(2), QStringLiteral("0:12"));
  EXPECT_EQ(bars->dataLabels().size(), 1);
}

TEST(KglDataSet, ClearDropsDataOrDataSets) {
  // Set a holds 2 items and b holds 3. Removing a moves b to index 0, hence {0, false, 1, {3}};
  // clearing a but keeping it gives {0, 3}.
  struct Case {
    int set;  // -1: all, 2: a set of another graph
    bool keep;
    int sets;
    std::vector<qint64> counts;
  } cases[] = {
      {-1, true, 2, {0, 0}}, {-1, false, 0, {}},    {0, true, 2, {0, 3}},
      {0, false, 1, {3}},    {1, true, 2, {2, 0}},  {2, false, 2, {2, 3}},
  };
  for (const Case& c : cases) {
    KglWidget w(1, 1, QString());
    KglGraphWidget* g = w.getGraph(0, 0);
    KglGraphWidget other;
    KglDataSet* foreign = other.addDataSet(KglStyleLine, Qt::red, 5);
    KglDataSet* a = g->addDataSet(KglStyleLine, Qt::red, 5);
    KglDataSet* b = g->addDataSet(KglStyleLine, Qt::green, 5);
    a->addData(1);
    a->addData(2);
    for (int i = 0; i < 3; ++i) b->addData(i);
    a->setLabel(QStringLiteral("a"));
    // A null target stands for all sets of the graph. The foreign set belongs to another graph, so
    // clearing it through g must change nothing in g.
    KglDataSet* target = c.set == 0 ? a : c.set == 1 ? b : c.set == 2 ? foreign : nullptr;
    w.clear(g, target, c.keep);
    SCOPED_TRACE(testing::Message() << c.set << " keep " << c.keep);
    // Has to stop the test on a mismatch, since the next line dereferences dataSet(i) for the
    // expected number of sets.
    ASSERT_EQ(g->dataSetCount(), c.sets);
    for (int i = 0; i < c.sets; ++i) EXPECT_EQ(g->dataSet(i)->getItemCount(), c.counts[i]);
    // Clearing with keep drops the items only; the label must survive.
    if (c.keep && c.sets == 2) {
      EXPECT_EQ(g->dataSet(0)->label(), QStringLiteral("a"));
    }
  }
  // After a clear the sample numbers start again at 0.
  KglGraphWidget g;
  KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, 3);
  // Five adds at capacity 3 leave the sample counter at 5, so without a restart the next item
  // would get x = 5.
  for (int i = 0; i < 5; ++i) s->addData(i);
  g.clear();
  s->addData(1.0);
  EXPECT_EQ(s->sampleCount(), 1);
  EXPECT_EQ(s->x(0), 0.0);
}

TEST(KglDataSet, IndicesFollowCreationOrder) {
  KglGraphWidget g;
  KglDataSet* a = g.addDataSet(KglStyleLine, Qt::red, 5);
  KglDataSet* b = g.addDataSet(KglStyleLine, Qt::green, 5);
  KglDataSet* c = g.addDataSet(KglStyleLine, Qt::blue, 5);
  EXPECT_EQ(g.dataSet(0), a);
  EXPECT_EQ(g.dataSet(2), c);
  EXPECT_EQ(g.dataSet(3), nullptr);
  EXPECT_EQ(g.dataSet(-1), nullptr);
  // Removing the middle set closes the gap, so c moves from index 2 to 1. Indices are positions,
  // not lasting identifiers; callers that store one must look it up again.
  g.removeDataSet(b);
  g.removeDataSet(b);        // no longer there
  g.removeDataSet(nullptr);  // ignored
  EXPECT_EQ(g.dataSetCount(), 2);
  EXPECT_EQ(g.dataSet(1), c);
  EXPECT_EQ(g.indexOf(c), 1);
  EXPECT_EQ(g.dataSet(0)->colour(), QColor(Qt::red));
}

TEST(KglDataSet, LabelFormatIsCheckedAndLocaleIndependent) {
  KglGraphWidget g;
  KglDataSet* s = g.addDataSet(KglStyleLine, Qt::red, 5);
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // A copy is needed because a later setlocale call may overwrite the string that the query
  // returned.
  std::string saved = old ? old : "C";
  // German number format uses a decimal comma, so formatting that obeyed the locale would give
  // 3,14 where 3.14 is expected.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // A format counts only with exactly one floating point conversion; %% is plain text. Formats
  // with none, two, another type or a stray percent sign fall back to 3.14159.
  struct Case {
    const char* format;
    const char* expect;
  } cases[] = {
      {"%.2f", "3.14"},      {"%8.3f", "   3.142"}, {"v=%.1f%%", "v=3.1%"}, {"%e", "3.141590e+00"},
      {"%s", "3.14159"},     {"%d", "3.14159"},     {"%f %f", "3.14159"}, {"plain", "3.14159"},
      {"%.2f %", "3.14159"}, {"", "3.14159"},
  };
  for (const Case& c : cases) {
    s->setLabelFormat(QString::fromLatin1(c.format));
    EXPECT_EQ(s->formatValue(3.14159), QString::fromLatin1(c.expect)) << c.format;
    // The getter returns the text as it was set, even when formatValue falls back.
    EXPECT_EQ(s->labelFormat(), QString::fromLatin1(c.format));
  }
  // The locale belongs to the whole process, so it must be put back before other tests run.
  std::setlocale(LC_NUMERIC, saved.c_str());
}
