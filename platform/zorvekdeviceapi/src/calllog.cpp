#include "calllog.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "zorvekdeviceapi/zvsimulator.h"

namespace zvapi {

thread_local int CallScope::t_depth = 0;

namespace {
std::atomic<bool> g_enabled{false};
struct CallLog {
  std::mutex mutex;
  std::deque<std::string> lines;
};
CallLog& callLog() {
  static CallLog* log = new CallLog();  // written by interface threads until the process ends
  return *log;
}
}  // namespace

bool callLogEnabled() { return g_enabled.load(std::memory_order_relaxed); }
void setCallLogEnabled(bool on) { g_enabled.store(on, std::memory_order_relaxed); }

void appendCallLog(std::string line) {
  CallLog& log = callLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.lines.push_back(std::move(line));
  if (log.lines.size() > kCallLogLimit) log.lines.pop_front();
}

// The text of ZvDeviceId_toString (the low 32 bits as 8 upper-case hex digits), written
// in place: logged calls are frequent and formatting through snprintf dominated them.
void callArgId(std::string& s, const ZvDeviceId& id) {
  static const char kHex[] = "0123456789ABCDEF";
  const uint32_t n = static_cast<uint32_t>(id.number & 0xFFFFFFFFu);
  char text[9];
  text[0] = ' ';
  for (int i = 0; i < 8; ++i) text[1 + i] = kHex[(n >> (28 - 4 * i)) & 0xFu];
  s.append(text, sizeof text);
}

void callArgDevice(std::string& s, const ZvDevice* d) {
  if (!d) {
    s += " null";
    return;
  }
  callArgId(s, ZvDevice_deviceId(d));
}

}  // namespace zvapi

void ZvSimulator_callLog(ZvStringArray* out) {
  if (!out) return;
  ZvArray_resize(out, 0);
  zvapi::CallLog& log = zvapi::callLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  for (const std::string& line : log.lines) {
    ZvString s(line.c_str());
    ZvArray_append(out, &s);
  }
}

void ZvSimulator_clearCallLog() {
  zvapi::CallLog& log = zvapi::callLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.lines.clear();
}
