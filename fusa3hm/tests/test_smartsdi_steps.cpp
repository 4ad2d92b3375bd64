// The smart strapdown step against its sub-steps run one by one in their documented
// order, bit for bit, on long mixed input streams: interpolated samples, samples without
// field or of no duration, gyroscope and accelerometer clips, half turns and negative
// scalar parts, bias, feedback and hard-iron changes. The digests pin the step's
// results on the same streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterstate.h"
#include "fusa3hmsmartsdi.h"
#include "sdi_feedback.h"
#include "zorvek_settings.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;

namespace {

// The sub-steps in the order of the step's definition, each on the state itself.
void stepBySubSteps(SmartSdi& sdi, FilterState& state) {
  SmartSdiState& s = state.smartSDIState;
  const auto& in = state.smartSensorSample.get();
  if (!s.initialized) {
    sdi.initialize();
    s.initialized = !in.interpSample && in.validMag;
  }
  if (s.windowComplete) sdi.resetWindow();
  sdi.calibrateSensorData();
  sdi.windowImuData();
  sdi.compressMagneticData();
  sdi.handleInterpolation();
  if (!in.interpSample) {
    sdi.updateMagneticIndicators();
    sdi.handleClip();
    sdi.determineEndWindow();
    sdi.updateZruIndicator();
  }
  sdi.outputGenerator();
}

// Every value of a tree as "key=text" lines in key order; the text form of a double
// reads back to the same bits.
void treeText(const SettingsFile& tree, const std::string& prefix, std::string& out) {
  std::map<std::string, const Variant*> values;
  for (const auto& v : tree.values()) values[v.first] = &v.second;
  for (const auto& v : values) {
    out += prefix + v.first + "=";
    v.second->writeToString(out);
    out += "\n";
  }
  std::map<std::string, const SettingsFile*> children;
  for (const auto& c : tree.children()) children[c.first] = &c.second;
  for (const auto& c : children) treeText(*c.second, prefix + c.first + ".", out);
}

std::string stateText(const FilterState& state) {
  SettingsFile t;
  state.writeToSettingsFile(t);
  std::string out;
  treeText(t, "", out);
  return out;
}

// The strapdown integration's own part of the tree: its sub-state and the sample it publishes.
std::string sdiText(const FilterState& state) {
  SettingsFile s, f;
  state.smartSDIState.writeToSettingsFile(s);
  state.fusaSample->writeToSettingsFile(f);
  std::string out;
  treeText(s, "smartSDIState.", out);
  treeText(f, "fusaSample.", out);
  return out;
}

uint64_t fnv1a(const std::string& text, uint64_t h = 0xcbf29ce484222325ull) {
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// A small generator of its own, so that the streams do not depend on a library's distributions.
struct Stream {
  uint64_t s;
  double uniform() {  // [0, 1)
    s += 0x9e3779b97f4a7c15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  double between(double a, double b) { return a + (b - a) * uniform(); }
  bool chance(double p) { return uniform() < p; }
};

struct Case {
  const char* name;
  uint64_t seed;
  double nominalT, dt, exponent, avgVarMin, clamp, detectionRate, zruWindow, initVar;
  uint64_t digest;
};

FilterParams paramsOf(const Case& c) {
  FilterParams p;
  p.nominalT = c.nominalT;
  p.tauMagVar = 2.0;
  p.magVarInputClamp = c.clamp;
  p.magStd = 0.01;
  p.fMagDist = 1.5;
  p.fMagMagAvgVarMin = c.avgVarMin;
  p.fMagMagAvgVarExp = c.exponent;
  p.initMagVar = Vector3(c.initVar, 2 * c.initVar, 3 * c.initVar);
  p.initMagAvgVar = Vector3(0.5 * c.initVar, c.initVar, 0.0);
  p.zruDetectionRate = c.detectionRate;
  p.updateRateZru = c.zruWindow;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.ndGyrRad(i, j) = i == j ? 0.001 * (i + 1) : 0.0;
  return p;
}

// offset + three draws in [lo, hi), drawn x first: the draws are sequenced, not arguments
// of one call (whose order of evaluation differs between compilers).
Vector3 drawn(Stream& g, double lo, double hi, const Vector3& offset) {
  const double x = g.between(lo, hi);
  const double y = g.between(lo, hi);
  const double z = g.between(lo, hi);
  return Vector3(offset[0] + x, offset[1] + y, offset[2] + z);
}

// The k-th input of a stream; the first samples carry no field, so initialisation repeats.
Fusa3hmFilterInput inputOf(Stream& g, int k, double dt) {
  Fusa3hmFilterInput in;
  in.zero();
  const bool halfTurn = g.chance(0.01);
  const double rate = halfTurn ? g.between(150.0, 370.0) * dt : g.between(0.0, 6.0) * dt;
  double axis[3] = {g.between(-1, 1), g.between(-1, 1), g.between(-1, 1)};
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double a = 0.5 * (halfTurn ? rate / dt * 0.01 : rate);
  const double sign = g.chance(0.05) ? -1.0 : 1.0;
  in.sdi.dq = Quaternion(sign * std::cos(a), sign * std::sin(a) * axis[0] / n, sign * std::sin(a) * axis[1] / n,
                         sign * std::sin(a) * axis[2] / n);
  in.sdi.dv = drawn(g, -0.01, 0.01, Vector3(0.0, 0.0, 9.81 * dt));
  in.sdi.T = g.chance(0.01) ? 0.0 : dt * g.between(0.5, 1.5);
  in.validMag = k >= 5 && g.chance(0.6);
  in.interpSample = g.chance(0.1);
  const double r = g.uniform();
  if (!in.validMag && r < 0.05)
    in.mag = Vector3(0.0, 0.0, 0.0);
  else if (!in.validMag && r < 0.1)
    in.mag = Vector3(12.0, 0.0, 0.0);
  else
    in.mag = drawn(g, -0.05, 0.05, Vector3(0.3, 0.1, -0.9));
  if (g.chance(0.02)) in.clipFlags.flags = g.chance(0.5) ? 0x0020 : 0x0004;
  return in;
}

// A state fed the way a restore sets its shared records: through its tree. The tree is
// written once; between samples only what the strapdown integration writes changes in it.
struct FedState {
  FilterState state;
  SettingsFile tree;
  FedState() {
    state.zero();
    state.writeToSettingsFile(tree);
  }
  void feed(const Fusa3hmFilterInput& in, const FilterState::KalmanFeedback* fb,
            const FilterState::CalibrationParams* cal) {
    state.smartSDIState.writeToSettingsFile(tree.subTree("smartSDIState"));
    state.fusaSample->writeToSettingsFile(tree.subTree("fusaSample"));
    in.writeToSettingsFile(tree.subTree("smartSensorSample"));
    if (fb) fb->writeToSettingsFile(tree.subTree("kalmanFeedback"));
    if (cal) cal->writeToSettingsFile(tree.subTree("calibrationParams"));
    state.readFromSettingsFile(tree);
  }
};

constexpr int kSamples = 1200;

const Case kCases[] = {
    {"one exponent, 120 Hz into 60 Hz windows", 1, 1.0 / 60, 1.0 / 120, 1.0, 1.0, 0.01, 30.0, 0.5, 0.0,
     0x826f5b34bc6f3c3full},
    {"square exponent, 100 Hz windows", 2, 1.0 / 100, 1.0 / 400, 2.0, 0.2, 1e-4, 50.0, 0.2, 1e-4, 0xb9274f471b0a26cfull},
    {"fractional exponent, 30 Hz windows", 3, 1.0 / 30, 1.0 / 60, 0.7, 0.5, 1e-3, 20.0, 1.0, 1e-3, 0x74067c100e2a26f4ull},
};

// The stream of a case, sample by sample, with a new feedback and hard iron every 150 samples.
class Feeder {
 public:
  explicit Feeder(const Case& c) : m_case(c), m_g{c.seed} {
    m_fb = fusa3hmtest::plainFeedback();
    m_cal.zero();
  }
  // Feeds sample k into every state given.
  template <typename... States>
  void next(int k, States&... states) {
    const bool change = k % 150 == 0;
    if (change) {
      m_fb.bGyr = drawn(m_g, -0.02, 0.02, Vector3(0.0, 0.0, 0.0));
      m_fb.tauMagAvg = m_g.between(0.5, 3.0);
      m_fb.fMagGyrBiasStd = m_g.between(0.5, 2.0);
      m_fb.initialized = k > 0 && m_g.chance(0.7);
      m_cal.bMag = drawn(m_g, -0.1, 0.1, Vector3(0.0, 0.0, 0.0));
    }
    const Fusa3hmFilterInput in = inputOf(m_g, k, m_case.dt);
    (states.feed(in, change ? &m_fb : nullptr, change ? &m_cal : nullptr), ...);
  }

 private:
  const Case& m_case;
  Stream m_g;
  FilterState::KalmanFeedback m_fb;
  FilterState::CalibrationParams m_cal;
};

}  // namespace

// Lockstep on two states; the digest of the step's results after every sample pins them.
TEST(SmartSdiSteps, SingleStepEqualsTheSubStepsInTheirOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const FilterParams params = paramsOf(c);
    FedState x, y;
    FilterState &stepped = x.state, &bySubSteps = y.state;
    SmartSdi a(&params, &stepped), b(&params, &bySubSteps);
    a.coldStart();
    b.coldStart();
    Feeder feeder(c);
    uint64_t h = 0xcbf29ce484222325ull;
    int windows = 0, zruWindows = 0;
    for (int k = 0; k < kSamples; ++k) {
      feeder.next(k, x, y);
      a.singleStep();
      stepBySubSteps(b, bySubSteps);
      const std::string got = sdiText(stepped), want = sdiText(bySubSteps);
      if (got != want) {
        EXPECT_EQ(got, want) << "sample " << k;
        break;
      }
      h = fnv1a(got, h);
      windows += stepped.fusaSample->windowComplete;
      zruWindows += stepped.fusaSample->windowCompleteZru;
    }
    // Nothing else in the state differs either.
    EXPECT_EQ(stateText(stepped), stateText(bySubSteps));
    // The stream closes windows of both kinds often enough to matter.
    EXPECT_GT(windows, 100);
    EXPECT_GT(zruWindows, 5);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    EXPECT_EQ(h, c.digest) << "digest " << hex;
  }
}
