/*
 * Keeps the open ports and devices of a control and passes what arrives on a port to the right
 * device. Opening adds to m_ports and m_devices under m_mutex; closing takes entries out under
 * that lock and hands them to destroyDevices after releasing it. That order matters because
 * destroyDevices waits for handlers, and one that calls back into the control needs the same
 * non-recursive mutex. The device list holds one reference per device, which destroyDevices gives
 * up at the end. Where both locks are held, m_mutex is taken before a device's mutex.
 */
#include "control.h"

#include <algorithm>
#include <cstring>

#include "apilog.h"
#include "ports_custom.h"
#include "restore.h"
#include "wireless.h"
#include "filter_host.h"
#include "logfile_device.h"
#include "recording.h"

namespace zvapi {

namespace {
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
// Holds weak pointers, so being registered does not keep a control alive. Access it only under
// registryMutex.
std::vector<std::weak_ptr<Control>>& registry() {
  static std::vector<std::weak_ptr<Control>> r;
  return r;
}
}  // namespace

void registerControl(const std::shared_ptr<Control>& c) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().push_back(c);
}

// A control that is gone, or whose destructor is already running, can no longer be locked and
// yields null. Such entries are removed along with c, which also clears out leftovers of other
// controls.
void unregisterControl(const Control* c) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& r = registry();
  r.erase(std::remove_if(r.begin(), r.end(),
                         [c](const std::weak_ptr<Control>& w) {
                           auto s = w.lock();
                           return !s || s.get() == c;
                         }),
          r.end());
}

// The returned shared pointers keep each control alive while the caller works through the list,
// after the registry lock is released.
std::vector<std::shared_ptr<Control>> liveControls() {
  std::vector<std::shared_ptr<Control>> out;
  std::lock_guard<std::mutex> lock(registryMutex());
  for (auto& w : registry())
    if (auto s = w.lock()) out.push_back(s);
  return out;
}

// Appends the tree below d with units first: a master M with units A and B gives A, B, M. The
// children are copied under the lock and visited after it is released, so the recursion never
// holds two device locks.
void collectTree(ZvDevice* d, std::vector<ZvDevice*>& out) {
  std::vector<ZvDevice*> kids;
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    kids = d->children;
  }
  for (ZvDevice* c : kids) collectTree(c, out);
  out.push_back(d);
}

Control::Control() : m_dispatcher(new Dispatcher(this)) {}

// Separate from the constructor because shared_from_this needs a shared_ptr that already owns the
// control. Until this has run, m_broadcast is not set up, which the destructor allows for.
void Control::start() { m_broadcast = new ZvDevice(shared_from_this(), nullptr, ZV_BUS_MASTER); }

Control::~Control() {
  // A destructor cannot report a failure: a close that runs out of memory (a control
  // whose construction failed part way) still stops the dispatcher.
  try {
    close();
  } catch (...) {
  }
  // Stopped before the broadcast device is released. That device is never put in m_devices, so
  // close does not reach it and it has to be released here.
  m_dispatcher->stop();
  if (m_broadcast) {
    m_broadcast->valid = false;
    m_broadcast->release();
  }
}

// The dispatcher must still run during close, because destroyDevices posts state events to it and
// waits for them.
void Control::shutdown() {
  close();
  m_dispatcher->stop();
}

// Opens the transport, starts the port, then identifies the device and reads its settings. The
// device enters m_devices only after that, so until then route finds nothing for this port and
// onFrame drops what it is given. Each outcome is also stored through setLastResult.
bool Control::openPort(const ZvPortInfo& info) {
  // The port name may fill its whole array without a terminating zero, so the length is bounded by
  // the array size.
  std::string name(info.portName, strnlen(info.portName, sizeof info.portName));
  ZvResultValue result = ZV_RESULT_OK;
  std::unique_ptr<Transport> transport = openTransport(name, info.baudrate, info.lineOptions, &result);
  if (!transport) {
    APILOG(ALERT, name << ": " << ZvResultValue_toString(result));
    setLastResult(result);
    return false;
  }
  auto port = std::make_shared<Port>(std::move(transport), this);
  port->start();
  ZvDevice* d = new ZvDevice(shared_from_this(), port, ZV_BUS_MASTER);
  const ZvOption opts = options();  // the control's lock is never taken under a device's
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->portName = name;
    d->options = opts;
  }
  // The device enters configuration mode first, so its answers are not lost between
  // measurement data.
  if (!d->switchMode(false) || !d->readIdentity()) {
    APILOG(ALERT, name << ": no device answered");
    // Neither the port nor the device is in the lists yet, so both are undone here directly,
    // without destroyDevices and its events.
    port->close();
    d->valid = false;
    d->release();
    setLastResult(ZV_RESULT_NO_ANSWER);
    return false;
  }
  d->readSettings();
  const std::vector<ZvDevice*> units = createUnits(d);  // a wireless master's
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ports.push_back(port);
    m_devices.push_back(d);
    m_devices.insert(m_devices.end(), units.begin(), units.end());
  }
  d->setState(ZV_DEVICE_STATE_CONFIGURATION);
  unitsFollow(d, ZV_DEVICE_STATE_CONFIGURATION);
  setLastResult(ZV_RESULT_OK);
  return true;
}

// Puts the devices at the front, where openPort appends. device() returns the first main device
// for an invalid id, so that lookup now prefers these devices over those opened earlier.
void Control::addOpenedDevices(const std::shared_ptr<Port>& port, const std::vector<ZvDevice*>& devices) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Room first: a failure (out of memory) leaves both lists as they were.
  m_ports.reserve(m_ports.size() + 1);
  // With the room reserved, the two insertions below only copy pointers and cannot fail half way.
  m_devices.reserve(m_devices.size() + devices.size());
  m_ports.push_back(port);
  m_devices.insert(m_devices.begin(), devices.begin(), devices.end());
}

// Closes the whole port of a main device: every device on the same port goes with it. The id of a
// wireless unit is not accepted and returns false, like an unknown id.
bool Control::closePort(const ZvDeviceId& id) {
  std::vector<ZvDevice*> gone;
  std::shared_ptr<Port> port;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&id](ZvDevice* d) {
      std::lock_guard<std::mutex> dl(d->mutex);
      return d->master == nullptr && d->id == id;
    });
    if (it == m_devices.end()) return false;
    {
      std::lock_guard<std::mutex> dl((*it)->mutex);
      port = (*it)->port;
    }
    for (ZvDevice* d : m_devices) {
      std::lock_guard<std::mutex> dl(d->mutex);
      if (d->port == port) gone.push_back(d);
    }
    // Taken out of the list before they are destroyed, so route and the lookups no longer find
    // devices that are going away.
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [&gone](ZvDevice* d) {
                                     return std::find(gone.begin(), gone.end(), d) != gone.end();
                                   }),
                    m_devices.end());
    m_ports.erase(std::remove(m_ports.begin(), m_ports.end(), port), m_ports.end());
  }
  destroyDevices(gone);
  // The local shared pointer still holds the port, although destroyDevices has reset the one in
  // each device.
  if (port) port->close();
  return true;
}

void Control::dropPort(const std::string& name) {
  ZvDeviceId id = ZvDeviceId_make(0);
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (ZvDevice* d : m_devices) {
      std::lock_guard<std::mutex> dl(d->mutex);
      if (!d->master && d->portName == name) {
        id = d->id;
        found = true;
        break;
      }
    }
  }
  // Called after the lock is released, because closePort takes m_mutex itself and would deadlock.
  if (found) closePort(id);
}

// Takes over the list's reference on each device, so the devices must already be out of m_devices.
// Must be called without m_mutex.
void Control::destroyDevices(std::vector<ZvDevice*> devices) {
  if (devices.empty()) return;
  // Children before their masters: handlers learn of units first.
  std::vector<ZvDevice*> ordered;
  for (ZvDevice* d : devices)
    if (!d->master) collectTree(d, ordered);
  // Adds units whose master is not in the given list. The tree walk above starts only at main
  // devices and would miss them.
  for (ZvDevice* d : devices)
    if (std::find(ordered.begin(), ordered.end(), d) == ordered.end()) ordered.push_back(d);
  // Loads report their end, recordings get their trailer, host filters stop.
  for (ZvDevice* d : ordered) {
    endFileOnDestroy(d);
    endRecordingOnDestroy(d);
    endHostOnDestroy(d);
  }
  // Handlers hear of state 6 before the device turns invalid: from the dispatcher's
  // own thread (a lost link, a close inside a callback) at once, otherwise queued and
  // waited for.
  const bool inline_ = m_dispatcher->onDispatcherThread();
  for (ZvDevice* d : ordered) {
    Event e;
    e.kind = Event::StateChanged;
    e.a = ZV_DEVICE_STATE_DESTROYED;
    {
      std::lock_guard<std::mutex> dl(d->mutex);
      e.b = d->state;
      d->state = ZV_DEVICE_STATE_DESTROYED;
    }
    // The old state is fetched and replaced in one locked step, so a device already marked
    // destroyed sends no second event.
    if (e.b == ZV_DEVICE_STATE_DESTROYED) continue;
    // The event carries its own reference, so the device outlives its place in the queue.
    d->addRef();
    e.device = d;
    if (inline_) m_dispatcher->deliverNow(std::move(e));
    else m_dispatcher->post(std::move(e));
  }
  m_dispatcher->flush();
  // A master forgets its units before they are released, so that a call still running
  // on the master (a state change that the units follow) no longer reaches them.
  for (ZvDevice* d : ordered) {
    d->valid = false;
    std::lock_guard<std::mutex> dl(d->mutex);
    d->port.reset();
    d->children.clear();
  }
  for (ZvDevice* d : ordered) d->release();
}

// Both lists are swapped out under the lock, so a second call, such as the destructor's after
// shutdown, finds no devices or ports left. Restoring is stopped first, before the devices are
// destroyed.
void Control::close() {
  std::vector<ZvDevice*> gone;
  std::vector<std::shared_ptr<Port>> ports;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    gone.swap(m_devices);
    ports.swap(m_ports);
  }
  stopRestore(this);
  destroyDevices(gone);
  for (auto& p : ports) p->close();
  closeCustomChannels(this);
}

// An invalid id acts as a wildcard for the first main device; a valid id can also name a unit. No
// reference is added to the returned device.
ZvDevice* Control::device(const ZvDeviceId& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool any = !ZvDeviceId_isValid(&id);
  for (ZvDevice* d : m_devices) {
    std::lock_guard<std::mutex> dl(d->mutex);
    if (any ? d->master == nullptr : d->id == id) return d;
  }
  return nullptr;
}

std::vector<ZvDevice*> Control::devices() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_devices;
}

std::vector<ZvDevice*> Control::mainDevices() const {
  std::vector<ZvDevice*> out;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ZvDevice* d : m_devices) {
    std::lock_guard<std::mutex> dl(d->mutex);
    if (!d->master) out.push_back(d);
  }
  return out;
}

// Like mainDevices, but each device carries an extra reference that the caller must release. It is
// added under m_mutex, while the list's own reference still holds the device.
std::vector<ZvDevice*> Control::referencedMainDevices() const {
  std::vector<ZvDevice*> out;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ZvDevice* d : m_devices) {
    std::lock_guard<std::mutex> dl(d->mutex);
    if (!d->master) {
      d->addRef();
      out.push_back(d);
    }
  }
  return out;
}

// With chain 0 the new handler replaces all others, otherwise it is added behind them. Null is
// ignored in both cases and so does not clear the list. A handler added twice is listed twice, and
// removeHandler takes out both.
void Control::addHandler(ZvCallbackPlainC* h, int chain) {
  if (!h) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!chain) m_handlers.clear();
  m_handlers.push_back(h);
}

void Control::removeHandler(ZvCallbackPlainC* h) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), h), m_handlers.end());
}

void Control::handlersInto(std::vector<ZvCallbackPlainC*>& out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  out.insert(out.end(), m_handlers.begin(), m_handlers.end());
}

// Disabling wins over enabling: options 0x1 with enable 0x6 and disable 0x4 become 0x3. Each
// device applies the change to its own options, so bits not named here keep their value per
// device. The added references keep the devices alive once m_mutex is released.
void Control::setOptions(ZvOption enable, ZvOption disable) {
  std::vector<ZvDevice*> all;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options = (m_options | enable) & ~disable;
    all = m_devices;
    for (ZvDevice* d : all) d->addRef();
  }
  for (ZvDevice* d : all) {
    {
      std::lock_guard<std::mutex> dl(d->mutex);
      d->options = (d->options | enable) & ~disable;
    }
    d->release();
  }
}

ZvOption Control::options() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_options;
}

// Finds the device on a port by bus id; the master bus id also matches the main device whatever
// its own bus id is. The reference is added while m_mutex is held, so a close on another thread
// cannot free the device first. The caller releases it.
ZvDevice* Control::route(Port* port, uint8_t busId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ZvDevice* d : m_devices) {
    std::lock_guard<std::mutex> dl(d->mutex);
    if (d->port.get() == port && (d->busId == busId || (busId == ZV_BUS_MASTER && !d->master))) {
      d->addRef();
      return d;
    }
  }
  return nullptr;
}

// Sorts a frame by message id. Buffered data that handleWirelessFrame accepts ends there, and 0x36
// goes straight to onLiveData; neither posts an event here. Other frames post Received, followed
// by Wakeup for 0x3E or by NonData when no waiting request matched the frame.
void Control::onFrame(Port* port, const ZvMessage& frame, bool matched) {
  const uint8_t mid = ZvMessage_messageId(&frame);
  ZvDevice* d = route(port, ZvMessage_busId(&frame));
  if (!d) return;  // still opening, or closed
  if (mid >= MID_BUFFERED_DATA && handleWirelessFrame(d, frame)) {
    // consumed
  } else if (mid == 0x36) {
    d->onLiveData(frame);
  } else {
    Event e;
    e.kind = Event::Received;
    e.msg = frame;
    d->post(std::move(e));
    if (mid == 0x3E) {
      // Acknowledge the wake-up so that the device stays in configuration mode.
      ZvMessage ack;
      makeFrame(&ack, ZV_BUS_MASTER, 0x3F);
      port->send(ack);
      Event w;
      w.kind = Event::Wakeup;
      d->post(std::move(w));
    } else if (!matched) {
      Event n;
      n.kind = Event::NonData;
      n.msg = frame;
      d->post(std::move(n));
    }
  }
  d->release();
}

// A text line comes without a bus id, so it goes to the port's main device. It is dropped while no
// device of that port is listed.
void Control::onSentence(Port* port, const std::vector<uint8_t>& line) {
  ZvDevice* d = route(port, ZV_BUS_MASTER);
  if (!d) return;
  Event e;
  e.kind = Event::Detected;
  e.a = ZV_PROTOCOL_STRING;
  ZvArray_assign(&e.bytes, line.size(), line.data());
  d->post(std::move(e));
  d->release();
}

// Posts to the control, not to a device, and identifies the port by name only, so the event holds
// no pointer to a port that may be closed before delivery.
void Control::onLinkLost(Port* port) {
  Event e;
  e.kind = Event::LinkLost;
  e.text = port->name();
  post(std::move(e));
}

}  // namespace zvapi
