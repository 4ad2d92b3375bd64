// The simulator's call log: one line per exported call made from outside the interface
// (its name, the device id or port, the arguments) and per message a simulated device
// received, in call order. Kept only while a simulated world is installed, and at most
// the newest kCallLogLimit lines.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "zorvekdeviceapi/zvdeviceapi.h"

namespace zvapi {

constexpr size_t kCallLogLimit = 200000;

bool callLogEnabled();
void setCallLogEnabled(bool on);
void appendCallLog(std::string line);

void callArgDevice(std::string& s, const ZvDevice* d);
void callArgId(std::string& s, const ZvDeviceId& id);

template <typename T>
void callArg(std::string& s, const T& v) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, ZvDevice*> || std::is_same_v<U, const ZvDevice*>) {
    callArgDevice(s, v);
  } else if constexpr (std::is_same_v<U, ZvString*> || std::is_same_v<U, const ZvString*>) {
    s += ' ';
    s += v ? v->c_str() : "null";
  } else if constexpr (std::is_same_v<U, const ZvDeviceId*> || std::is_same_v<U, ZvDeviceId*>) {
    if (v) callArgId(s, *v);
    else s += " null";
  } else if constexpr (std::is_same_v<U, ZvDeviceId>) {
    callArgId(s, v);
  } else if constexpr (std::is_same_v<U, const ZvPortInfo*> || std::is_same_v<U, ZvPortInfo*>) {
    s += ' ';
    s += v ? v->portName : "null";
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    s += ' ';
    s += v ? v : "null";
  } else if constexpr (std::is_enum_v<U> || std::is_integral_v<U>) {
    s += ' ';
    s += std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    s += ' ';
    s += std::to_string(static_cast<double>(v));
  } else {
    s += " *";  // other records and results
  }
}

// Logs the outermost exported call of a thread; calls made inside it are not logged.
class CallScope {
 public:
  template <typename... A>
  explicit CallScope(const char* name, const A&... args) {
    if (t_depth++ != 0 || !callLogEnabled()) return;
    // A line that cannot be formatted (memory exhausted) is left out: logging never
    // makes a call fail.
    try {
      std::string line;
      line.reserve(std::char_traits<char>::length(name) + 12 * sizeof...(A));
      line += name;
      (callArg(line, args), ...);
      appendCallLog(std::move(line));
    } catch (...) {
    }
  }
  ~CallScope() { --t_depth; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  static thread_local int t_depth;
};

}  // namespace zvapi

#define ZV_CALL_LOG(...) ::zvapi::CallScope zvCallScope_(__VA_ARGS__)
