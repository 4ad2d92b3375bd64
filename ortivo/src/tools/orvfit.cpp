// Runs the mapping estimator on one device's samples and prints its result.
//
//   orvfit --input FILE
//   orvfit --world default|WORLDFILE --port sim:N [--count N] [--rate HZ] [--output FILE]
//
// Rows are "mx my mz zx zy zz": the calibrated field and the vertical in the device
// frame (the third row of the orientation's rotation matrix). Drawn from a world, the
// rows are those of the simulator's sensor model for that device (its own seed), and
// --output writes them out so that other tools can work on the same data.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emberorv.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

const char* const kUsage =
    "usage: orvfit --input FILE\n"
    "       orvfit --world default|WORLDFILE --port sim:N [--count N] [--rate HZ] [--output FILE]\n";

// A value outside the four named cases prints as Processing, so printf is given a valid string for
// an unlisted grade too.
const char* gradeName(ZvOrvResultValue r) {
  switch (r) {
    case ZvOrvResultFailed: return "Failed";
    case ZvOrvResultBad: return "Bad";
    case ZvOrvResultAcceptable: return "Acceptable";
    case ZvOrvResultGood: return "Good";
    default: return "Processing";
  }
}

// Accepts a decimal number from lo to hi. errno is cleared first because strtol sets it on
// overflow but leaves it alone on success; end == text rejects an empty string and *end rejects a
// tail, so "12x" fails. out is written only on success, so the caller's default survives a bad
// value.
bool parseInt(const char* text, long lo, long hi, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Appends six doubles per data row, so rows.size() stays a multiple of six, which main relies on
// when it divides. The first malformed row ends the read with false, and the file is closed on
// that path too.
bool readRows(const char* path, std::vector<double>& rows) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "orvfit: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  char line[1024];
  long number = 0;
  bool ok = true;
  while (std::fgets(line, sizeof line, f)) {
    ++number;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '#' || *p == '\n' || *p == '\r' || *p == 0) continue;
    double v[6];
    int used = 0;
    // %n stores the offset reached but does not add to the count sscanf returns, hence the
    // comparison with 6. The space before it swallows the line end, so p[used] is 0 after six
    // numbers and something else when a seventh follows.
    if (std::sscanf(p, "%lf %lf %lf %lf %lf %lf %n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &used) != 6 ||
        p[used] != 0) {
      std::fprintf(stderr, "orvfit: %s:%ld: expected six numbers\n", path, number);
      ok = false;
      break;
    }
    rows.insert(rows.end(), v, v + 6);
  }
  std::fclose(f);
  return ok;
}

bool drawRows(const char* worldName, const char* port, long count, long rate, std::vector<double>& rows) {
  ZvSimWorld world;
  if (ZvSimulator_loadWorld(worldName, &world) != 0) {
    std::fprintf(stderr, "orvfit: cannot read the world %s\n", worldName);
    return false;
  }
  for (int32_t i = 0; i < world.deviceCount; ++i) {
    const ZvSimDeviceConfig& c = world.devices[i];
    if (std::strcmp(c.port, port) != 0) continue;
    // Three values per sample, interleaved: sample k lies at 3k to 3k + 2, so k = 2 is field[6] to
    // field[8].
    std::vector<double> field(3 * static_cast<size_t>(count));
    std::vector<ZvQuaternion> q(static_cast<size_t>(count));
    if (!ZvSimulator_sensorSamples(&c, ZvSimulator_deviceSeed(&world, i), static_cast<int32_t>(rate),
                                   static_cast<int32_t>(count), field.data(), q.data()))
      return false;
    for (long k = 0; k < count; ++k) {
      zorvek::Matrix3x3 r;
      r.setQuat(q[static_cast<size_t>(k)]);
      rows.insert(rows.end(), field.begin() + 3 * k, field.begin() + 3 * k + 3);
      for (int j = 0; j < 3; ++j) rows.push_back(r(2, j));
    }
    std::printf("world %s, %s: soft iron D = [%g %g %g; %g %g %g; %g %g %g], hard iron o = (%g, %g, %g)\n",
                worldName, port, c.softIron[0], c.softIron[1], c.softIron[2], c.softIron[3], c.softIron[4],
                c.softIron[5], c.softIron[6], c.softIron[7], c.softIron[8], c.hardIron[0], c.hardIron[1],
                c.hardIron[2]);
    return true;
  }
  std::fprintf(stderr, "orvfit: the world %s has no device on %s\n", worldName, port);
  return false;
}

bool writeRows(const char* path, const std::vector<double>& rows) {
  FILE* f = std::fopen(path, "w");
  if (!f) {
    std::fprintf(stderr, "orvfit: cannot create %s: %s\n", path, std::strerror(errno));
    return false;
  }
  // The leading # makes readRows skip this heading, so the file can be passed back with --input.
  // The 17 significant digits of the rows are enough to restore a double exactly.
  std::fprintf(f, "# mx my mz zx zy zz\n");
  for (size_t k = 0; k + 6 <= rows.size(); k += 6)
    std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g %.17g\n", rows[k], rows[k + 1], rows[k + 2], rows[k + 3],
                 rows[k + 4], rows[k + 5]);
  // fclose flushes what is still buffered, so an error at that point, such as a full disk, shows
  // in its result.
  const bool ok = std::fclose(f) == 0;
  if (!ok) std::fprintf(stderr, "orvfit: cannot write %s\n", path);
  return ok;
}

}  // namespace

// Exit status: 2 for a usage error, 1 when rows cannot be read, drawn or written or the grade is
// Failed, 0 otherwise.
int main(int argc, char** argv) {
  const char *input = nullptr, *worldName = nullptr, *port = nullptr, *output = nullptr;
  long count = 6000, rate = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The options past --help all take a value, so this comes before the names are compared; an
    // unknown word in last place is reported as lacking a value.
    if (!hasValue) {
      std::fprintf(stderr, "orvfit: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    const char* v = argv[++i];
    if (a == "--input") {
      input = v;
    } else if (a == "--world") {
      worldName = v;
    } else if (a == "--port") {
      port = v;
    } else if (a == "--output") {
      output = v;
    } else if (a == "--count") {
      if (!parseInt(v, 1, 10000000, count)) {
        std::fprintf(stderr, "orvfit: --count needs a number from 1 to 10000000\n");
        return 2;
      }
    } else if (a == "--rate") {
      if (!parseInt(v, 1, 10000, rate)) {
        std::fprintf(stderr, "orvfit: --rate needs a number from 1 to 10000\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "orvfit: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // The negations turn the pointers into booleans: equal means both sources or neither were given,
  // and exactly one is required. A world also needs a port to pick its device.
  if (!input == !worldName || (worldName && !port)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<double> rows;
  if (input ? !readRows(input, rows) : !drawRows(worldName, port, count, rate, rows)) return 1;
  if (output && !writeRows(output, rows)) return 1;

  const size_t n = rows.size() / 6;
  zorvek::Matrix mag(n, 3), zvec(n, 3);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < 3; ++k) {
      mag(i, k) = rows[6 * i + k];
      zvec(i, k) = rows[6 * i + 3 + k];
    }
  EmberOrv orv;
  orv.run(mag, zvec);
  const EmberOrvOutput* out = orv.getOutput();
  std::printf("samples %zu, selected %zu\n", n, static_cast<size_t>(out->magCorrectedSelection.rows));
  std::printf("grade %d (%s), valid %d, map3D %d\n", out->result, gradeName(out->result), out->valid ? 1 : 0,
              out->map3D ? 1 : 0);
  // The sizes are checked before indexing; without a 3 by 3 matrix and a 3-vector these two lines
  // are left out.
  if (out->D.rows == 3 && out->D.cols == 3 && out->o.size == 3) {
    std::printf("D = [%.9f %.9f %.9f; %.9f %.9f %.9f; %.9f %.9f %.9f]\n", out->D(0, 0), out->D(0, 1),
                out->D(0, 2), out->D(1, 0), out->D(1, 1), out->D(1, 2), out->D(2, 0), out->D(2, 1),
                out->D(2, 2));
    std::printf("o = (%.9f, %.9f, %.9f)\n", out->o[0], out->o[1], out->o[2]);
  }
  std::printf("dip %.9f, rmsError %.9f\n", orv.getState()->dip, out->rmsError);
  // A Bad grade still exits with 0; a script that needs better has to read the grade line.
  return out->result == ZvOrvResultFailed ? 1 : 0;
}
