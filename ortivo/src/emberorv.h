// The mapping estimator: from the raw field samples of one device and the vertical in
// the device frame at each sample, a soft-iron matrix D and a hard-iron offset o such
// that D·m + o has unit length, graded by validity, determinant, diagonal share and
// the corrected lengths of the selected samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "zorvek_matrix.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"
#include "zvorvresult.h"

class EmberOrvParams : public FusaParams {
 public:
  EmberOrvParams();
  ~EmberOrvParams() override;

  // The parameters are never kept in a settings tree.
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const override;
  FusaFilterSteps* filterSteps() const override;
  using ZorvekParams::readFromFile;

  // Every field back to its default.
  void initialize();
  // dipAngle := -|model elevation| at the date and position (degrees; altitude in m).
  void setDipAngle(int year, int month, int day, double latitude, double longitude, double altitude);

  double eigenvalueRatio;
  int32_t elevationBins;
  int32_t azimuthBins3D;
  int32_t azimuthBins2D;
  double stdDevMagnetic3D;
  double stdDevDipAngle3D;
  double stdDevMagnetic2D;
  double stdDevVertical2D;
  double yawOffset;  // degrees
  double dipAngle;   // degrees, never positive
};

class EmberOrvState : public FusaState {
 public:
  EmberOrvState();
  EmberOrvState(const EmberOrvState& other) = default;
  EmberOrvState& operator=(const EmberOrvState& other) = default;
  ~EmberOrvState() override;

  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  // Writes "version" under the prefix.
  void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  // N := rows of mag; selection (N), magCorrected, mag and zvec (N x 3) sized, then
  // mag and zvec copied in.
  void setInputs(const zorvek::Matrix& mag, const zorvek::Matrix& zvec);
  // The same sizing for n samples, without copying.
  void setNSamples(uint64_t n);
  // M := m; the selection matrices sized to zeros (the magnetic residual m x 3 in 3-D,
  // m x 2 in 2-D); selectionMade := true.
  void setNSamplesSelection(uint64_t m);
  // With a 3 x 3 D: magCorrected := mag·D^T + o per row, and the same for the
  // selection once it is made. Nothing otherwise.
  void updateMagCorrected();

  // Each copies the matrix only when its row count equals the field's.
  void setMag(const zorvek::Matrix& m);
  void setZvec(const zorvek::Matrix& m);
  void setMagSelection(const zorvek::Matrix& m);
  void setZvecSelection(const zorvek::Matrix& m);
  void setMagCorrected(const zorvek::Matrix& m);
  void setMagCorrectedSelection(const zorvek::Matrix& m);

  // Azimuth atan2(y, x) and elevation atan2(z, |(x, y)|) of every row of magCorrected.
  void cart2sph(zorvek::Vector& azimuth, zorvek::Vector& elevation) const;
  // The rows whose selection flag is 1 into magSelection, zvecSelection and
  // magCorrectedSelection, in sample order.
  void makeSelection();

  // One element, when the row and column lie inside the matrix.
  void addMagModel(double value, uint64_t row, uint64_t col);
  void addNormalizedResidualMagnetic(double value, uint64_t row, uint64_t col);
  void addNormalizedResidualZvector(double value, uint64_t row, uint64_t col);
  void addNormalizedResidualDipAngle(double value, uint64_t row);

  uint64_t version;
  bool map3D;
  bool selectionMade;
  zorvek::Vector o;
  zorvek::Matrix D;
  double dip;
  double elevation;  // radians
  double rmsError;
  zorvek::Matrix3x3 alignment;
  zorvek::Matrix mag;
  zorvek::Matrix zvec;
  zorvek::Matrix magSelection;
  zorvek::Matrix zvecSelection;
  zorvek::Matrix magCorrected;
  zorvek::Matrix magCorrectedSelection;
  zorvek::Matrix magModel;
  zorvek::Matrix normalizedResidualMagnetic;
  zorvek::Matrix normalizedResidualDipAngle;
  zorvek::Matrix normalizedResidualZvector;
  zorvek::Vector selection;
  uint64_t nSamples;
  uint64_t nSamplesSelection;
};

struct EmberOrvOutput {
  EmberOrvOutput();

  // valid and map3D false, version 2, rmsError 0, every vector and matrix zeroed.
  void reset();
  // D, o, map3D, the corrected samples, magModel, selection, rmsError and the three
  // residual matrices from the state; valid, version and result stay.
  void setOutput(const EmberOrvState& state);
  void writeToTextfile(FILE* file) const;

  bool valid;
  bool map3D;
  uint64_t version;
  double rmsError;
  zorvek::Vector o;
  zorvek::Matrix D;
  zorvek::Matrix magCorrected;
  zorvek::Matrix magCorrectedSelection;
  zorvek::Matrix magModel;
  zorvek::Vector selection;
  zorvek::Matrix normalizedResidualMagnetic;
  zorvek::Matrix normalizedResidualDipAngle;
  zorvek::Matrix normalizedResidualZvector;
  ZvOrvResultValue result;
};

class EmberOrv {
 public:
  EmberOrv();
  EmberOrv(const EmberOrv&) = delete;
  EmberOrv& operator=(const EmberOrv&) = delete;
  virtual ~EmberOrv();
  virtual void restart();

  // The whole estimation; the grade is left in the output's result. A ZvException of
  // a step gives grade 0 and one "Caught Exception" line on standard output; other
  // exceptions pass.
  void run(const zorvek::Matrix& mag, const zorvek::Matrix& zvec);
  // The output, refreshed from the state (corrected samples recomputed for a 3 x 3 D).
  EmberOrvOutput* getOutput();

  void setInputs(const zorvek::Matrix& mag, const zorvek::Matrix& zvec);
  EmberOrvState* getState() const noexcept { return m_state; }
  void setState(const EmberOrvState& state);
  void updateOutput();
  void setDipAngleParam(int year, int month, int day, double latitude, double longitude,
                        double altitude);
  const EmberOrvParams* params() const noexcept { return m_params; }
  void setupDefaults();
  void cleanup();
  void cleanStatics();

  // Steps of run.
  void ellipseFit();
  void geometricalSelection();
  void rotationAlignment3D();
  void refinement3D();
  void rotationAlignment2D();
  void refinement2D();
  void formSolution2D();

  // rmsError := sqrt(Σ(|‖D·m_i + o‖ - 1|)² / N) in degrees (the factor 180/π).
  void errorMeasure();
  // Finite D and o, |D·o| <= 65500 and |D| <= 1e20, elementwise.
  bool checkResultIsValid();
  // det(D) and the share of |diag(D)| in the sum of |D|.
  bool checkDetAndDiagIsAcceptable();
  // Mean corrected selected length within 0.02 of 1 and spread below 0.009 (3-D) or
  // 0.03 (2-D).
  bool checkAvgMcsAndMaxErrorIsGood(bool is3D);
  // Steps 6 to 10 of run: error measure, checks and grade into the output.
  void grade();
  // Iterations of the last refinement's solve (for diagnostics).
  int refinementIterations() const noexcept { return m_refinementIterations; }

  // Helpers of the selection over vectors of doubles (indices held as doubles).
  static void sort(zorvek::Vector& out, const zorvek::Vector& in);
  // Distinct values ascending, and per input element the index of its value.
  static void unique(zorvek::Vector& values, zorvek::Vector& labels, const zorvek::Vector& in);
  // Positions (ascending) of the elements equal to value.
  static void getIndex(zorvek::Vector& out, const zorvek::Vector& in, double value);
  // The elements at the given positions; positions beyond the input are dropped.
  static void getByIndex(zorvek::Vector& out, const zorvek::Vector& in, const zorvek::Vector& indices);

 private:
  EmberOrvState* m_state;
  EmberOrvParams* m_params;
  EmberOrvOutput* m_output;
  int m_refinementIterations;
};
