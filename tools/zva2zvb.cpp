// Converts a text settings file (.zva) into the binary settings image, scrambled
// unless --plain is given. An output name ending in ".inc" receives the image as a
// comma-separated list of byte values, for an array initialiser in a source file.
//
//   zva2zvb [--plain] input.zva output.zvb|output.inc
//
// Any line that cannot be read fails the conversion (exit status 1), so a built-in
// image never silently lacks a setting.
#include <cstdio>
#include <cstring>
#include <string>

#include "journaller.h"
#include "zorvek_settings.h"

namespace {

// Counts and prints the journal's complaints while the file is read.
class Complaints : public AbstractAdditionalLogger {
 public:
  bool wantsLevel(JournalLogLevel level) override { return level >= ALERT; }
  void logLine(JournalLogLevel, const char*, int32_t, const char*, const std::string& message) override {
    std::fprintf(stderr, "zva2zvb: %s\n", message.c_str());
    ++count;
  }
  int count = 0;
};

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string asInclude(const ZvByteArray& image) {
  std::string text;
  char piece[8];
  for (ZvSize i = 0; i < image.size; ++i) {
    std::snprintf(piece, sizeof piece, "%u,", static_cast<unsigned>(static_cast<const uint8_t*>(image.data)[i]));
    text += piece;
    text += (i % 16 == 15) ? '\n' : ' ';
  }
  if (!text.empty() && text.back() == ' ') text.back() = '\n';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool plain = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--plain") == 0) {
    plain = true;
    first = 2;
  }
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: zva2zvb [--plain] input.zva output.zvb|output.inc\n");
    return 2;
  }
  const std::string input = argv[first], output = argv[first + 1];
  if (!endsWith(input, ".zva")) {
    std::fprintf(stderr, "zva2zvb: %s is not a .zva file\n", input.c_str());
    return 2;
  }
  Complaints complaints;
  Journaller::setAdditionalLogger(&complaints);
  zorvek::SettingsFile tree;
  const ZvResultValue read = tree.readZva(input.c_str(), "", "");
  Journaller::setAdditionalLogger(nullptr);
  if (read != ZV_RESULT_OK) {
    std::fprintf(stderr, "zva2zvb: cannot open %s\n", input.c_str());
    return 1;
  }
  if (complaints.count) {
    std::fprintf(stderr, "zva2zvb: %s not converted: %d line(s) could not be read\n", input.c_str(), complaints.count);
    return 1;
  }
  tree.setEncrypted(!plain);
  ZvByteArray image;
  tree.serialize(image);
  const std::string bytes = endsWith(output, ".inc")
                                ? asInclude(image)
                                : std::string(static_cast<const char*>(image.data), image.size);
  const ZvResultValue written = zorvek::SettingsFile::replaceFileContents(output, bytes.data(), bytes.size());
  if (written != ZV_RESULT_OK) {
    std::fprintf(stderr, "zva2zvb: cannot write %s (%d)\n", output.c_str(), written);
    return 1;
  }
  return 0;
}
