// A settings-aware filter with a parameter set: the base of the 3hm filter frame.
#pragma once

#include <memory>

#include "fusa3hmfilterparams.h"
#include "settingsawareobject.h"
#include "zvtypes/zvversion.h"

namespace zorvek {

class ZorvekFilterInterface : public SettingsAwareObject {
 public:
  ZorvekFilterInterface() = default;
  ZorvekFilterInterface(const ZorvekFilterInterface&) = delete;
  ~ZorvekFilterInterface() override = default;
  using SettingsAwareObject::operator=;

  // The generic read, the parameter set from "params", then loadState from "state".
  void readFromSettingsFile(const SettingsFile& tree) override;
  // The generic write, the parameter set into "params", then saveState into "state".
  void writeToSettingsFile(SettingsFile& tree) const override;

  virtual void loadState(const SettingsFile& tree) = 0;
  virtual void saveState(SettingsFile& tree) const = 0;
  virtual void coldStart() = 0;
  virtual void hotStart() { coldStart(); }
  virtual ZvString name() const = 0;
  virtual bool isInitialized() const = 0;
  virtual ZvVersion version() const = 0;
  virtual char type() const = 0;

  ZorvekFilterParameters* params() const { return m_params.get(); }
  // Installs a parameter set; the previous one is deleted.
  void setParams(std::unique_ptr<ZorvekFilterParameters> params) {
    m_params = std::move(params);
    paramsChanged();
  }

 protected:
  // Called after setParams installed a set.
  virtual void paramsChanged() {}

  std::unique_ptr<ZorvekFilterParameters> m_params;
};

}  // namespace zorvek
