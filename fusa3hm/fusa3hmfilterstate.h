// The persisted state of the 3hm filter: its sub-state records.
#pragma once

#include "fusa3hmclipflags.h"
#include "fusa3hmfilterinput.h"
#include "fusa3hmfilteroutput.h"
#include "sdi.h"
#include "settingsawareobject.h"
#include "zorvek_matrix.h"
#include "zorvek_matrixarray.h"
#include "zorvek_quaternion.h"
#include "zorvek_rng.h"
#include "zorvek_settings.h"
#include "zorvek_vector.h"

#include <array>
#include <cmath>
#include <limits>

namespace zorvek {
class Fusa3hmFilter;
namespace fusa3hm {
class FilterParams;
class FilterState;
class KalmanFilter;
class Ortivo;
class SmartSdi;
class UserFuser;
using Matrix12x12 = MatrixF<12, 12>;  // one macro argument
}  // namespace fusa3hm
}  // namespace zorvek

// The Kalman sub-state's registered members: X(type, member, key) without default,
// D(type, member, key, default) with one (registration order).
#define FUSA3HM_KALMAN_STATE_MEMBERS(X, D) \
  X(zorvek::Quaternion, q_ls, "q_ls") \
  X(zorvek::VectorF<12>, x, "x") \
  X(zorvek::VectorF<12>, sx, "sx") \
  X(zorvek::fusa3hm::Matrix12x12, sQx, "sQx") \
  X(zorvek::fusa3hm::Matrix12x12, A, "A") \
  X(zorvek::fusa3hm::Matrix12x12, sQw, "sQw") \
  X(zorvek::Vector3, gyrLpf, "gyrLpf") \
  X(zorvek::Vector3, eAcc, "eAcc") \
  X(zorvek::Vector3, eMag, "eMag") \
  X(zorvek::Vector3, eZru, "eZru") \
  X(zorvek::Vector3, eM0Def, "eM0Def") \
  X(double, magDistAvg, "magDistAvg") \
  X(double, tauMagAvg, "tauMagAvg") \
  X(double, tAccum, "tAccum") \
  X(double, fMagGyrBiasStd, "fMagGyrBiasStd") \
  X(double, prevMagDistUnclamped, "prevMagDistUnclamped") \
  X(double, magIndicatorGyroClipTimer, "magIndicatorGyroClipTimer") \
  X(bool, magIndicatorGyroClip, "magIndicatorGyroClip") \
  X(double, magNormDuringGyroClip, "magNormDuringGyroClip") \
  X(double, magNormCounterGyroClip, "magNormCounterGyroClip") \
  X(zorvek::Matrix, magResWin, "magResWin") \
  X(int, magResCountUp, "magResCountUp") \
  X(int, magResCountDown, "magResCountDown") \
  X(int, magResWinCountUp, "magResWinCountUp") \
  X(int, magResWinCountDown, "magResWinCountDown") \
  X(int, magResWinCountDelaySamples, "magResWinCountDelaySamples") \
  X(bool, doApplyMagUpdate1, "doApplyMagUpdate1") \
  X(bool, doApplyMagUpdate2, "doApplyMagUpdate2") \
  D(bool, initialized, "initialized", Variant(false)) \
  D(bool, dynamicInit, "dynamicInit", Variant(false)) \
  D(bool, doHotStart, "doHotStart", Variant(false)) \
  D(bool, doReset, "doReset", Variant(false)) \
  X(zorvek::Vector3, m0ProjDef, "m0ProjDef") \
  X(zorvek::VectorF<2>, magFieldPars, "magFieldPars") \
  X(double, cRedefine, "cRedefine") \
  X(double, redefClipTimer, "redefClipTimer") \
  X(zorvek::Vector3, axisRedefine, "axisRedefine") \
  X(zorvek::Quaternion, qRedefine, "qRedefine") \
  X(zorvek::VectorF<12>, sxBackup, "sxBackup") \
  X(zorvek::fusa3hm::Matrix12x12, sQxBackup, "sQxBackup") \
  X(zorvek::Vector3, bGyr, "bGyr") \
  X(bool, bGyrStable, "bGyrStable") \
  X(zorvek::Vector3, biasUncertainty, "biasUncertainty") \
  X(zorvek::Vector3, orientationUncertainty, "orientationUncertainty") \
  X(double, magNormDominant, "magNormDominant") \
  X(double, magDipDominantRad, "magDipDominantRad") \
  X(zorvek::Vector3, m0Def, "m0Def") \
  D(zorvek::Vector3, m0Avg, "m0Avg", zeroVector3()) \
  D(zorvek::Vector3, v_l, "v_l", zeroVector3()) \
  D(double, accDivMonTimeAboveThreshold, "accDivMonTimeAboveThreshold", Variant(0)) \
  D(double, accDivMonTimeToIgnore, "accDivMonTimeToIgnore", Variant(0)) \
  D(double, accDivMonClipIgnoreTime, "accDivMonClipIgnoreTime", Variant(0)) \
  D(zorvek::Vector3, accDiv, "accDiv", zeroVector3()) \
  D(zorvek::Vector3, accDivMonVel_l, "accDivMonVel_l", zeroVector3())

namespace zorvek {
namespace fusa3hm {

// The Kalman sub-filter family's private sub-state: 54 registered values and the
// random generator, kept in the subtree "randomizer".
class KalmanFilterState : public SettingsAwareObject {
 public:
  KalmanFilterState();
  KalmanFilterState(const KalmanFilterState& other);
  KalmanFilterState& operator=(const KalmanFilterState& other);
  using SettingsAwareObject::operator=;

  // The generic write, then the generator into "randomizer".
  void writeToSettingsFile(SettingsFile& tree) const override;
  // The generic read (its failures propagate), then the generator from "randomizer";
  // an absent or unreadable generator restarts from seed 0.
  void readFromSettingsFile(const SettingsFile& tree) override;

#define FUSA3HM_DECLARE_MEMBER(type, member, key) type member;
#define FUSA3HM_DECLARE_DEFAULTED(type, member, key, value) type member;
  FUSA3HM_KALMAN_STATE_MEMBERS(FUSA3HM_DECLARE_MEMBER, FUSA3HM_DECLARE_DEFAULTED)
#undef FUSA3HM_DECLARE_DEFAULTED
#undef FUSA3HM_DECLARE_MEMBER

  Rng randomizer;

 private:
  void saoInit();
};

// A strapdown-integration increment under the name the state's records use.
class PublicSdi : public SdiData {
 public:
  using SdiData::SdiData;
};

// The sample the strapdown integration hands on for every completed window; its clip
// flags sit under "" beside "magCounter". No defaults.
class FusaSample : public SettingsAwareObject {
 public:
  FusaSample();
  FusaSample(const FusaSample& other);
  FusaSample& operator=(const FusaSample& other);
  using SettingsAwareObject::operator=;

  // "internal.*": the window sum in the form of the input record's first five fields.
  SdiData internalImu;
  Vector3 internalMag{0.0, 0.0, 0.0};
  Fusa3hmClipFlags clipFlags;
  bool interpSample = false;
  bool internalValidMag = false;
  int magCounter = 0;
  bool windowComplete = false;
  Quaternion dqIntZru;
  VectorF<4> dqVar;
  int dqCounter = 0;
  double tZru = 0.0;
  bool windowCompleteZru = false;
  Vector3 expectedVarMean{0.0, 0.0, 0.0};
  double magDistUnclamped = 0.0;
  // "calibratedInput.*": the current input sample after calibration.
  SdiData calibratedImu;
  Vector3 calibratedMag{0.0, 0.0, 0.0};
  bool calibratedValidMag = false;

 private:
  void saoInit();
};

// The smart strapdown integration's working state; the window under construction is an
// input record under "fusaSample". No defaults.
class SmartSdiState : public SettingsAwareObject {
 public:
  SmartSdiState();
  SmartSdiState(const SmartSdiState& other);
  SmartSdiState& operator=(const SmartSdiState& other);
  using SettingsAwareObject::operator=;

  Fusa3hmFilterInput fusaSample;
  Quaternion dqAtDetectionRate;
  double dtAtDetectionRate = 0.0;
  Quaternion dqIntZru;
  VectorF<4> dqVar;
  int dqCounter = 0;
  double tZru = 0.0;
  bool windowCompleteZru = false;
  Vector3 expectedVarMean{0.0, 0.0, 0.0};
  double magDistUnclampedAvg = 0.0;
  VectorF<4> dqSum;
  VectorF<4> dqSquareSum;
  bool windowComplete = false;
  Quaternion qInt;
  int magCounter = 0;
  double tMag = 0.0;
  Vector3 magAvg{0.0, 0.0, 0.0};
  Vector3 magVar{0.0, 0.0, 0.0};
  Vector3 magAvgVar{0.0, 0.0, 0.0};
  bool initialized = false;
  PublicSdi calibratedImu;
  Vector3 calibratedMag{0.0, 0.0, 0.0};
  bool calibratedValidMag = false;

  // Not registered: exp(-t / tau) for the last (t, tau) of each field average, which
  // repeat from sample to sample. Only ever a pair and its value, so copies need not
  // carry them.
  struct DecayMemo {
    double t = std::numeric_limits<double>::quiet_NaN(), tau = t, value = t;
    double operator()(double t_, double tau_) {
      // The sign of a zero duration matters: -t / ±0 is ∓inf.
      if (!(t_ == t && tau_ == tau) || std::signbit(tau_) != std::signbit(tau)) {
        t = t_, tau = tau_;
        value = std::exp(-t_ / tau_);
      }
      return value;
    }
  };
  DecayMemo avgDecay, varDecay;

 private:
  void saoInit();
};

// The user fuser's current sample after calibration (registered by UserFuserState).
struct UserFuserCalibratedStuff {
  PublicSdi increment;
  Vector3 mag{0.0, 0.0, 0.0};
  bool validMag = false;
  Vector3 calAcc{0.0, 0.0, 0.0};
  Vector3 calGyr{0.0, 0.0, 0.0};
};

// The user fuser's working state. No defaults.
class UserFuserState : public SettingsAwareObject {
 public:
  UserFuserState();
  UserFuserState(const UserFuserState& other);
  UserFuserState& operator=(const UserFuserState& other);
  using SettingsAwareObject::operator=;

  Vector3 dvPrev{0.0, 0.0, 0.0};
  double tPrev = 0.0;
  double dt = 0.0;
  bool interpSample = false;
  bool gyrBiasStable = false;
  bool inhomogeneousMagField = false;
  double validityCounter = 0.0;
  bool initialized = false;
  Vector3 accuracyMeasure{0.0, 0.0, 0.0};
  Quaternion q_ls{0.0, 0.0, 0.0, 0.0};
  Vector3 freeAcc{0.0, 0.0, 0.0};
  Vector3 freeDv{0.0, 0.0, 0.0};
  Fusa3hmOutputClipFlags flags;
  UserFuserCalibratedStuff calibratedInput;

 private:
  void saoInit();
};

// The in-use field mapper's working state; only "initialized" has a default (false).
// arrayCounter and biasEstimationArray hold as many slots as last sized or read.
class OrtivoState : public SettingsAwareObject {
 public:
  OrtivoState();
  OrtivoState(const OrtivoState& other);
  OrtivoState& operator=(const OrtivoState& other);
  using SettingsAwareObject::operator=;

  Vector3 bias{0.0, 0.0, 0.0};
  double radius = 0.0;
  Vector3 newBias{0.0, 0.0, 0.0};
  double newRadius = 0.0;
  int biasUpdateCounter = 0;
  int radiusUpdateCounter = 0;
  Vector arrayCounter;
  MatrixArray biasEstimationArray;
  bool isDisturbed = false;
  double residuals = 0.0;
  int distCounter = 0;
  Vector3 distCheckMean{0.0, 0.0, 0.0};
  Vector3 distCheckVar{0.0, 0.0, 0.0};
  bool initialized = false;
  // Not registered: no fit accepted since the field mapper initialised.
  bool firstFit = false;

 private:
  void saoInit();
};

// A shared record as its readers see it: the record is a private base, so only the
// state itself and the named writers (a void writer names none) can change it; everyone
// reads it through -> or get(). It adds no members and no virtual operations.
template <class Record, class Writer, class SecondWriter = void>
class ReadOnlyView : private Record {
 public:
  ReadOnlyView() = default;
  ReadOnlyView(const ReadOnlyView& other) = default;

  const Record& get() const { return *this; }
  const Record* operator->() const { return this; }

 private:
  friend class FilterState;
  friend Writer;
  friend SecondWriter;

  ReadOnlyView& operator=(const ReadOnlyView& other) = default;
  Record& writable() { return *this; }
};

// The complete state of one 3hm filter: four private sub-states, five shared records
// held as read-only views, the initial-state tree and the measurement updates' scratch.
class FilterState : public SettingsAwareObject {
 public:
  using KalmanFilterState = fusa3hm::KalmanFilterState;
  using SmartSdiState = fusa3hm::SmartSdiState;
  using UserFuserState = fusa3hm::UserFuserState;
  using OrtivoState = fusa3hm::OrtivoState;

  // The in-use field mapper's published magnetometer calibration.
  class CalibrationParams : public SettingsAwareObject {
   public:
    CalibrationParams();
    CalibrationParams(const CalibrationParams& other);
    CalibrationParams& operator=(const CalibrationParams& other);
    using SettingsAwareObject::operator=;

    Vector3 bMag{0.0, 0.0, 0.0};

   private:
    void saoInit();
  };

  // What the Kalman sub-filter hands to the strapdown integration and the user fuser;
  // only "initialized" and "hotStart" have defaults (false).
  class KalmanFeedback : public SettingsAwareObject {
   public:
    KalmanFeedback();
    KalmanFeedback(const KalmanFeedback& other);
    KalmanFeedback& operator=(const KalmanFeedback& other);
    using SettingsAwareObject::operator=;

    Vector3 bGyr{0.0, 0.0, 0.0};
    double tauMagAvg = 0.0;
    double fMagGyrBiasStd = 0.0;
    Quaternion q_ls{0.0, 0.0, 0.0, 0.0};
    Quaternion qRedefine{0.0, 0.0, 0.0, 0.0};
    Vector3 eMag{0.0, 0.0, 0.0};
    Vector3 eAcc{0.0, 0.0, 0.0};
    Vector3 biasUncertainty{0.0, 0.0, 0.0};
    Vector3 orientationUncertainty{0.0, 0.0, 0.0};
    bool dynamicInit = false;
    bool bGyrStable = false;
    bool initialized = false;
    bool hotStart = false;

   private:
    void saoInit();
  };

  class SensorSample : public Fusa3hmFilterInput {};

  using FusaSampleConst = ReadOnlyView<FusaSample, SmartSdi, Fusa3hmFilter>;
  using CalibrationParamsConst = ReadOnlyView<CalibrationParams, Ortivo>;
  using KalmanFeedbackConst = ReadOnlyView<KalmanFeedback, KalmanFilter>;
  using SensorSampleConst = ReadOnlyView<SensorSample, Fusa3hmFilter>;
  using OutputData = ReadOnlyView<Fusa3hmFilterOutput, UserFuser>;

  static constexpr int kScratchSize = 1024;

  FilterState();
  FilterState(const FilterState& other);
  // The generic assignment, then the scratch array and the initial-state tree.
  FilterState& operator=(const FilterState& other);
  using SettingsAwareObject::operator=;

  // The generic write, then "initialState" replaced by a copy of initialState.
  void writeToSettingsFile(SettingsFile& tree) const override;
  // The generic read (its failures propagate, initialState then unchanged), then
  // initialState from "initialState" (empty when absent).
  void readFromSettingsFile(const SettingsFile& tree) override;

  // Throws ZvException naming the member when a variable-sized member of an
  // initialised sub-state does not fit the parameter set: nEstimates counters and
  // nEstimates 5 x 3 matrices in the field mapper, ceil(magResWinTime / T) x 3 residual
  // rows in the Kalman sub-state (T = nominalT when positive, else 1). A restored
  // state must pass it before a sub-filter runs on it.
  void checkSizes(const FilterParams& params) const;

  FusaSampleConst fusaSample;
  CalibrationParamsConst calibrationParams;
  std::array<double, kScratchSize> scratch{};
  KalmanFilterState kalmanState;
  KalmanFeedbackConst kalmanFeedback;
  OrtivoState inUseOrvState;
  UserFuserState userFuserState;
  SmartSdiState smartSDIState;
  SensorSampleConst smartSensorSample;
  OutputData userOutput;
  SettingsFile initialState;

 private:
  void saoInit();
};

}  // namespace fusa3hm
}  // namespace zorvek
