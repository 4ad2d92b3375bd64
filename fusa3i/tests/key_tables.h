// The persisted forms of the 3i records as data: key and stored kind, in table order.
// Kinds: 'V' vector (with its length, 0 for a variable one), 'M' matrix (rows x cols,
// 0 for a variable one), 'Q' quaternion, 'B' bool, 'I' 32-bit integer, 'F' double.
#pragma once

#include <random>
#include <set>
#include <string>
#include <vector>

#include "zorvek_settings.h"

namespace fusa3itest {

// One row of a table. rows and cols count only for 'V' and 'M', where 0 leaves the size open; for
// the other kinds they are 0 and have no meaning. key points at a string literal, so compare it by
// content, not by address.
struct KeyKind {
  const char* key;
  char kind;
  int rows;  // vector length or matrix rows
  int cols;
};

// The state record: 89 keys.
inline const std::vector<KeyKind>& stateKeys() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Three entries have an open size: magResWin, whose row count follows the window time
  // (0.5 s at 100 Hz gives 50 rows), and the two accCalPosNeg stores, which initialisation gives
  // six elements. The detector's dqSum and dqVar are four-element vectors and not quaternions,
  // unlike dqWindow.
  static const std::vector<KeyKind> keys = {
      {"x", 'V', 12, 0}, {"a_l", 'V', 3, 0}, {"clipSolve_state", 'V', 3, 0}, {"firstIteration", 'B', 0, 0},
      {"isValidAge", 'I', 0, 0}, {"m0_def", 'V', 3, 0}, {"mag_s_prev", 'V', 3, 0}, {"mag_avg", 'V', 3, 0},
      {"mag_var", 'V', 3, 0}, {"magAvg", 'V', 3, 0}, {"magVar", 'V', 3, 0}, {"NR_magCounter", 'I', 0, 0},
      {"sQx", 'M', 12, 12}, {"sx", 'V', 12, 0}, {"v_l", 'V', 3, 0}, {"m0_proj_def", 'V', 3, 0},
      {"q_ls", 'Q', 0, 0}, {"q_redefine", 'Q', 0, 0}, {"acc_div", 'V', 3, 0},
      {"accDivMon_samples_above_threshold", 'I', 0, 0}, {"accDivMonIgnoreSamples", 'I', 0, 0},
      {"accDivMon_initial_f_acc_boost", 'F', 0, 0}, {"accDivMon_initial_f_acc_boost_previous", 'F', 0, 0},
      {"c_mag_spat", 'F', 0, 0}, {"zruRunning", 'B', 0, 0}, {"zruRunStatusFlag", 'B', 0, 0},
      {"zruSamplesRejected", 'B', 0, 0}, {"zruCurrentSampleRejected", 'B', 0, 0},
      {"zruSamplesToProcess", 'I', 0, 0}, {"zruSamplesBelowThreshold", 'I', 0, 0},
      {"magFieldDipAngleRad", 'F', 0, 0}, {"normMag", 'F', 0, 0}, {"sdMagVar", 'F', 0, 0},
      {"gyrLPF", 'V', 3, 0}, {"magAvgVar", 'V', 3, 0}, {"magDistAvg", 'F', 0, 0}, {"magResWin", 'M', 0, 3},
      {"magResCountU", 'I', 0, 0}, {"magResCountD", 'I', 0, 0}, {"magResWinCountU", 'I', 0, 0},
      {"magResWinCountD", 'I', 0, 0}, {"magResWinCountDelaySamples", 'I', 0, 0},
      {"stillnessDetectorState.dqSum", 'V', 4, 0}, {"stillnessDetectorState.dqVar", 'V', 4, 0},
      {"stillnessDetectorState.dqWindow", 'Q', 0, 0}, {"stillnessDetectorState.dt", 'F', 0, 0},
      {"stillnessDetectorState.dvSum", 'V', 3, 0}, {"stillnessDetectorState.dvVar", 'V', 3, 0},
      {"stillnessDetectorState.N", 'I', 0, 0}, {"stillnessDetectorState.yGyrSum", 'V', 3, 0},
      {"stillnessDetectorState.yGyrMax", 'F', 0, 0}, {"stillnessDetectorState.yAccMax", 'F', 0, 0},
      {"cZruState.attemptCZru", 'B', 0, 0}, {"cZruState.dqVar", 'V', 4, 0}, {"cZruState.dvVar", 'V', 3, 0},
      {"cZruState.yGyrMean", 'V', 3, 0}, {"cZruState.yGyrMax", 'F', 0, 0}, {"cZruState.yAccMax", 'F', 0, 0},
      {"performCZru_on_X", 'B', 0, 0}, {"performCZru_on_Y", 'B', 0, 0}, {"performCZru_on_Z", 'B', 0, 0},
      {"accCalLowPassAccumulatedTime", 'F', 0, 0}, {"accCalPosNegAccumulatedTime", 'F', 0, 0},
      {"nAccCalPosNegSamples", 'F', 0, 0}, {"accMeanPosNeg", 'V', 3, 0}, {"zl_s_meanPosNeg", 'V', 3, 0},
      {"accCalPosNegStillMeasure", 'F', 0, 0}, {"nAccStillMeasureSamples", 'F', 0, 0},
      {"accCalIgnoreTime", 'F', 0, 0}, {"inclMinLowPass", 'V', 3, 0}, {"inclMaxLowPass", 'V', 3, 0},
      {"nAccCalLowPassUpdates", 'F', 0, 0}, {"accBiasLowPass", 'V', 3, 0}, {"uncalibratedAcc", 'V', 3, 0},
      {"inclMinPosNeg", 'V', 3, 0}, {"inclMaxPosNeg", 'V', 3, 0}, {"accCalPosNegStillmeasureStore", 'V', 0, 0},
      {"accCalPosNegMeanStore", 'V', 0, 0}, {"accCalPosNegUpdates", 'V', 3, 0}, {"accBiasPosNeg", 'V', 3, 0},
      {"accCalPosNegUpdatedChannel", 'I', 0, 0}, {"accGainPosNeg", 'V', 3, 0},
      {"estCalFeedback.accBias", 'V', 3, 0}, {"estCalFeedback.accGain", 'V', 3, 0},
      {"estCalFeedback.accBiasPrev", 'V', 3, 0}, {"inputDqIcc", 'Q', 0, 0}, {"bMagIcc", 'V', 3, 0},
      {"kMagIcc", 'M', 3, 3}, {"iccDdt", 'F', 0, 0}};
  return keys;
}

// The parameter set as written: the keys of the fields (the written spelling) and the
// initial conditions; the five read spellings that differ are readSpellings().
inline const std::vector<KeyKind>& paramKeys() {
  // A lambda fills the table once, one stored kind after another, so a new key belongs in the
  // array of the kind it is written with.
  static const std::vector<KeyKind> keys = [] {
    std::vector<KeyKind> k;
    // The sd_init keys at the end stand beside the others without a group of their own, though the
    // fields sit in initialConditions. accCalIgnoreTime is also a key of the state record, as is
    // accDivMonIgnoreSamples, so a tree holding both records needs a different prefix for each.
    const char* doubles[] = {
        "accRange", "c_acc", "c_mag_avg", "c_mag_local", "c_mag_max", "c_mag_redefine", "c_mag_var", "c_vel",
        "declination_angle_rad", "dp_boost", "nrZruCheck", "sigmaDqZruThreshold", "sigmaDvZruThreshold",
        "omegaMaxStillness", "accMaxStillness", "stillnessDetectionRate", "m_gyrBiasUncertaintyThreshold",
        "f_acc_dynamic", "f_acc_oor", "f_gyr_dynamic", "f_gyr_oor", "f_gyrLPF_dynamic", "c_f_gyrLPF_dynamic",
        "f_magvar", "gyrRange", "p_mag_spat", "sampleTime", "sd_w_mag_temporal_max", "sd_w_mag_temporal_min",
        "validity_accThreshold", "validity_angularUncertaintyThreshold", "validity_gyroBiasThreshold",
        "validity_magThreshold", "zruDuration", "zruThreshold", "f_zruThreshold", "c_redefine_temporal",
        "c_redefine_delta_x0", "delta_x0_threshold", "c_redefine_magDist", "c_redefine_sdHeading",
        "c_redefine_spatial", "c_redefine_dominantMagField", "sdHeadingThresholdRad", "omegaRedefTypicalRad",
        "omegaRedefMinRad", "maxRedefAngleRad", "m_initial_f_acc_boost_max", "m_initial_f_acc_boost_min",
        "m_f_acc_boost_decrease_time", "m_f_acc_boost_increase_time", "m_f_acc_boost_delta_increase",
        "m_f_acc_boost_delta_decrease", "m_accDivMon_threshold_highBoost", "accDivMonThreshold",
        "accDivMon_cDecay", "f_acc_boost", "f_cZruNoise", "f_zruNoise", "magDist_threshold", "magVerticalAngle",
        "magDistNorm_max", "tau_acc", "magStd", "f_magDist", "magDistMin", "magDistMax", "c_magVar",
        "magVarInputClamp", "f_mag_magAvgVarMin", "f_mag_magAvgVar_exp", "gyrBiasStdMax", "gyrBiasStdMin",
        "f_mag_gyrBiasStdMax", "f_mag_gyrBiasStdMin", "f_mag_gyrBiasStd_exp", "f_tau_magDistAvgMin",
        "f_tau_magDistAvgMax", "f_tau_gyrBiasStdMin", "f_tau_gyrBiasStdMax", "tauMagAvg0", "magDistAvgMax",
        "magDistAvgMin", "c_magDistAvgU", "c_magDistAvgD", "magResThGyrBias", "magResTh", "magResWinTh",
        "magResWinTime", "accCalFusaCorrectionThresholdRad", "accCalPosNegEstimationTime",
        "accCalOmegaStillnessRad", "accCalMaxUpdates", "accCalMaxGainDiffSanityCheck",
        "accCalLowPassEstimationTime", "accCalInclinationThresholdRad", "accCalIgnoreTime", "sd_init_acc",
        "sd_init_gyrBias", "sd_init_mag", "sd_init_magvar", "sd_init_orient"};
    // Flags are stored as bools; one listed among the integers instead would make kindMismatch
    // report it.
    const char* flags[] = {"doAccUpdate", "doOrvInUse", "doClipSolve", "doFixedGravity", "doInitialGyroBiasUpdate",
                           "doMagAidedUpdate", "doMagAidedVruUpdate", "doMagUpdate", "doRedefine",
                           "convergeNorthWithoutRedefine", "doRedefineTemporal", "doRedefineDelta_x0",
                           "doRedefineMagDist", "doRedefineSdHeading", "doRedefineSpatial",
                           "doRedefineDominantMagField", "doCZruUpdate", "doProjectMagOnHoriPlane",
                           "m_doAccDivMon_alternative", "doIcc", "accCalGainPosNegEnabledZ",
                           "accCalGainPosNegEnabledY", "accCalGainPosNegEnabledX", "doAccAutoCalibration",
                           "doAccDivergenceSensorFrame"};
    const char* vectors3[] = {"earthRotation_l", "c_gyrBias", "sigmaDq", "sigmaDv", "sigmaDqStillness",
                              "sigmaDvStillness", "gravity_l", "m0", "axis_redef", "storedGyrBias",
                              "storedAccBias", "storedGainBias", "storedLatLongAlt"};
    const char* matrices[] = {"RnMagUpdate", "sQv_accLowPass", "sQvAcc", "sQvGyr", "sQvMag", "sQw_mag",
                              "sQw_mag_spat", "sQwGyrBias", "sQv_magAidedVru"};
    const char* ints[] = {"isValidAgeInit", "accDivMonIgnoreSamples", "cZruSamplesThreshold",
                          "accDivMon_samples_above_threshold_preset", "magResCountUpTh", "magResWinCountUpTh",
                          "magResCountD0", "magResWinCountD0", "magResWinCountDelaySamples"};
    for (auto n : doubles) k.push_back({n, 'F', 0, 0});
    for (auto n : flags) k.push_back({n, 'B', 0, 0});
    for (auto n : vectors3) k.push_back({n, 'V', 3, 0});
    for (auto n : matrices) k.push_back({n, 'M', 3, 3});
    for (auto n : ints) k.push_back({n, 'I', 0, 0});
    // These three fit none of the groups: vectors of four and of two elements, and the only
    // quaternion of the set. nrMagCheck holds the rejection threshold first and the limit of
    // rejections in a row second.
    k.push_back({"f_clipSolve_boost", 'V', 4, 0});
    k.push_back({"nrMagCheck", 'V', 2, 0});
    k.push_back({"q_NWU2ENU", 'Q', 0, 0});
    return k;
  }();
  return keys;
}

// Written spelling -> the spelling the reader takes first.
inline const std::vector<std::pair<const char*, const char*>>& readSpellings() {
  // The first string of each pair is a key of paramKeys() and the second is not, so a tree made
  // from that table holds only the written spelling. Both are plain pointers and need a comparison
  // by content.
  static const std::vector<std::pair<const char*, const char*>> s = {
      {"f_acc_dynamic", "f_dynamic_acc"},
      {"isValidAgeInit", "okAgeInit"},
      {"storedGainBias", "storedAccGain"},
      {"sigmaDqStillness", "sigmaDqStillnessSquared"},
      {"sigmaDvStillness", "sigmaDvStillnessSquared"}};
  return s;
}

// The fixed product parameters: 69 keys in the order the reader visits them.
inline const std::vector<std::string>& fixedKeys() {
  // The order is part of the data and is not quite alphabetical: accCalFusaCorrectionThreshold
  // follows accCalPosNegEstimationTime. Sorting the list would break a comparison with the order
  // of visits. Some names differ slightly from their neighbours in paramKeys(), such as
  // accCalOmegaStillness beside accCalOmegaStillnessRad, so one table can't stand in for the
  // other.
  static const std::vector<std::string> keys = {
      "accCalEnableGainBitfield", "accCalIgnoreTime", "accCalInclinationThreshold",
      "accCalLowPassEstimationTime", "accCalMaxGainDiffSanityCheck", "accCalMaxUpdates", "accCalOmegaStillness",
      "accCalPosNegEstimationTime", "accCalFusaCorrectionThreshold", "accDivMon_threshold_highBoost",
      "accMaxStillness", "angleDiffFromModelMax", "dipDiffFromModelMax", "doAccDivergenceSensorFrame",
      "doAccDivMon_alternative", "doAccelerometerAutoCalibration", "doContinuousZruUpdate", "dom0defUpdate",
      "doProjectMagOnHoriPlane", "f_acc_boost_decrease_time", "f_acc_boost_increase_time", "f_gyrLPF_dynamic",
      "f_mag_gyrBiasStd_exp", "f_mag_gyrBiasStdMax", "f_mag_gyrBiasStdMin", "f_mag_magAvgVar_exp",
      "f_mag_magAvgVarMin", "f_magDist", "f_tau_gyrBiasStdMax", "f_tau_gyrBiasStdMin", "f_tau_magDistAvgMax",
      "f_tau_magDistAvgMin", "gp.filter", "gp.filterVersion", "gp.scenario", "gp.supportedDevices", "gp.type",
      "gp.version", "gyrBiasStdMax", "gyrBiasStdMin", "gyrBiasUncertainty_th", "initial_f_acc_boost_max",
      "initial_f_acc_boost_min", "m0defNorm", "magDistAvgMax", "magDistAvgMin", "magDistMax", "magDistMin",
      "magResTh", "magResThGyrBias", "magResTimeD", "magResTimeU", "magResWinCountDelayTime", "magResWinTh",
      "magResWinTime", "magVarInputClamp", "normDiffFromModelMax", "nrZruCheck", "omegaMaxStillness",
      "sd_v_m0def", "sd_v_mag", "sigmaDqZruThreshold", "sigmaDvZruThreshold", "stillnessDetectionRate",
      "tau_f_gyrLPF_dynamic", "tauMagAvg0", "tauMagDistAvgD", "tauMagDistAvgU", "tauMagVar"};
  return keys;
}

// A tree holding every key of the table under prefix with random values of its kind;
// variable sizes get a window of `rows` rows and vectors of 6 elements.
inline zorvek::SettingsFile randomTree(const std::vector<KeyKind>& table, const std::string& prefix, unsigned seed,
                                       int rows = 50) {
  using namespace zorvek;
  // One generator serves the whole table, so a value depends on the seed and on the keys before
  // it: a key inserted in the middle changes the random values that follow.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  SettingsFile tree;
  for (const KeyKind& k : table) {
    Variant v;
    switch (k.kind) {
      case 'V': {
        // An open length becomes 6, the size of the two accCalPosNeg stores.
        Vector vec(k.rows ? k.rows : 6);
        for (size_t i = 0; i < vec.size; ++i) vec[i] = u(rng);
        v = Variant(vec);
        break;
      }
      case 'M': {
        // Only the row count can be open; cols is used as it stands. With the default of 50 rows,
        // magResWin becomes 50 x 3.
        Matrix m(k.rows ? k.rows : rows, k.cols);
        // One running index covers the matrix, which relies on a newly made matrix having its rows
        // directly one after another.
        for (size_t i = 0; i < m.rows * m.cols; ++i) m.data[i] = u(rng);
        v = Variant(m);
        break;
      }
      // The last argument normalises, so the tree holds a proper rotation, and normalising it
      // again on reading changes no more than rounding.
      case 'Q': v = Variant(Quaternion(u(rng), u(rng), u(rng), u(rng), true)); break;
      case 'B': v = Variant(rng() % 2 == 0); break;
      // At most 59999, which fits in 16 bits, so a counter capped at 65535 can take it unchanged.
      case 'I': v = Variant(static_cast<unsigned int>(rng() % 60000)); break;
      // Takes 'F' and also an unknown letter, so a mistyped kind yields a double here and is then
      // reported by kindMismatch.
      default: v = Variant(u(rng)); break;
    }
    tree.setSetting(prefix, k.key, v);
  }
  return tree;
}

inline std::set<std::string> keysOf(const zorvek::SettingsFile& tree) {
  zorvek::SettingsFile::FlatMap flat;
  // Flattening gives one entry per value under its full path; the set sorts them, so the result
  // compares directly with keySet() whatever the order of writing.
  tree.flattened(flat, "");
  std::set<std::string> out;
  for (const auto& kv : flat) out.insert(kv.first);
  return out;
}

// The prefix goes in front of the key as it is, so it must bring its own separator. A set drops
// repeats: a table with a duplicate key gives fewer elements than it has rows.
inline std::set<std::string> keySet(const std::vector<KeyKind>& table, const std::string& prefix = "") {
  std::set<std::string> out;
  for (const auto& k : table) out.insert(prefix + k.key);
  return out;
}

// Checks the kind (and size) of every key of the table in the tree; "" when all match,
// else the first mismatch.
inline std::string kindMismatch(const zorvek::SettingsFile& tree, const std::string& prefix,
                                const std::vector<KeyKind>& table) {
  using zorvek::Variant;
  // Tests presence, then kind, then size, and stops at the first failure, so toVector and toMatrix
  // run only on a value of the right kind. Keys in the tree that the table lacks go unnoticed;
  // comparing keysOf() with keySet() finds those.
  for (const auto& k : table) {
    const Variant* v = tree.findValue(prefix + k.key);
    if (!v) return std::string("missing ") + k.key;
    const char kind = k.kind == 'I' ? 'I' : k.kind;
    // Relies on the enumerators of Variant::Type having the kind letters as their values.
    if (v->type() != static_cast<Variant::Type>(kind)) return std::string("kind of ") + k.key;
    if (k.kind == 'V' && k.rows && v->toVector().size != static_cast<size_t>(k.rows))
      return std::string("length of ") + k.key;
    if (k.kind == 'M') {
      const zorvek::Matrix m = v->toMatrix();
      // The column count is compared only when the matrix has rows, so an empty one passes
      // whatever its columns. For magResWin, 50 x 3 and an empty matrix both pass, while 50 x 2
      // does not.
      if ((k.rows && m.rows != static_cast<size_t>(k.rows)) || (k.cols && m.rows && m.cols != static_cast<size_t>(k.cols)))
        return std::string("size of ") + k.key;
    }
  }
  return "";
}

}  // namespace fusa3itest
