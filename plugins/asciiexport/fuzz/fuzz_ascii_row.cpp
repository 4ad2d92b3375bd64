// Rows of the text exporter over frames and settings decoded from the input: presence,
// lengths, NaN and infinities, receiver records, switches, separator and placeholder.
// Every row has the field count of the column-name row and no line break; numbers are
// printed as printf prints them.
#include <QCoreApplication>
#include <QTextStream>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asciiexport_test_host.h"
#include "asciiexporter.h"
#include "settingssynchronizer.h"

namespace {

// Decodes the fuzzer's bytes in order into the values of a frame. Past the end it goes on with
// zero bytes, so an input of any length, even an empty one, gives a complete frame.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  template <typename T>
  T raw() {
    T v{};
    // Copied byte by byte, so a value cut off by the end of the input is filled up with zeros
    // instead of being read out of bounds.
    for (size_t i = 0; i < sizeof v; ++i) reinterpret_cast<uint8_t*>(&v)[i] = byte();
    return v;
  }
  double number() {
    // Half of the selector values pick a special number and the other half take eight raw bytes. A
    // selector of 10 gives 10 % 8 = 2, negative infinity; an exhausted input gives 0 and thus NaN.
    switch (byte() % 8) {
      case 0: return NAN;
      case 1: return INFINITY;
      case 2: return -INFINITY;
      case 3: return 1e300;
      default: return raw<double>();
    }
  }
  FakeHost::Values vector() {
    // Lengths run from 0 to 4, which covers absent, short, complete and overlong vectors.
    FakeHost::Values v(byte() % 5);
    for (double& x : v) x = number();
    return v;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

int countOf(const QString& text, QChar c) { return int(text.count(c)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_ascii_row";
  static char* argv[] = {name, nullptr};
  // Static because the fuzzer calls this function many times in one process, while Qt allows a
  // single application object at a time.
  static QCoreApplication app(argc, argv);
  Reader in(data, size);
  SettingsSynchronizer settings({}, {});
  const uint32_t switches = in.raw<uint32_t>();
  // Bit i drives switch i, so bit 0 is the packet counter. The top bit of the word is unused.
  for (int i = 0; i < 31; ++i) settings.setSetting(FakeHost::kGroupSwitches[i], bool(switches & (1u << i)));
  // "Space" is left out because padded numbers, such as trigger timestamps, contain spaces
  // themselves, which would upset the separator count at the end.
  const char* delimiters[] = {"Comma", "Semicolon", "Tab", "Other"};
  const char* placeholders[] = {"Empty", "NaN", "0", "Other"};
  settings.setSetting("delimiterOption", delimiters[in.byte() % 4]);
  settings.setSetting("otherDelimiter", "|");
  settings.setSetting("emptyFieldOption", placeholders[in.byte() % 4]);
  // None of the four characters is a separator used here, so a placeholder cannot add to that
  // count.
  settings.setSetting("otherEmptyField", QString(QChar(QLatin1Char("x-?_"[in.byte() % 4]))));

  FakeHost h;
  h.frame = (in.byte() % 3) * 4;
  h.counter = in.raw<uint16_t>();
  if (in.byte() & 1) h.sampleTimeFine_ = in.raw<uint32_t>();
  // The factor is a long long, so the product of a 32-bit count of seconds and 1000 cannot
  // overflow.
  if (in.byte() & 1) h.dateTime = QDateTime::fromMSecsSinceEpoch(in.raw<int32_t>() * 1000ll, Qt::UTC);
  h.utc_ = in.raw<ZvTimeInfo>();
  h.status_ = in.raw<int32_t>();
  h.rssi_ = in.number();
  h.pressure_ = in.number();
  h.temperature_ = in.number();
  if (in.byte() & 1) h.altitude_ = in.number();
  h.scrTemperature_ = in.raw<uint16_t>();
  for (int i = in.byte() % 5; i > 0; --i) h.gyroTemperatures << in.raw<uint16_t>();
  for (FakeHost::Values* v : {&h.acc, &h.freeAcc, &h.accHR, &h.gyr, &h.gyrHR, &h.mag, &h.dv, &h.latLon, &h.vel,
                              &h.scrAcc, &h.scrGyr, &h.scrMag})
    *v = in.vector();
  h.dq = ZvQuaternion{in.number(), in.number(), in.number(), in.number()};
  h.q = in.raw<ZvQuaternion>();
  h.euler = ZvEuler{in.number(), in.number(), in.number()};
  if (in.byte() & 1) {
    h.matrix.resize(9);
    for (double& x : h.matrix) x = in.number();
  }
  h.pvt = in.raw<ZvRawGnssPvtData>();
  h.sat = in.raw<ZvRawGnssSatInfo>();
  h.trigger1 = in.raw<ZvTriggerIndicationData>();
  h.trigger2 = in.raw<ZvTriggerIndicationData>();

  AsciiExporter e(&h, &settings);
  // The number forms are printf's.
  for (double v : {h.rssi_, h.pressure_, h.temperature_, h.euler.roll, h.euler.pitch, h.euler.yaw}) {
    const char* formats[] = {"%.6f", "%.9f", "%.4f"};
    // The order of the formats must follow the Precision enumerators, since the index is cast to
    // that type.
    for (int p = 0; p < 3; ++p) {
      // The longest text is that of the largest double with nine decimals: sign, 309 digits, point
      // and 9 digits make 320 characters, which fits with the terminating zero.
      char printed[400];
      std::snprintf(printed, sizeof printed, formats[p], v);
      if (e.dataFormat(v, AsciiExporter::Precision(p)) != QLatin1String(printed)) std::abort();
    }
  }
  QString header, row;
  {
    QTextStream out(&header);
    e.streamTableHeader(out);
  }
  bool written = false;
  {
    QTextStream out(&row);
    written = e.streamTableRow(out);
  }
  if (!written) {
    // A refused row must leave the stream untouched, or half a line would end up in the file.
    if (!row.isEmpty()) std::abort();
    return 0;
  }
  const QChar d = e.delimiter().isEmpty() ? QChar() : e.delimiter().at(0);
  if (row.contains(QLatin1Char('\n')) || row.contains(QLatin1Char('\r'))) std::abort();
  // A row of n fields has n - 1 separators, so equal counts mean that row and header have the same
  // number of columns.
  if (countOf(row, d) != countOf(header, d)) std::abort();
  return 0;
}
