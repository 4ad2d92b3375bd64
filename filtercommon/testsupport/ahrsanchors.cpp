/*
 * Runs the Madgwick and Mahony filters of a Node script on simulator captures and checks report
 * figures against Python. A capture becomes a samples CSV, one shell command processes it, and the
 * script's output is read back as estimates or as tuned gains. The gains file is read and written
 * one entry per line, by the same parser that takes the tuner's output. Scratch files have fixed
 * names inside the caller's folder, so runs at the same time need separate folders.
 */
#include "ahrsanchors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace simrun {

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// The samples CSV of ahrs_anchor.js for a capture.
bool writeSamples(const Capture& c, const std::string& path) {
  // Packets and truths are paired by index. The first truth is used without a test, so the callers
  // refuse an empty capture beforehand.
  std::ofstream out(path);
  out << "t,dt,gx,gy,gz,ax,ay,az,mx,my,mz,mag,decl,tw,tx,ty,tz\n";
  // Declination: the clean earth field of the first sample turned to ENU.
  const ZvSimTruth& t0 = c.truths.front();
  const ZvQuaternion& q0 = t0.orientation;
  const double* u = t0.earthField;
  // R(q)·u
  const double w = q0.w, x = q0.x, y = q0.y, z = q0.z;
  // Only the east and north components are needed, the first two rows of the rotation matrix times
  // the field.
  const double e = (1 - 2 * (y * y + z * z)) * u[0] + 2 * (x * y - w * z) * u[1] + 2 * (x * z + w * y) * u[2];
  const double n = 2 * (x * y + w * z) * u[0] + (1 - 2 * (x * x + z * z)) * u[1] + 2 * (y * z - w * x) * u[2];
  // East over north makes an easterly declination positive: e = 1 and n = 10 give about 5.71
  // degrees. This one value is repeated on each line.
  const double decl = std::atan2(e, n) * kDegreesPerRadian;
  // Not each packet has a field, so the last one is held and repeated. The mag column tells that
  // some field has come so far, not that this line has a new one.
  double mag[3] = {0, 0, 0};
  bool haveMag = false;
  // 17 columns of 32 characters. A number of 17 digits takes at most 24 with sign, point and
  // exponent, so a comma always fits too; a new column needs a larger factor.
  char line[17 * 32];
  char* const end = line + sizeof line;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    const double t = c.truths[i].timeSeconds - t0.timeSeconds;
    // The first sample has no predecessor and gets the step of a 400 Hz device. The rates below
    // are divided by dt, so the times must increase strictly.
    const double dt = i ? c.truths[i].timeSeconds - c.truths[i - 1].timeSeconds : 0.0025;
    ZvSdiData s;
    if (!ZvDataPacket_sdiData(&c.packets[i], &s)) return false;
    const ZvQuaternion& dq = s.dq;
    const double sv = std::sqrt(dq.x * dq.x + dq.y * dq.y + dq.z * dq.z);
    // Factor from the vector part of the increment to the angular rate: the full angle,
    // 2·atan2(|v|, w), over |v| and over dt. For small turns it is close to 2 / dt: x = 0.001 in
    // 0.0025 s is 0.8 rad/s. With no rotation the limit is used, which avoids 0 / 0.
    const double k = sv > 0 ? 2.0 * std::atan2(sv, dq.w) / sv / dt : 2.0 / dt;
    ZvVector3 m;
    if (ZvDataPacket_calibratedMagneticField(&c.packets[i], &m)) {
      for (int j = 0; j < 3; ++j) mag[j] = m[j];
      haveMag = true;
    }
    const ZvQuaternion& q = c.truths[i].orientation;
    // The text of the stream's 17 digits.
    char* p = line;
    // The velocity increments over dt are the mean accelerations of the interval. The order must
    // follow the header line.
    for (double v : {t, dt, dq.x * k, dq.y * k, dq.z * k, s.dv[0] / dt, s.dv[1] / dt, s.dv[2] / dt, mag[0], mag[1],
                     mag[2]}) {
      p = appendG17(p, end, v);
      *p++ = ',';
    }
    *p++ = haveMag ? '1' : '0';
    for (double v : {decl, q.w, q.x, q.y, q.z}) {
      *p++ = ',';
      p = appendG17(p, end, v);
    }
    *p++ = '\n';
    out.write(line, p - line);
  }
  // A failed open shows here as well, since the stream then stays in its failed state.
  return bool(out);
}

// Madgwick's (first) and Mahony's estimates from the CSV of the "run" mode.
bool readEstimates(const std::string& path, const Capture& c, std::vector<Estimate>& madgwick,
                   std::vector<Estimate>& mahony) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  // One line per packet is required; a file that ends early is a failure.
  for (size_t i = 0; i < c.packets.size(); ++i) {
    if (!std::getline(in, line)) return false;
    double v[9];
    if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7], &v[8]) != 9)
      return false;
    // Column 0 is the valid flag of both filters; columns 1 to 4 are Madgwick's quaternion and 5
    // to 8 Mahony's.
    for (int f = 0; f < 2; ++f) {
      Estimate e;
      e.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
      e.valid = v[0] != 0;
      e.q = ZvQuaternion{v[1 + 4 * f], v[2 + 4 * f], v[3 + 4 * f], v[4 + 4 * f]};
      // The anchors give no free acceleration: the truth's, so that only orientation counts.
      for (int k = 0; k < 3; ++k) e.freeAcc[k] = c.truths[i].freeAcceleration[k];
      (f ? mahony : madgwick).push_back(e);
    }
  }
  return true;
}

std::string node() { return "node " + anchorsDir() + "/ahrs_anchor.js"; }

// One line of anchor_gains.json: "name": {"beta": b, "kp": p, "ki": i}.
bool parseGains(const std::string& text, AnchorGains& g) {
  // The keys must come in this order. A blank in the pattern matches any run of white space, even
  // none, and fewer than three numbers is a failure that may leave g partly set.
  return std::sscanf(text.c_str(), " {\"beta\": %lf, \"kp\": %lf, \"ki\": %lf}", &g.beta, &g.kp, &g.ki) == 3;
}

std::string gainsText(const AnchorGains& g) {
  char buf[160];
  // The layout has to stay readable by parseGains.
  std::snprintf(buf, sizeof buf, "{\"beta\": %.12g, \"kp\": %.12g, \"ki\": %.12g}", g.beta, g.kp, g.ki);
  return buf;
}

}  // namespace

std::string anchorsDir() { return ZV_SIMRUN_ANCHORS_DIR; }

bool haveAhrs() { return std::ifstream(anchorsDir() + "/node_modules/ahrs/package.json").good(); }

namespace {

// The entries of anchor_gains.json in the file's order.
std::vector<std::pair<std::string, AnchorGains>> gainsEntries() {
  std::vector<std::pair<std::string, AnchorGains>> out;
  std::ifstream in(anchorsDir() + "/anchor_gains.json");
  std::string line;
  while (std::getline(in, line)) {
    // The searches may go on from a failed one, because the results are tested together on the
    // next line.
    const size_t open = line.find('"'), close = line.find('"', open + 1), colon = line.find(':', close + 1);
    if (open == std::string::npos || close == std::string::npos || colon == std::string::npos) continue;
    AnchorGains g;
    // The tuningSeed line has a bare number after its colon, so it fails here and is left out of
    // the entries.
    if (parseGains(line.substr(colon + 1), g)) out.emplace_back(line.substr(open + 1, close - open - 1), g);
  }
  return out;
}

}  // namespace

std::map<std::string, AnchorGains> readAnchorGains() {
  std::map<std::string, AnchorGains> out;
  // Should a world occur twice, the later entry wins.
  for (const auto& e : gainsEntries()) out[e.first] = e.second;
  return out;
}

bool writeAnchorGains(int64_t tuningSeed, const std::map<std::string, AnchorGains>& gains) {
  // Read before the file is opened for writing below, which empties it.
  std::vector<std::pair<std::string, AnchorGains>> all = gainsEntries();
  for (const auto& kv : gains) {
    // A known world is replaced in its place; a new one goes to the end. The seed is written anew
    // for the whole file, whichever worlds were passed.
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.first == kv.first; });
    if (it != all.end())
      it->second = kv.second;
    else
      all.push_back(kv);
  }
  std::ostringstream json;
  json << "{\n  \"tuningSeed\": " << tuningSeed;
  // One entry per line is what gainsEntries relies on.
  for (const auto& e : all) json << ",\n  \"" << e.first << "\": " << gainsText(e.second);
  json << "\n}\n";
  std::ofstream out(anchorsDir() + "/anchor_gains.json");
  out << json.str();
  return bool(out);
}

bool runAhrsAnchors(std::vector<AnchorRun>& runs, const std::string& folder, std::string* error) {
  std::ostringstream cmd;
  // Enough digits for the gains to reach the script unchanged.
  cmd.precision(17);
  cmd << node() << " run";
  std::vector<std::string> files;  // samples and estimates of each run
  bool ok = true;
  for (size_t k = 0; k < runs.size(); ++k) {
    AnchorRun& r = runs[k];
    r.madgwick.clear();
    r.mahony.clear();
    // A single run uses the plain names; several add their index, as in ahrs_samples0.csv.
    const std::string tag = runs.size() > 1 ? std::to_string(k) : std::string();
    const std::string samples = folder + "/ahrs_samples" + tag + ".csv", anchor = folder + "/ahrs_estimates" + tag + ".csv";
    // Listed before anything is written, so that the cleanup at the end also covers a run that
    // failed halfway. The estimates of run k are at 2k + 1.
    files.push_back(samples);
    files.push_back(anchor);
    // After a failure the loop goes on, without writing more samples, so that old results are
    // cleared in each run.
    if (ok && !(r.capture && !r.capture->packets.empty() && writeSamples(*r.capture, samples))) {
      ok = false;
      if (error) *error = "the samples were not written";
    }
    // The paths go to the shell without quotes, so the folder's name must have no blanks.
    cmd << " " << samples << " " << anchor << " " << r.gains.beta << " " << r.gains.kp << " " << r.gains.ki;
  }
  if (ok && std::system(cmd.str().c_str()) != 0) {
    ok = false;
    if (error) *error = "failed: " + cmd.str();
  }
  for (size_t k = 0; ok && k < runs.size(); ++k) {
    if (!readEstimates(files[2 * k + 1], *runs[k].capture, runs[k].madgwick, runs[k].mahony)) {
      ok = false;
      if (error) *error = "unreadable: " + files[2 * k + 1];
    }
  }
  // Done after success and failure alike; a file that was not created does no harm.
  for (const std::string& f : files) std::remove(f.c_str());
  return ok;
}

bool runAhrsAnchors(const Capture& c, const AnchorGains& g, const std::string& folder, std::vector<Estimate>& madgwick,
                    std::vector<Estimate>& mahony, std::string* error) {
  std::vector<AnchorRun> runs(1);
  runs[0].capture = &c;
  runs[0].gains = g;
  const bool ok = runAhrsAnchors(runs, folder, error);
  // Handed over even on failure, when they may be empty or incomplete; the return value decides.
  madgwick.swap(runs[0].madgwick);
  mahony.swap(runs[0].mahony);
  return ok;
}

bool tuneAhrsAnchors(const Capture& c, double from, const std::string& folder, AnchorGains& out, std::string* error) {
  const std::string samples = folder + "/ahrs_samples.csv", result = folder + "/ahrs_gains.json";
  bool ok = !c.packets.empty() && writeSamples(c, samples);
  if (!ok && error) *error = "the samples were not written";
  std::ostringstream cmd;
  // The script prints the gains and the shell sends them to the result file, whose first line is
  // parsed.
  cmd << node() << " tune " << samples << " " << from << " > " << result;
  if (ok && std::system(cmd.str().c_str()) != 0) {
    ok = false;
    if (error) *error = "failed: " + cmd.str();
  }
  std::ifstream in(result);
  std::string line;
  if (ok && !(std::getline(in, line) && parseGains(line, out))) {
    ok = false;
    if (error) *error = "unreadable: " + result;
  }
  std::remove(samples.c_str());
  std::remove(result.c_str());
  return ok;
}

std::vector<std::string> reportRows(const std::string& world, const std::vector<ReportFilter>& filters,
                                    const std::vector<ZvSimTruth>& truths, const std::string& folder) {
  // An empty text means agreement, so a row stays empty unless something below fills it.
  std::vector<std::string> out(filters.size());
  std::vector<std::string> paths;
  // Rows that fail early have no CSV, so Python's j-th result belongs to row checked[j].
  std::vector<size_t> checked;  // the rows whose CSV python reads
  for (size_t k = 0; k < filters.size(); ++k) {
    const ReportFilter& f = filters[k];
    const Errors& e = f.errors;
    std::printf("%-10s %-9s %10.4f %10.4f %10.4f %8d\n", world.c_str(), f.name.c_str(), e.total.rms, e.tilt.rms,
                e.heading.rms, e.valid);
    const std::string row = world + " " + f.name;
    const std::string csvPath = folder + "/" + world + "_" + f.name + ".csv";
    if (e.valid <= 0)
      out[k] = row + ": no valid samples";
    else if (e.nonFiniteValid != 0)
      out[k] = row + ": " + std::to_string(e.nonFiniteValid) + " valid samples not finite";
    else if (!writeCsv(csvPath, truths, *f.estimates))
      out[k] = row + ": cannot write " + csvPath;
    else
      paths.push_back(csvPath), checked.push_back(k);
  }
  // Called with the default start time; the errors passed in must have been computed from the same
  // one, or the figures differ.
  const std::vector<std::map<std::string, double>> py = pythonErrors(paths);
  for (size_t j = 0; j < checked.size(); ++j) {
    const size_t k = checked[j];
    std::remove(paths[j].c_str());
    const std::string row = world + " " + filters[k].name;
    if (py[j].empty()) {
      out[k] = row + ": no figures from python for " + paths[j];
      continue;
    }
    // The names come from this side: a figure missing in Python is reported, an extra one is
    // ignored.
    for (const auto& kv : asMap(filters[k].errors)) {
      auto p = py[j].find(kv.first);
      if (p == py[j].end()) {
        out[k] = row + ": python gives no " + kv.first;
        break;
      }
      // Relative above 1 and absolute below: 50 may differ by 5e-8, 0.2 by 1e-9. The negated test
      // makes a NaN count as a difference.
      if (!(std::fabs(p->second - kv.second) <= 1e-9 * std::max(1.0, std::fabs(kv.second)))) {
        out[k] = row + " " + kv.first + ": " + std::to_string(kv.second) + " here, " + std::to_string(p->second) +
                 " in python";
        break;
      }
    }
  }
  return out;
}

}  // namespace simrun
