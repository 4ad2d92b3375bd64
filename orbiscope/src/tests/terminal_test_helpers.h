// Helpers shared by the message terminal tests: the offscreen application, frames
// and blocks, a settable clock and a Python oracle.
#pragma once

#include "zvtypes/zvmessage.h"
#include "zvtypes/zvtime.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

inline void PrintTo(QString const& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// The application goes when the tests end, before the exit handlers: a function-static
// one would be destroyed after Qt's own global statics made later, and its post routines
// would then reach freed state (a crash at exit under the xcb platform).
inline void terminalTestApplication() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "terminal_test";
  static char* argv[] = {name, nullptr};
  struct ApplicationEnvironment : ::testing::Environment {
    QApplication* app = nullptr;
    void TearDown() override {
      delete app;
      app = nullptr;
    }
  };
  auto* environment = new ApplicationEnvironment;
  environment->app = new QApplication(argc, argv);
  ::testing::AddGlobalTestEnvironment(environment);
  qRegisterMetaType<size_t>("size_t");
}

// A frame with bus id FF, the message id and the data bytes.
inline ZvMessage terminalFrame(uint8_t mid, std::vector<uint8_t> const& data = {}) {
  ZvMessage m;
  ZvMessage_constructSized(&m, data.size());
  ZvMessage_setMessageId(&m, mid);
  if (!data.empty()) ZvMessage_setDataBuffer(&m, 0, data.data(), data.size());
  return m;
}

inline ZvMessage terminalLoaded(std::vector<uint8_t> const& bytes) {
  ZvMessage m;
  ZvMessage_load(&m, bytes.size(), bytes.data());
  return m;
}

inline ZvByteArray terminalBlock(std::string const& bytes) {
  ZvByteArray a;
  ZvArray_construct(&a, &g_zvByteArrayDescriptor, bytes.size(), bytes.data());
  return a;
}

// The clock behind ZvTimeStamp_now while a test holds it.
struct TerminalClock {
  static ZvTimeStamp& now() {
    static ZvTimeStamp value = 0;
    return value;
  }
  static ZvTimeStamp read() { return now(); }
  explicit TerminalClock(ZvTimeStamp start) {
    now() = start;
    ZvTimeStamp_setClock(&TerminalClock::read);
  }
  ~TerminalClock() { ZvTimeStamp_setClock(nullptr); }
};

// The standard output of a Python 3 script (given on its command line).
inline std::string python(std::string const& script) {
  char const* interpreter = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::string command = std::string(interpreter) + " -c '" + script + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
