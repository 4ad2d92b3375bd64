// A stand-in application for the update client's tests.
#pragma once

#include "autoupdatable.h"

inline ZvVersion version(int major, int minor, int revision, int build) {
  ZvVersion v;
  v.major = major;
  v.minor = minor;
  v.revision = revision;
  v.build = build;
  return v;
}

// Answers the update client from public fields, which a test sets before it creates the
// AutoUpdate.
class TestApplication : public AutoUpdatable {
 public:
  // Tests that use a server replace the port with the one the system gave that server.
  UpdateServerOptions options{QStringLiteral("127.0.0.1"), 443};
  // The version table in the tests is built around this number, with 4005 as older and 4007 as
  // newer.
  ZvVersion current = version(2019, 3, 2, 4006);
  QString name = QStringLiteral("ktss_linux");
  int interval = 7;
  bool betas = true;

  void scheduleExitForUpdate() override {}
  ZvVersion appVersion() const override { return current; }
  QString tmpFolder() const override { return QStringLiteral("/tmp"); }
  QString updateName() const override { return name; }
  int updateInterval() const override { return interval; }
  UpdateServerOptions updateServerOptions() const override { return options; }
  Journaller* journaller() const override { return nullptr; }
  bool allowBetas() const override { return betas; }
};
