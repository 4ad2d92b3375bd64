// The accuracy anchors of the filter reports: Madgwick's and Mahony's filters of the npm
// package "ahrs" (anchors/ahrs_anchor.js) on the rates, accelerations and fields of a
// capture, with the gains of anchors/anchor_gains.json (one entry per world, tuned on
// another seed).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "simrun.h"

namespace simrun {

struct AnchorGains {
  double beta = 0, kp = 0, ki = 0;
};

// The folder of ahrs_anchor.js, anchor_gains.json and the installed package.
std::string anchorsDir();
// The npm package is installed under the folder.
bool haveAhrs();

// The gains of anchor_gains.json by world.
std::map<std::string, AnchorGains> readAnchorGains();
// Writes the entries into anchor_gains.json, keeping those of other worlds and the order.
bool writeAnchorGains(int64_t tuningSeed, const std::map<std::string, AnchorGains>& gains);

// Runs both anchors on a capture (its packets' increments and fields; the truth only for
// the declination); one estimate of each per packet, times from the first packet.
// False on a failure, with the reason in *error.
bool runAhrsAnchors(const Capture& c, const AnchorGains& g, const std::string& folder,
                    std::vector<Estimate>& madgwick, std::vector<Estimate>& mahony, std::string* error);
// Both anchors on several captures in one run of node, each with its gains.
struct AnchorRun {
  const Capture* capture = nullptr;
  AnchorGains gains;
  std::vector<Estimate> madgwick, mahony;  // filled
};
bool runAhrsAnchors(std::vector<AnchorRun>& runs, const std::string& folder, std::string* error);
// The grid gains of both anchors with the lowest total RMS from `from` seconds on.
bool tuneAhrsAnchors(const Capture& c, double from, const std::string& folder, AnchorGains& out, std::string* error);

// A filter's row of a report: its name, its errors and the estimates they come from.
struct ReportFilter {
  std::string name;
  Errors errors;
  const std::vector<Estimate>* estimates;
};
// The rows of a world's report: prints each filter's RMS figures, then recomputes them in
// Python (one run for all rows) from CSVs written into folder (removed afterwards). Per
// row: empty when both agree to 1e-9 and the row has valid, finite samples; else what
// differs.
std::vector<std::string> reportRows(const std::string& world, const std::vector<ReportFilter>& filters,
                                    const std::vector<ZvSimTruth>& truths, const std::string& folder);

}  // namespace simrun
