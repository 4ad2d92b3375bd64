// The estimator frame: grading of given compensations on either side of every
// threshold (determinants, norms and lengths from numpy, reference/orv_reference.inc),
// the error measure against numpy, the dip angle of the magnetic model, and the state
// and output records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "emberorv.h"
#include "geomag.h"
#include "zorvek_settings.h"

namespace {

#include "reference/orv_reference.inc"

// Copies rows * cols values in the matrix's own storage order, so the array must hold that many;
// with zero rows nothing is read.
zorvek::Matrix matrixOf(size_t rows, size_t cols, const double* values) {
  zorvek::Matrix m(rows, cols);
  for (size_t k = 0; k < rows * cols; ++k) m.data[k] = values[k];
  return m;
}

zorvek::Vector vectorOf(size_t n, const double* values) { return zorvek::Vector(n, values); }

// Relative comparison that also accepts two NaNs.
void expectSame(double actual, double expected, double tolerance) {
  // EXPECT_NEAR fails for NaN against NaN, hence the separate branch. The tolerance is relative
  // above 1 and absolute below: at 1e-12, an expected 250 allows 2.5e-10, while an expected 0.02
  // still allows 1e-12.
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << actual;
  else
    EXPECT_NEAR(actual, expected, tolerance * std::fmax(1.0, std::fabs(expected)));
}

}  // namespace

// Each case is checked twice: first the determinant and corrected lengths on the bare state, then
// the verdict of grade() on the same state. A failure in the first half points at the inputs of
// the checks, one only in the second at the thresholds or messages.
TEST(EmberOrvGrade, ThresholdsAsNumpySeesThem) {
  for (const GradeCase& c : kGradeCases) {
    SCOPED_TRACE(c.name);
    EmberOrvState state;
    // Set before setNSamplesSelection, which takes the width of the magnetic residual from it.
    state.map3D = c.map3D;
    state.D = matrixOf(3, 3, c.d);
    state.o = vectorOf(3, c.o);
    const zorvek::Matrix mag = matrixOf(c.samples, 3, c.mag);
    state.setInputs(mag, mag);
    // The selection must be sized before it is filled, because setMagSelection ignores a matrix
    // with a different row count.
    state.setNSamplesSelection(c.samples);
    state.setMagSelection(mag);

    // The quantities the checks judge, as numpy computed them.
    if (std::isfinite(c.det)) expectSame(state.D.det3x3(), c.det, 1e-14);
    // Without samples there is no mean, minimum or maximum to compare.
    if (c.samples) {
      state.updateMagCorrected();
      zorvek::Vector n(c.samples);
      n.setNormOfRows(state.magCorrectedSelection);
      expectSame(n.avgVal(), c.meanLength, 1e-12);
      // The largest shortfall below unit length, then the largest excess over it: lengths 0.9, 1.0
      // and 1.05 give 0.1 and 0.05.
      expectSame(1.0 - n.minVal(), c.belowOne, 1e-9);
      expectSame(n.maxVal() - 1.0, c.aboveOne, 1e-9);
    }

    EmberOrv orv;
    orv.setState(state);
    // Capture spans grade() alone, and the text is compared whole, so an extra, missing or
    // reordered message fails the case.
    testing::internal::CaptureStdout();
    orv.grade();
    const std::string printed = testing::internal::GetCapturedStdout();
    const EmberOrvOutput* out = orv.getOutput();
    EXPECT_EQ(out->result, c.grade);
    EXPECT_EQ(out->valid, c.valid);
    EXPECT_EQ(printed, c.messages);
    EXPECT_EQ(out->map3D, c.map3D);
    // The checks never change the compensation.
    for (size_t k = 0; k < 9; ++k) {
      // NaN never equals itself, so a NaN given in D is tested by kind and the other entries
      // exactly. The offsets below have no such branch, so a case with a NaN in o would fail.
      if (std::isnan(c.d[k])) {
        EXPECT_TRUE(std::isnan(out->D.data[k]));
      } else {
        EXPECT_EQ(out->D.data[k], c.d[k]);
      }
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(out->o[k], c.o[k]);
  }
}

TEST(EmberOrvGrade, ErrorMeasureMatchesNumpy) {
  EmberOrvState state;
  state.D = matrixOf(3, 3, kRmsCase.d);
  state.o = vectorOf(3, kRmsCase.o);
  const zorvek::Matrix mag = matrixOf(kRmsCase.samples, 3, kRmsCase.mag);
  state.setInputs(mag, mag);
  EmberOrv orv;
  orv.setState(state);
  orv.errorMeasure();
  // Purely relative, so the reference must be positive; the state and the output must both carry
  // the result.
  EXPECT_NEAR(orv.getState()->rmsError, kRmsCase.rms, 1e-12 * kRmsCase.rms);
  EXPECT_NEAR(orv.getOutput()->rmsError, kRmsCase.rms, 1e-12 * kRmsCase.rms);
}

TEST(EmberOrvParams, DefaultsAndDipAngle) {
  EmberOrvParams p;
  EXPECT_EQ(p.eigenvalueRatio, 0.1);
  EXPECT_EQ(p.elevationBins, 25);
  EXPECT_EQ(p.azimuthBins3D, 50);
  EXPECT_EQ(p.azimuthBins2D, 360);
  EXPECT_EQ(p.stdDevMagnetic3D, 0.0009);
  EXPECT_EQ(p.stdDevDipAngle3D, 0.004);
  EXPECT_EQ(p.stdDevMagnetic2D, 0.002);
  EXPECT_EQ(p.stdDevVertical2D, 0.004);
  EXPECT_EQ(p.yawOffset, 0.0);
  EXPECT_EQ(p.dipAngle, -67.0);
  EXPECT_EQ(p.filterSteps(), nullptr);

  // The published test values of WMM2015v2 at 100 km on 2015-01-01 (inclination
  // positive downward): the stored dip is never positive.
  struct Point {
    double lat, lon, stored;
  };
  // At both points the field points upward, so its elevation is positive and the sign has to be
  // turned: +72.57 is stored as -72.57.
  const Point published[] = {{-80.0, 240.0, -72.57}, {0.0, 120.0, -15.98}};
  for (const Point& q : published) {
    SCOPED_TRACE(q.lat);
    EmberOrv orv;
    orv.setDipAngleParam(2015, 1, 1, q.lat, q.lon, 100000.0);
    EXPECT_NEAR(orv.params()->dipAngle, q.stored, 0.01);
  }
  // Northern mid-latitudes: the model's elevation is already negative and kept.
  const double model = estimateDipAngle(2015, 1, 1, 50.0, 10.0, 100000.0);
  // Guards the next check: only a model value that is already negative shows that setDipAngle
  // keeps it unchanged.
  ASSERT_LT(model, -60.0);
  p.setDipAngle(2015, 1, 1, 50.0, 10.0, 100000.0);
  EXPECT_EQ(p.dipAngle, model);
  p.yawOffset = 3.0;
  p.initialize();
  EXPECT_EQ(p.dipAngle, -67.0);
  EXPECT_EQ(p.yawOffset, 0.0);
  // A new estimator starts from the default, unaffected by the dip angles set on the earlier ones.
  EXPECT_EQ(EmberOrv().params()->dipAngle, -67.0);
}

// One state is carried through all steps, so the 5 samples and 4 selected rows set early decide
// which later indices and row counts are out of range.
TEST(EmberOrvState, SizingAndBoundedWrites) {
  EmberOrvState s;
  EXPECT_EQ(s.version, 2u);
  EXPECT_EQ(s.o.size, 3u);
  EXPECT_EQ(s.D.rows, 3u);
  EXPECT_EQ(s.D.maxAbsVal(nullptr, nullptr), 0.0);
  EXPECT_EQ(s.alignment.maxAbsVal(nullptr, nullptr), 0.0);
  EXPECT_FALSE(s.selectionMade);

  s.setNSamples(5);
  EXPECT_EQ(s.nSamples, 5u);
  EXPECT_EQ(s.selection.size, 5u);
  for (const zorvek::Matrix* m : {&s.mag, &s.zvec, &s.magCorrected}) {
    EXPECT_EQ(m->rows, 5u);
    EXPECT_EQ(m->cols, 3u);
  }
  // The magnetic residual has the solution's width; the unused path stays zero.
  for (bool map3D : {true, false}) {
    // The 2D pass has to come last: it leaves the magnetic residual two columns wide, which the
    // writes below rely on.
    s.map3D = map3D;
    s.setNSamplesSelection(4);
    EXPECT_TRUE(s.selectionMade);
    EXPECT_EQ(s.nSamplesSelection, 4u);
    EXPECT_EQ(s.normalizedResidualMagnetic.cols, map3D ? 3u : 2u);
    EXPECT_EQ(s.normalizedResidualDipAngle.cols, 1u);
    for (const zorvek::Matrix* m : {&s.magSelection, &s.zvecSelection, &s.magCorrectedSelection,
                                    &s.magModel, &s.normalizedResidualZvector}) {
      EXPECT_EQ(m->rows, 4u);
      EXPECT_EQ(m->cols, 3u);
      EXPECT_EQ(m->maxAbsVal(nullptr, nullptr), 0.0);
    }
  }
  // Accumulators write inside the matrix only; setters copy only at the same row count.
  s.addMagModel(1.5, 3, 2);
  // Row 4 of 4 and column 3 of 3 are just outside. The rejected 9.0 exceeds every accepted value,
  // so a stray write would show in maxAbsVal.
  s.addMagModel(9.0, 4, 0);
  s.addMagModel(9.0, 0, 3);
  s.addNormalizedResidualMagnetic(2.5, 1, 1);
  s.addNormalizedResidualMagnetic(9.0, 1, 2);
  s.addNormalizedResidualDipAngle(3.5, 2);
  s.addNormalizedResidualDipAngle(9.0, 4);
  s.addNormalizedResidualZvector(4.5, 0, 2);
  EXPECT_EQ(s.magModel(3, 2), 1.5);
  EXPECT_EQ(s.magModel.maxAbsVal(nullptr, nullptr), 1.5);
  EXPECT_EQ(s.normalizedResidualMagnetic.maxAbsVal(nullptr, nullptr), 2.5);
  EXPECT_EQ(s.normalizedResidualDipAngle(2, 0), 3.5);
  EXPECT_EQ(s.normalizedResidualDipAngle.maxAbsVal(nullptr, nullptr), 3.5);
  EXPECT_EQ(s.normalizedResidualZvector(0, 2), 4.5);

  zorvek::Matrix wrong(3, 3), right(5, 3);
  wrong(0, 0) = 7.0;
  right(4, 2) = 8.0;
  s.setMag(wrong);
  EXPECT_EQ(s.mag.rows, 5u);
  EXPECT_EQ(s.mag(0, 0), 0.0);
  s.setMag(right);
  EXPECT_EQ(s.mag(4, 2), 8.0);
  // Five rows suit the samples but not the selection of four, so the selection keeps its size.
  s.setMagSelection(right);
  EXPECT_EQ(s.magSelection.rows, 4u);

  // The corrected samples follow D and o only while D is 3 x 3.
  s.D.setIdentity(2.0);
  s.o[0] = 1.0;
  // Row 4 is (0, 0, 8), D is twice the identity and o is (1, 0, 0): 2 * 8 + 0 = 16 and 2 * 0 + 1 =
  // 1. The offset is added after D and not scaled by it.
  s.updateMagCorrected();
  EXPECT_EQ(s.magCorrected(4, 2), 16.0);
  EXPECT_EQ(s.magCorrected(4, 0), 1.0);
  s.D = zorvek::Matrix(2, 3);
  // Replaces the 8 behind the 16, so that a corrected value still at 16 proves the update was
  // skipped.
  s.setMag(zorvek::Matrix(5, 3));
  s.updateMagCorrected();
  EXPECT_EQ(s.magCorrected(4, 2), 16.0);

  zorvek::SettingsFile tree;
  // The prefix is put before the field name as it stands, so it has to bring its own dot.
  s.writeToFile(tree, "orv.");
  const zorvek::Variant version = tree.settingThrow("orv.version");
  EXPECT_EQ(version.type(), zorvek::Variant::TypeInt64);
  EXPECT_EQ(version.toUint64(), 2u);

  const EmberOrvState copy(s);
  EXPECT_EQ(copy.magModel(3, 2), 1.5);
  // The copy takes over the odd 2 x 3 shape instead of returning to the default 3 x 3.
  EXPECT_EQ(copy.D.rows, 2u);
}

TEST(EmberOrvOutput, CopiesTheStateAndResets) {
  EmberOrvOutput out;
  EXPECT_FALSE(out.valid);
  EXPECT_EQ(out.version, 2u);
  EXPECT_EQ(out.D.rows, 0u);

  EmberOrvState s;
  s.map3D = true;
  // Different counts for samples and selection, so that mixing up the two would show in the copied
  // sizes.
  s.setNSamples(3);
  s.setNSamplesSelection(2);
  s.D.setIdentity(1.5);
  s.o[1] = 0.25;
  s.rmsError = 4.0;
  s.addMagModel(0.5, 1, 1);
  s.addNormalizedResidualDipAngle(-1.0, 1);
  s.selection[2] = 1.0;
  s.updateMagCorrected();
  // Set before setOutput to show that copying a state leaves the verdict alone.
  out.valid = true;
  out.result = ZvOrvResultBad;
  out.setOutput(s);
  EXPECT_TRUE(out.valid);
  EXPECT_EQ(out.result, ZvOrvResultBad);
  EXPECT_TRUE(out.map3D);
  EXPECT_EQ(out.D(2, 2), 1.5);
  EXPECT_EQ(out.o[1], 0.25);
  EXPECT_EQ(out.rmsError, 4.0);
  EXPECT_EQ(out.magModel(1, 1), 0.5);
  EXPECT_EQ(out.normalizedResidualDipAngle(1, 0), -1.0);
  EXPECT_EQ(out.selection[2], 1.0);
  // The samples are still zero, so each corrected row is just o, here 0.25 in column 1.
  EXPECT_EQ(out.magCorrected(0, 1), 0.25);
  EXPECT_EQ(out.magCorrectedSelection.rows, 2u);

  out.reset();
  EXPECT_FALSE(out.valid);
  EXPECT_FALSE(out.map3D);
  EXPECT_EQ(out.rmsError, 0.0);
  // A reset output differs from a new one: D is a 3 x 3 zero matrix, where construction left it
  // without rows.
  EXPECT_EQ(out.D.rows, 3u);
  EXPECT_EQ(out.D.maxAbsVal(nullptr, nullptr), 0.0);
  EXPECT_EQ(out.magModel.maxAbsVal(nullptr, nullptr), 0.0);
  EXPECT_EQ(out.selection.maxAbsVal(nullptr), 0.0);
}
