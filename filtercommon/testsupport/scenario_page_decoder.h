// Runs the independent scenario-page decoder (filtercommon/tests/decode_scenario_page.py,
// Python struct) on a 264-byte page; its lines: type, version, label, 60 slots, flags.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> decodeScenarioPage(const unsigned char* page, const std::string& scratchPath,
                                                   const std::string& scriptPath) {
  {
    std::ofstream f(scratchPath, std::ios::binary);
    f.write(reinterpret_cast<const char*>(page), 264);
  }
  const std::string cmd = "/usr/bin/python3 " + scriptPath + " " + scratchPath;
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
  }
  pclose(p);
  std::remove(scratchPath.c_str());
  return lines;
}

}  // namespace testsupport
