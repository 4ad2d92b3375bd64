/*
 * Records what simulated devices send, pairs it with the simulator's truth and measures how far
 * estimates are from it. A capture sets the world, opens the port, advances a manual clock step by
 * step, waits at intervals for delivery and then looks up a truth for each packet. Errors are
 * computed here and again by a Python script from CSV files, so that two implementations can be
 * compared. The simulator and its environment variable belong to the whole process, so captures
 * must not overlap.
 */
#include "simrun.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zorvek_settings.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace simrun {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kProductCodeRequest = 0x1C, kProductCodeReply = 0x1D;

// Keeps the live packets; tells when the answer to a request has come (it comes after
// everything the device sent before it, through the same queue).
class Collector : public ZvCallback {
 public:
  // The mutex guards the packets and the reply count between the callbacks and the thread that
  // runs the capture.
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket* p) override {
    std::lock_guard<std::mutex> l(mutex);
    packets.push_back(*p);
  }
  void onMessageReceivedFromDevice(ZvDevice*, const ZvMessage* m) override {
    if (ZvMessage_messageId(m) != kProductCodeReply) return;
    std::lock_guard<std::mutex> l(mutex);
    // A running total that is not set back, so the waiting side asks for its number of requests so
    // far.
    ++replies;
    cv.notify_all();
  }
  // Waits until `count` replies have come; the bound is for a stuck run only.
  bool waitForReplies(int count) {
    std::unique_lock<std::mutex> l(mutex);
    // The condition is tested before waiting too, so a reply that came earlier is not missed.
    // False means that the time ran out.
    return cv.wait_for(l, std::chrono::minutes(5), [&] { return replies >= count; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ZvDataPacket> packets;
  int replies = 0;
};

// Opens the port and looks for the main device that reports the same port name; null when the port
// doesn't open or no device matches.
ZvDevice* openPort(ZvControl* control, const std::string& port) {
  ZvPortInfo info;
  std::strncpy(info.portName, port.c_str(), sizeof info.portName - 1);
  info.baudrate = ZV_BAUD_115200;
  if (!ZvControl_openPort_1(control, &info, 0, 0)) return nullptr;
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(control, &ids);
  for (const ZvDeviceId& id : ids) {
    ZvDevice* d = ZvControl_device(control, &id);
    ZvString name;
    ZvDevice_portName(d, &name);
    if (port == name.c_str()) return d;
  }
  return nullptr;
}

// Restores ZORVEK_SIM and the simulator on every way out.
struct SimulatorScope {
  explicit SimulatorScope(const std::string& world) {
    const char* old = std::getenv("ZORVEK_SIM");
    // Tells a variable that was unset from one that was empty, so that the destructor can restore
    // either. The text is copied because setenv may invalidate the pointer.
    hadOld = old != nullptr;
    if (old) oldValue = old;
    ::setenv("ZORVEK_SIM", world.c_str(), 1);
    ZvSimulator_reset();
    // Simulated time now moves by explicit advances, not with the wall clock.
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  ~SimulatorScope() {
    ZvSimulator_reset();
    if (hadOld) ::setenv("ZORVEK_SIM", oldValue.c_str(), 1);
    else ::unsetenv("ZORVEK_SIM");
  }
  bool hadOld = false;
  std::string oldValue;
};

// Takes a copy because it sorts. The position is interpolated between neighbours: for 1, 2, 3, 4,
// 5 it is 0.95 · 4 = 3.8, which gives 4 + 0.8 · 1 = 4.8. A single value is its own percentile.
double percentile95(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double x = 0.95 * static_cast<double>(v.size() - 1);
  const size_t i = static_cast<size_t>(x);
  return i + 1 < v.size() ? v[i] + (x - static_cast<double>(i)) * (v[i + 1] - v[i]) : v[i];
}

Statistic statistic(const std::vector<double>& v) {
  Statistic s;
  if (v.empty()) return s;
  double sq = 0.0;
  // Meant for magnitudes: max is compared without taking an absolute value.
  for (double x : v) sq += x * x, s.max = std::max(s.max, x);
  s.rms = std::sqrt(sq / static_cast<double>(v.size()));
  s.p95 = percentile95(v);
  return s;
}

// Hamilton product: as rotations, b acts first, then a.
ZvQuaternion mul(const ZvQuaternion& a, const ZvQuaternion& b) {
  return ZvQuaternion{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                      a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z, a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x};
}

// The inverse for a unit quaternion only.
ZvQuaternion conj(const ZvQuaternion& q) { return ZvQuaternion{q.w, -q.x, -q.y, -q.z}; }

// R(q)^T e_z: the vertical in the sensor frame.
void upInSensor(const ZvQuaternion& q, double out[3]) {
  // Turning the sensor about the vertical leaves this vector as it is, which is why comparing two
  // of them gives the tilt without the heading.
  out[0] = 2 * (q.x * q.z - q.w * q.y);
  out[1] = 2 * (q.y * q.z + q.w * q.x);
  out[2] = 1 - 2 * (q.x * q.x + q.y * q.y);
}

bool finite(const Estimate& e) {
  return std::isfinite(e.q.w) && std::isfinite(e.q.x) && std::isfinite(e.q.y) && std::isfinite(e.q.z) &&
         std::isfinite(e.freeAcc[0]) && std::isfinite(e.freeAcc[1]) && std::isfinite(e.freeAcc[2]);
}

}  // namespace

std::string worldsDir() { return ZV_SIMRUN_WORLDS_DIR; }

// Gives 0 for an unreadable file or a missing setting; capture reports that as an error.
double runSeconds(const std::string& worldFile) {
  zorvek::SettingsFile tree;
  if (tree.readZva(ZvString(worldFile.c_str()), "", "") != ZV_RESULT_OK) return 0.0;
  const zorvek::Variant* v = tree.findValue("world.runSeconds");
  return v ? v->toDouble() : 0.0;
}

Capture capture(const std::string& worldFile, const std::string& port, double seconds) {
  return capture(worldFile, port, seconds, HostProcessing());
}

Capture capture(const std::string& worldFile, const std::string& port, double seconds,
                const std::function<std::string(const ZvDataPacket&)>& truthPort) {
  HostProcessing host;
  host.truthPort = truthPort;
  return capture(worldFile, port, seconds, host);
}

// Writes a copy of the world with another seed and returns its path, or an empty string when
// reading or writing fails.
std::string withSeed(const std::string& worldFile, int64_t seed, const std::string& folder) {
  zorvek::SettingsFile tree;
  if (tree.readZva(ZvString(worldFile.c_str()), "", "") != ZV_RESULT_OK) return std::string();
  // Stored as an int, so the seed has to fit one.
  tree.setSetting("world.seed", zorvek::Variant(static_cast<int>(seed)));
  // Without a slash the search gives npos, and npos + 1 is 0, so the whole name is kept. A file
  // hall.zva with seed 7 becomes hall_seed7.zva.
  std::string name = worldFile.substr(worldFile.find_last_of('/') + 1);
  name = name.substr(0, name.rfind('.')) + "_seed" + std::to_string(seed) + ".zva";
  const std::string path = folder + "/" + name;
  if (tree.writeZva(ZvString(path.c_str()), "", "simulator world") != ZV_RESULT_OK) return std::string();
  return path;
}

Capture capture(const std::string& worldFile, const std::string& port, double seconds, const HostProcessing& host) {
  Capture out;
  if (seconds <= 0.0) seconds = runSeconds(worldFile);
  // Written as a negation so that a NaN is refused as well.
  if (!(seconds > 0.0)) {
    out.error = "no run length for " + worldFile;
    return out;
  }
  // Set before configure, which is given no file of its own. It outlives the control, which is
  // destroyed explicitly before each later return, so the simulator is reset last.
  SimulatorScope scope(worldFile);
  if (ZvSimulator_configure(nullptr) != ZV_RESULT_OK) {
    out.error = "the world file " + worldFile + " was not taken";
    return out;
  }
  // Steps of 100 ms, rounded up: 2.55 s become 26 steps.
  const int64_t steps = static_cast<int64_t>(std::ceil(seconds * 10.0));
  Collector collector;
  // Room for the packets of a 400 Hz device, so that the list is not moved while it grows.
  collector.packets.reserve(static_cast<size_t>(steps) * 40 + 64);
  ZvControl* control = ZvControl_construct();
  // Registered before the port opens, so that the handler is there when the first packet comes.
  ZvControl_addCallbackHandler(control, collector.callbackTable(), 1);
  ZvDevice* d = openPort(control, port);
  if (d && !host.profile.empty()) {
    const ZvString profile(host.profile.c_str());
    // Chosen while the device is not yet measuring; a refused profile ends the capture.
    if (!ZvDevice_setBrioFilterProfile_1(d, &profile)) {
      out.error = "the filter profile " + host.profile + " was not taken";
      ZvControl_destruct(control);
      return out;
    }
    ZvDevice_setOptions(d, ZV_OPTION_ORIENTATION, 0);
  }
  // Also catches the null device of a port that didn't open.
  if (!d || !ZvDevice_gotoMeasurement(d)) {
    out.error = "cannot measure on " + port;
    ZvControl_destruct(control);
    return out;
  }
  ZvMessage req, reply;
  ZvMessage_constructSized(&req, 0);
  ZvMessage_setBusId(&req, 0xFF);
  ZvMessage_setMessageId(&req, kProductCodeRequest);  // answered in every mode
  int asked = 0;
  for (int64_t i = 0; i < steps; ++i) {
    ZvSimulator_advance(100);
    // Every 10 s: wait until what was sent has been delivered, so the packets do not
    // pile up in the link. The answer comes after those 10 s of packets, which a host
    // filter under a sanitizer on a loaded machine can take longer than 5 s to process:
    // the bound is only for a device that stopped answering.
    if ((i + 1) % 100 == 0 || i + 1 == steps) {
      // Two waits are needed: the direct reply may be in hand before the handler has seen it, and
      // only the handler's count shows that the packets ahead of it were stored. With 250 steps
      // the requests follow steps 100, 200 and 250, the last one covering the remainder.
      if (!ZvDevice_sendCustomMessage(d, &req, 1, &reply, 60000) || !collector.waitForReplies(++asked)) {
        out.error = "the device did not answer";
        break;
      }
    }
    // Runs after the step's time has passed and any delivery wait is over; a device that didn't
    // answer ends the loop before it.
    if (host.onStep) host.onStep(d, i);
  }
  ZvDevice_gotoConfig(d);
  {
    std::lock_guard<std::mutex> l(collector.mutex);
    // Swapped under the lock, because the control still exists and its callbacks may still add
    // packets.
    out.packets.swap(collector.packets);
  }
  ZvControl_destruct(control);
  // Sized even after an error, so that packets and truths stay parallel. The lookup ends at the
  // first sample without a truth.
  out.truths.resize(out.packets.size());
  for (size_t i = 0; i < out.packets.size() && out.error.empty(); ++i) {
    // The hook can choose another port for each packet, for captures where the truth belongs to a
    // different device than the opened one.
    const std::string truthPort = host.truthPort ? host.truthPort(out.packets[i]) : port;
    if (!ZvSimulator_truth(truthPort.c_str(), out.packets[i].sampleCounter, &out.truths[i]))
      out.error = "no truth for sample " + std::to_string(out.packets[i].sampleCounter);
  }
  return out;
}

void writeAnchorHeader(FILE* out) { std::fprintf(out, "t,gx,gy,gz,ax,ay,az,mx,my,mz,tw,tx,ty,tz,valid,ew,ex,ey,ez\n"); }

void writeAnchorRow(FILE* out, const AnchorRow& r) {
  // Time has six decimals; the other numbers have 17 significant digits, which bring a double back
  // exactly. The order follows writeAnchorHeader.
  std::fprintf(out, "%.6f", r.t);
  for (const double* v : {r.gyr, r.acc, r.mag})
    for (int k = 0; k < 3; ++k) std::fprintf(out, ",%.17g", v[k]);
  std::fprintf(out, ",%.17g,%.17g,%.17g,%.17g,%d,%.17g,%.17g,%.17g,%.17g\n", r.truth.w, r.truth.x, r.truth.y,
               r.truth.z, r.valid ? 1 : 0, r.estimate.w, r.estimate.x, r.estimate.y, r.estimate.z);
}

Errors orientationErrors(const std::vector<ZvSimTruth>& truths, const std::vector<Estimate>& estimates, double from) {
  Errors e;
  std::vector<double> total, tilt, heading;
  double acc2 = 0.0;
  // Pairs by index, up to the shorter list.
  const size_t n = std::min(truths.size(), estimates.size());
  for (size_t i = 0; i < n; ++i) {
    const Estimate& est = estimates[i];
    if (!est.valid) continue;
    // Tested before the start time, so a valid estimate that isn't finite is counted even when it
    // lies ahead of `from`. It stays out of the statistics, where one NaN would spoil the sums.
    if (!finite(est)) {
      ++e.nonFiniteValid;
      continue;
    }
    if (est.t < from) continue;
    const ZvQuaternion& q = truths[i].orientation;
    // The absolute value is needed because q and -q are the same rotation.
    const double dot = std::fabs(q.w * est.q.w + q.x * est.q.x + q.y * est.q.y + q.z * est.q.z);
    // Rounding can lift the product just above 1, where acos gives NaN, hence the limit. A product
    // of 0.9999619 is the cosine of 0.5 degrees, so an error of 1 degree.
    total.push_back(2.0 * std::acos(std::min(1.0, dot)) * 180.0 / kPi);
    double a[3], b[3];
    upInSensor(q, a);
    upInSensor(est.q, b);
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // The angle from cross and dot product stays accurate near 0, where acos of the dot product
    // loses digits.
    tilt.push_back(std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) *
                   180.0 / kPi);
    // The rotation from the estimate to the truth, expressed in the earth frame, so its part about
    // z is the heading error.
    const ZvQuaternion r = mul(q, conj(est.q));
    double twist = 2.0 * std::atan2(r.z, r.w);
    // Brings the angle back within half a turn: with w = -1 and z = 0 the line above gives 360
    // degrees, which is no error at all.
    twist = std::atan2(std::sin(twist), std::cos(twist));
    heading.push_back(std::fabs(twist) * 180.0 / kPi);
    for (int k = 0; k < 3; ++k) {
      const double d = est.freeAcc[k] - truths[i].freeAcceleration[k];
      acc2 += d * d;
    }
  }
  e.valid = static_cast<int>(total.size());
  e.total = statistic(total);
  e.tilt = statistic(tilt);
  e.heading = statistic(heading);
  // Divided by samples, not by components, so this is the RMS length of the error vector: (0.3,
  // 0.4, 0) on each sample gives 0.5.
  if (e.valid) e.freeAccRms = std::sqrt(acc2 / e.valid);
  return e;
}

// Writes no terminating zero and returns the place after the last digit. The result isn't checked
// for lack of room, so the caller must leave at least 24 characters.
char* appendG17(char* p, char* end, double x) { return std::to_chars(p, end, x, std::chars_format::general, 17).ptr; }

bool writeCsv(const std::string& path, const std::vector<ZvSimTruth>& truths, const std::vector<Estimate>& estimates) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fputs("t,valid,qw,qx,qy,qz,ew,ex,ey,ez,ax,ay,az,tax,tay,taz\n", f);
  const size_t n = std::min(truths.size(), estimates.size());
  // 16 columns of up to 32 characters, separators included.
  char line[16 * 32];
  char* const end = line + sizeof line;
  for (size_t i = 0; i < n; ++i) {
    const Estimate& e = estimates[i];
    const ZvSimTruth& t = truths[i];
    char* p = appendG17(line, end, e.t);
    *p++ = ',';
    *p++ = e.valid ? '1' : '0';
    // Truth comes before estimate for the orientation but after it for the acceleration, as in the
    // header.
    for (double v : {t.orientation.w, t.orientation.x, t.orientation.y, t.orientation.z, e.q.w, e.q.x, e.q.y, e.q.z,
                     e.freeAcc[0], e.freeAcc[1], e.freeAcc[2], t.freeAcceleration[0], t.freeAcceleration[1],
                     t.freeAcceleration[2]}) {
      *p++ = ',';
      p = appendG17(p, end, v);
    }
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), f);
  }
  // Closing flushes the buffer, so a full disk may show up only here.
  return std::fclose(f) == 0;
}

// Returns one map per path in the same order. On any failure each map is empty, so a caller tests
// for empty and doesn't meet partial figures.
std::vector<std::map<std::string, double>> pythonErrors(const std::vector<std::string>& csvPaths, double from) {
  std::vector<std::map<std::string, double>> stats(csvPaths.size());
  char fromText[64];
  std::snprintf(fromText, sizeof fromText, "%.17g", from);
  std::string command = "/usr/bin/python3 " + std::string(ZV_SIMRUN_SCRIPT) + " --from " + fromText;
  for (const std::string& path : csvPaths) {
    if (path.find('\'') != std::string::npos) return stats;  // quoted below
    command += " '" + path + "'";
  }
  FILE* py = ::popen(command.c_str(), "r");
  if (!py) return stats;
  // "file <k>" starts the figures of the k-th path.
  char name[64];
  double value;
  std::map<std::string, double>* current = nullptr;
  bool ok = true;
  while (std::fscanf(py, "%63s %lf", name, &value) == 2) {
    if (std::strcmp(name, "file") == 0) {
      const size_t k = static_cast<size_t>(value);
      // The index must be a whole number within the list; otherwise the figures after it have no
      // map to go to and the run counts as failed.
      ok = ok && value >= 0 && k < stats.size() && static_cast<double>(k) == value;
      current = ok ? &stats[k] : nullptr;
    } else if (current) {
      (*current)[name] = value;
    } else {
      ok = false;
    }
  }
  // The exit status is known only after closing, so figures already read are thrown away here if
  // the script failed.
  if (::pclose(py) != 0 || !ok) stats.assign(csvPaths.size(), {});
  return stats;
}

std::map<std::string, double> pythonErrors(const std::string& csvPath, double from) {
  return pythonErrors(std::vector<std::string>{csvPath}, from).front();
}

// The keys have to equal the names the script prints. nonFiniteValid is left out, so reportRows
// tests it separately.
std::map<std::string, double> asMap(const Errors& e) {
  return {{"totalRms", e.total.rms},     {"totalP95", e.total.p95},     {"totalMax", e.total.max},
          {"tiltRms", e.tilt.rms},       {"tiltP95", e.tilt.p95},       {"tiltMax", e.tilt.max},
          {"headingRms", e.heading.rms}, {"headingP95", e.heading.p95}, {"headingMax", e.heading.max},
          {"freeAccRms", e.freeAccRms},  {"valid", static_cast<double>(e.valid)}};
}

}  // namespace simrun
