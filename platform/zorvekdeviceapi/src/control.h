// The control object: its ports and devices, its handlers and its dispatcher.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"
#include "dispatcher.h"
#include "port.h"

namespace zvapi {

class Control : public PortListener, public std::enable_shared_from_this<Control> {
 public:
  Control();
  ~Control() override;
  void start();

  bool openPort(const ZvPortInfo& info);
  bool closePort(const ZvDeviceId& id);
  // Devices that need no opening exchange (a log file's), first in the list, with the
  // port they answer on.
  void addOpenedDevices(const std::shared_ptr<Port>& port, const std::vector<ZvDevice*>& devices);
  // Devices get state 6, turn invalid and are dropped; ports close.
  void close();
  void shutdown();  // close and stop the dispatcher

  ZvDevice* device(const ZvDeviceId& id);
  std::vector<ZvDevice*> devices() const;      // all, borrowed
  std::vector<ZvDevice*> mainDevices() const;  // borrowed
  ZvDevice* broadcastDevice() { return m_broadcast; }
  // References taken; release each.
  std::vector<ZvDevice*> referencedMainDevices() const;

  void addHandler(ZvCallbackPlainC* h, int chain);
  void removeHandler(ZvCallbackPlainC* h);
  void handlersInto(std::vector<ZvCallbackPlainC*>& out) const;
  void setOptions(ZvOption enable, ZvOption disable);
  ZvOption options() const;
  void setLastResult(ZvResultValue r) { m_lastResult = r; }
  ZvResultValue lastResult() const { return m_lastResult.load(); }
  Dispatcher& dispatcher() { return *m_dispatcher; }
  void post(Event&& e) { m_dispatcher->post(std::move(e)); }

  // PortListener.
  void onFrame(Port* port, const ZvMessage& frame, bool matched) override;
  void onSentence(Port* port, const std::vector<uint8_t>& line) override;
  void onLinkLost(Port* port) override;
  // The dispatcher's handling of a lost link.
  void dropPort(const std::string& name);

 private:
  ZvDevice* route(Port* port, uint8_t busId);  // referenced, or null
  void destroyDevices(std::vector<ZvDevice*> devices);

  mutable std::mutex m_mutex;
  std::vector<ZvDevice*> m_devices;  // main devices first; each holds the control's reference
  std::vector<std::shared_ptr<Port>> m_ports;
  std::vector<ZvCallbackPlainC*> m_handlers;
  ZvOption m_options = ZV_OPTION_NONE;
  std::atomic<ZvResultValue> m_lastResult{ZV_RESULT_OK};
  std::unique_ptr<Dispatcher> m_dispatcher;
  ZvDevice* m_broadcast = nullptr;
};

// Every live control of the process (for brioTerminate).
void registerControl(const std::shared_ptr<Control>& c);
void unregisterControl(const Control* c);
std::vector<std::shared_ptr<Control>> liveControls();

}  // namespace zvapi

struct ZvControl {
  std::shared_ptr<zvapi::Control> impl;
};
