// What an application offers the update client.
#pragma once

#include <QString>

#include "uiaids_global.h"
#include "zvtypes/zvversion.h"

class Journaller;

struct UpdateServerOptions {
  QString host;
  int port = 443;
};

class UIAIDS_EXPORT AutoUpdatable {
 public:
  virtual ~AutoUpdatable();
  // Asks the application to close so that an update can be installed.
  virtual void scheduleExitForUpdate() = 0;
  virtual ZvVersion appVersion() const = 0;
  virtual QString tmpFolder() const = 0;
  // The product name sent to the update server.
  virtual QString updateName() const = 0;
  // Days between automatic checks; 0 switches them off.
  virtual int updateInterval() const = 0;
  virtual UpdateServerOptions updateServerOptions() const = 0;
  virtual Journaller* journaller() const = 0;
  virtual bool allowBetas() const = 0;
};
