// Runs of the simulated devices for the filter tests: a world file, packets captured
// without host processing in manual clock mode with the truth of each packet, and the
// orientation errors of a filter's estimates against that truth.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvtypes/zvdatapacket.h"

namespace simrun {

struct Capture {
  std::vector<ZvDataPacket> packets;
  std::vector<ZvSimTruth> truths;  // one per packet
  std::string error;               // empty when the run worked
};

// Sets the simulator up from a world file (ZORVEK_SIM and ZvSimulator_configure(nullptr)),
// measures the port for the given seconds in 100 ms steps of the manual clock and
// returns every packet with its truth. The simulator is reset afterwards. seconds <= 0
// takes the world's "world.runSeconds".
Capture capture(const std::string& worldFile, const std::string& port, double seconds = 0.0);
// The same with the truth of each packet taken from the port truthPort names for it
// (a station's unit: "<station port>/<slot>", its packets told apart by deviceId).
Capture capture(const std::string& worldFile, const std::string& port, double seconds,
                const std::function<std::string(const ZvDataPacket&)>& truthPort);

// Host processing of a capture: the filter profile the device programming interface runs
// (ZORVEK_FILTER_PATH must be set before the process's first control), with the
// orientation option on. onStep is called after each 100 ms step with the step's number;
// after every 100th step, everything the device sent has been delivered by then.
struct HostProcessing {
  std::string profile;
  std::function<void(ZvDevice*, int64_t)> onStep;
  // The port whose truth a packet is compared with; empty: the captured port.
  std::function<std::string(const ZvDataPacket&)> truthPort;
};
Capture capture(const std::string& worldFile, const std::string& port, double seconds, const HostProcessing& host);

// A copy of a world file with another "world.seed", written into folder; empty when it
// cannot be written.
std::string withSeed(const std::string& worldFile, int64_t seed, const std::string& folder);

// The "world.runSeconds" of a world file (0 when absent or unreadable).
double runSeconds(const std::string& worldFile);

// One estimate of a filter per packet.
struct Estimate {
  double t = 0;       // s since the first packet
  bool valid = false;
  ZvQuaternion q{1, 0, 0, 0};  // sensor to ENU
  double freeAcc[3] = {0, 0, 0};  // ENU, m/s2
};

struct Statistic {
  double rms = 0, p95 = 0, max = 0;
};

struct Errors {
  // Degrees: total angle 2 acos|<q̂, q>|; tilt (the estimated vertical against the true
  // one); heading (the twist about the vertical of q ⊗ q̂⁻¹).
  Statistic total, tilt, heading;
  double freeAccRms = 0;  // m/s2, against the truth's free acceleration
  int valid = 0;           // samples counted (marked valid, from the start time on)
  int nonFiniteValid = 0;  // samples marked valid with a non-finite value (any time)
};

// The errors over the samples marked valid from `from` seconds on.
Errors orientationErrors(const std::vector<ZvSimTruth>& truths, const std::vector<Estimate>& estimates,
                         double from = 30.0);

// Appends x to the text at p as printf's "%.17g" writes it (without printf's scratch
// allocations); returns the new end. [p, end) must hold 24 characters.
char* appendG17(char* p, char* end, double x);

// The CSV of a run: t, valid, truth w x y z, estimate w x y z, estimated free
// acceleration x y z, true free acceleration x y z (17 significant digits).
bool writeCsv(const std::string& path, const std::vector<ZvSimTruth>& truths, const std::vector<Estimate>& estimates);

// The accuracy anchor's CSV (read by ahrs_anchor.js): one row per sample of rate of turn,
// specific force, field, truth, validity and the library's estimate.
struct AnchorRow {
  double t = 0;
  double gyr[3] = {0, 0, 0}, acc[3] = {0, 0, 0}, mag[3] = {0, 0, 0};
  ZvQuaternion truth{1, 0, 0, 0};
  bool valid = false;
  ZvQuaternion estimate{0, 0, 0, 0};
};
void writeAnchorHeader(FILE* out);
void writeAnchorRow(FILE* out, const AnchorRow& r);

// The statistics recomputed from a CSV by orientation_errors.py (python3 with numpy):
// "totalRms", "tiltP95", ..., "freeAccRms", "valid". Empty when the script fails.
std::map<std::string, double> pythonErrors(const std::string& csvPath, double from = 30.0);
// The same for several CSVs in one python run: one result per path, in order (all empty
// when the script fails).
std::vector<std::map<std::string, double>> pythonErrors(const std::vector<std::string>& csvPaths, double from = 30.0);
// The same names for the C++ statistics.
std::map<std::string, double> asMap(const Errors& e);

// The folder of the world files.
std::string worldsDir();

}  // namespace simrun
