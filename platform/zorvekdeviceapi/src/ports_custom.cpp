// Custom channels carried by the client.
#include "ports_custom.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "apilog.h"
#include "calllog.h"
#include "control.h"
#include "port_probe.h"
#include "sim_link.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace zvapi {

namespace {

// One custom port of one control, found by the pair (control, channel). The control pointer serves
// only as a key here and is never followed.
struct Channel {
  const Control* control;
  int channel;
  // Taken from the client at open and reported back as the port's baud rate code.
  uint32_t value;
  // Stays the zero id until the port is fully open; ZvControl_openCustomPort fills it in as its
  // last step.
  ZvDeviceId id = ZvDeviceId_make(0);
  std::shared_ptr<ByteChannel> incoming;
};

// Guards the channel list. It must not be held during a probe, because the replies arrive through
// ZvControl_transmissionReceived, which locks it too.
std::mutex gMutex;
std::vector<Channel>& channels() {
  static auto* list = new std::vector<Channel>();  // lives to the end of the process
  return *list;
}

// The prefix must match the seven characters that claimsCustom compares.
std::string channelName(int channel) { return "custom:" + std::to_string(channel); }

// Turns writes into Transmission events and serves reads from the queue that the client fills. The
// weak pointer keeps a transport from prolonging the life of its control.
class CustomTransport : public Transport {
 public:
  CustomTransport(std::weak_ptr<Control> control, int channel, std::shared_ptr<ByteChannel> incoming)
      : m_control(std::move(control)), m_channel(channel), m_incoming(std::move(incoming)) {}
  ~CustomTransport() override { close(); }
  std::string name() const override { return channelName(m_channel); }
  // True means that the event was posted, not that the client has sent the bytes. It fails once
  // the control is gone or the queue is closed.
  bool write(const uint8_t* data, size_t size) override {
    std::shared_ptr<Control> c = m_control.lock();
    if (!c || m_incoming->closed()) return false;
    Event e;
    e.kind = Event::Transmission;
    e.a = m_channel;
    ZvArray_assign(&e.bytes, size, data);
    c->post(std::move(e));
    return true;
  }
  int read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    return m_incoming->pop(buffer, capacity, timeoutMs);
  }
  void close() override { m_incoming->close(); }

 private:
  std::weak_ptr<Control> m_control;
  int m_channel;
  std::shared_ptr<ByteChannel> m_incoming;
};

// The transport a custom open hands to the control's port opening on this thread.
thread_local std::unique_ptr<Transport>* tPrepared = nullptr;

bool claimsCustom(const std::string& name) { return name.compare(0, 7, "custom:") == 0; }

// Hands over the transport that ZvControl_openCustomPort has already probed. The move empties it,
// so a second call during the same open fails.
std::unique_ptr<Transport> openCustom(const std::string&, ZvBaudRate, int, ZvResultValue* result) {
  if (!tPrepared || !*tPrepared) {
    *result = ZV_RESULT_PORT_NOT_OPENED;  // custom channels open through ZvControl_openCustomPort
    return nullptr;
  }
  *result = ZV_RESULT_OK;
  return std::move(*tPrepared);
}

// Registers the opener during static initialisation.
struct Registration {
  Registration() { registerTransportOpener(TransportOpener{claimsCustom, openCustom}); }
} gRegistration;

// The caller holds gMutex, and the pointer is good only until the list changes.
Channel* find(const Control* c, int channel) {
  for (Channel& ch : channels())
    if (ch.control == c && ch.channel == channel) return &ch;
  return nullptr;
}

void forget(const Control* c, int channel) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto& list = channels();
  for (auto it = list.begin(); it != list.end();) {
    if (it->control == c && (channel < 0 || it->channel == channel)) {
      // The transport may still share this queue, so it is closed before the entry goes.
      it->incoming->close();
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void closeCustomChannels(const Control* control) { forget(control, -1); }

}  // namespace zvapi

using namespace zvapi;

// The call log keeps every argument, the flag too.
int ZvControl_openCustomPort(ZvControl* c, int channel, uint32_t value, int flag) {
  ZV_CALL_LOG(__func__, c, channel, value, flag);
  if (!c) return 0;
  Control* control = c->impl.get();
  auto incoming = std::make_shared<ByteChannel>();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (find(control, channel)) {
      control->setLastResult(ZV_RESULT_PORT_IN_USE);
      return 0;
    }
    // The entry must exist before the probe starts: incoming bytes are matched to their queue
    // through this list. Search and insertion share one lock, so two opens cannot claim the same
    // channel.
    channels().push_back(Channel{control, channel, value, ZvDeviceId_make(0), incoming});
  }
  std::unique_ptr<Transport> t(new CustomTransport(c->impl, channel, incoming));
  // The same probe as on a serial port, at the speed the client's line has.
  ZvDeviceId id;
  if (!probeDevice(*t, kCustomProbeTimeoutMs, &id)) {
    APILOG(ALERT, channelName(channel) << ": no device answered");
    forget(control, channel);
    control->setLastResult(ZV_RESULT_NO_ANSWER);
    return 0;
  }
  ZvPortInfo record;
  std::strncpy(record.portName, channelName(channel).c_str(), sizeof record.portName - 1);
  record.baudrate = static_cast<ZvBaudRate>(value);
  record.deviceId = id;
  // Points at a local variable, so it is set only around openPort, which must reach openCustom on
  // this same thread.
  tPrepared = &t;
  const bool opened = control->openPort(record);
  tPrepared = nullptr;
  if (!opened) {
    forget(control, channel);
    return 0;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  // Searched again because the lock was free in the meantime and the entry may have moved or gone.
  if (Channel* ch = find(control, channel)) ch->id = id;
  return 1;
}

int ZvControl_customPortInfo(ZvControl* c, ZvPortInfo* out, int channel) {
  ZV_CALL_LOG(__func__, c, out, channel);
  if (!c || !out) return 0;
  std::lock_guard<std::mutex> lock(gMutex);
  const Channel* ch = find(c->impl.get(), channel);
  if (!ch) return 0;
  *out = ZvPortInfo();
  std::strncpy(out->portName, channelName(channel).c_str(), sizeof out->portName - 1);
  out->baudrate = static_cast<ZvBaudRate>(ch->value);
  out->deviceId = ch->id;
  return 1;
}

int ZvControl_closeCustomPort(ZvControl* c, int channel) {
  ZV_CALL_LOG(__func__, c, channel);
  if (!c) return 0;
  ZvDeviceId id;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    const Channel* ch = find(c->impl.get(), channel);
    if (!ch) return 0;
    // The id is copied so that closePort runs without gMutex.
    id = ch->id;
  }
  if (ZvDeviceId_isValid(&id)) c->impl->closePort(id);
  forget(c->impl.get(), channel);
  return 1;
}

void ZvControl_transmissionReceived(ZvControl* c, int channel, const ZvByteArray* data) {
  ZV_CALL_LOG(__func__, c, channel, data);
  if (!c || !data || !data->size) return;
  std::shared_ptr<ByteChannel> incoming;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Sharing the queue lets the push run outside the lock, even if the channel is forgotten
    // meanwhile.
    if (const Channel* ch = find(c->impl.get(), channel)) incoming = ch->incoming;
  }
  if (incoming) incoming->push(static_cast<const uint8_t*>(data->data), data->size);
}
