// The settings dialog manager with its window activations counted.
#pragma once

#include "devicedialogmanager.h"

class CountingManager : public KtSettingsDialogManager {
 public:
  using KtSettingsDialogManager::KtSettingsDialogManager;
  int activations = 0;

 protected:
  void activate(BrioDeviceObserverDialog* dialog) override {
    ++activations;
    KtSettingsDialogManager::activate(dialog);
  }
};
