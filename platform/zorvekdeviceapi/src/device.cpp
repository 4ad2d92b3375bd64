/*
 * Runs the host side of one device: it exchanges frames with the device through its port, fills
 * the cached identity and settings from the replies, and turns live data frames into events.
 * Requests go down from request through sendFrame to the port's blocking exchange; readIdentity,
 * readSettings and switchMode are built on request. State changes, sent frames and live packets go
 * up through post to the control's dispatcher. The cached fields share one non-recursive mutex,
 * which currentPort takes itself, so it must not be held across a request.
 */
#include "device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "apilog.h"
#include "control.h"
#include "wireless.h"
#include "filter_host.h"
#include "recording.h"

// A null port makes the broadcast device. Members initialise in the order device.h declares them,
// so broadcast reads p before port moves it away; declaring port ahead of broadcast would turn
// every device into a broadcast one.
ZvDevice::ZvDevice(std::weak_ptr<zvapi::Control> c, std::shared_ptr<zvapi::Port> p, uint8_t bus)
    : control(std::move(c)), busId(bus), broadcast(!p), port(std::move(p)) {}

ZvDevice::~ZvDevice() = default;

// Returns the references left. The last one deletes the object, so the count is kept in a local
// and the caller must not touch the device after a 0.
int ZvDevice::release() {
  const int left = --refs;
  if (left == 0) delete this;
  return left;
}

std::shared_ptr<zvapi::Port> ZvDevice::currentPort() const {
  if (!isValid()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  return port;
}

ZvDeviceState ZvDevice::currentState() const {
  std::lock_guard<std::mutex> lock(mutex);
  return state;
}

// The added reference travels with the event and keeps the device alive while it waits in the
// dispatcher. When the control is already gone the event is dropped and no reference is taken.
void ZvDevice::post(zvapi::Event&& e) {
  if (auto c = control.lock()) {
    addRef();
    e.device = this;
    c->post(std::move(e));
  }
}

void ZvDevice::handlersInto(std::vector<ZvCallbackPlainC*>& out) const {
  std::lock_guard<std::mutex> lock(mutex);
  out.insert(out.end(), handlers.begin(), handlers.end());
}

// The event is posted after the lock is released and carries the new state in a, the old one in b.
// Setting the state it already has posts nothing.
void ZvDevice::setState(ZvDeviceState s) {
  ZvDeviceState old;
  {
    std::lock_guard<std::mutex> lock(mutex);
    old = state;
    state = s;
  }
  if (old == s) return;
  zvapi::Event e;
  e.kind = zvapi::Event::StateChanged;
  e.a = s;
  e.b = old;
  post(std::move(e));
}

// The Sent event is posted before the frame goes out, so it also appears for a send that fails.
// With wait, *reply is filled by an acknowledgement or an error answer and stays untouched on a
// time-out. A device that turned invalid during the wait counts as failed.
bool ZvDevice::sendFrame(const ZvMessage& frame, bool wait, ZvMessage* reply, int timeoutMs) {
  std::shared_ptr<zvapi::Port> p = currentPort();
  if (!p) return false;
  zvapi::Event sent;
  sent.kind = zvapi::Event::Sent;
  sent.msg = frame;
  post(std::move(sent));
  if (!wait) return p->send(frame);
  bool error = false;
  ZvMessage answer;
  const bool ok = p->exchange(frame, &answer, timeoutMs > 0 ? timeoutMs : ZV_DEFAULT_REPLY_TIMEOUT_MS, &error);
  if (reply && (ok || error)) *reply = answer;
  return ok && isValid();
}

bool ZvDevice::request(uint8_t mid, const std::vector<uint8_t>& data, std::vector<uint8_t>* replyData, int timeoutMs,
                       ZvMessage* reply) {
  ZvMessage frame, answer;
  zvapi::makeFrame(&frame, busId, mid, data);
  const bool ok = sendFrame(frame, true, &answer, timeoutMs);
  if (reply) *reply = answer;
  if (ok && replyData) *replyData = zvapi::frameData(&answer);
  return ok;
}

bool ZvDevice::switchMode(bool measurement) {
  if (measurement) {
    {
      // Set before the request, because the first packet of the new measurement can reach the
      // reader thread before this call sees the acknowledgement.
      std::lock_guard<std::mutex> lock(mutex);
      restartCounter = true;
    }
    zvapi::restartUnitCounters(this);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZV_MODE_SWITCH_TIMEOUT_MS);
  // A few tries inside the limit: a request can be lost between data. A refusal is
  // answered at once, so the next try waits a little instead of flooding the line.
  while (std::chrono::steady_clock::now() < deadline) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    ZvMessage answer;
    // One try waits at most 1000 ms: with 2500 ms left it gets 1000, with 400 left it gets 400.
    // The lower bound of 1 matters, since sendFrame takes 0 as the default time-out and would
    // overrun the deadline.
    if (request(measurement ? zvapi::MID_GOTO_MEASUREMENT : zvapi::MID_GOTO_CONFIG, {}, nullptr,
                std::max(1, std::min(left, 1000)), &answer))
      return true;
    // Without a port no later try can succeed, so the rest of the time limit is not waited out.
    if (!currentPort()) return false;
    if (ZvMessage_messageId(&answer) == zvapi::MID_ERROR) {
      const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      std::this_thread::sleep_until(next);
    }
  }
  return false;
}

// The device id reply is the one that must succeed. A failed firmware, hardware or product code
// request leaves that value at its default and the result is still true.
bool ZvDevice::readIdentity() {
  using namespace zvapi;
  std::vector<uint8_t> data;
  if (!request(MID_REQ_DEVICE_ID, {}, &data) || data.size() < 40) return false;
  Reader r(data);
  const ZvDeviceId deviceId = getDeviceId(r);
  ZvVersion fw;
  if (request(MID_REQ_FIRMWARE, {}, &data)) {
    Reader f(data);
    fw = getVersion(f);
    // An optional text follows the numbers, up to its end or a zero byte.
    const size_t used = data.size() - f.remaining();
    // The text need not be zero-terminated, so strnlen stops at the end of the reply and the
    // std::string supplies the terminator.
    if (f.ok() && used < data.size()) {
      const auto* text = reinterpret_cast<const char*>(data.data() + used);
      ZvString_assignCharArray(&fw.extra, std::string(text, strnlen(text, data.size() - used)).c_str());
    }
  }
  uint16_t hw = 0;
  if (request(MID_REQ_HARDWARE_VERSION, {}, &data) && data.size() >= 2) hw = static_cast<uint16_t>(data[0] << 8 | data[1]);
  // Zero-filled, with at most 23 bytes copied in, so the last byte stays a terminator however long
  // the reply is.
  char code[24] = {};
  if (request(MID_REQ_PRODUCT_CODE, {}, &data)) std::memcpy(code, data.data(), std::min<size_t>(23, data.size()));
  // Taken after the last request, so readers see the old identity or the complete new one, and the
  // requests can lock the mutex themselves.
  std::lock_guard<std::mutex> lock(mutex);
  id = deviceId;
  if (code[0]) std::memcpy(id.productCode, code, sizeof code);
  if (!id.hardwareVersion) id.hardwareVersion = hw;
  firmware = fw;
  hardware = hw;
  return true;
}

// Asks for each group of settings separately; one that fails or has an unexpected size keeps its
// earlier cached value. The result covers the output configuration and the two sync lists, not the
// later groups.
bool ZvDevice::readSettings() {
  using namespace zvapi;
  std::vector<uint8_t> data;
  bool all = true;
  ZvOutputConfigurationArray config;
  if (request(MID_OUTPUT_CONFIGURATION, {}, &data) && decodeOutputConfiguration(data.data(), data.size(), &config)) {
    std::lock_guard<std::mutex> lock(mutex);
    output = config;
  } else {
    all = false;
  }
  auto readSync = [&](uint8_t mid, ZvSyncSettingArray& into) {
    if (!request(mid, {}, &data)) return false;
    ZvSyncSettingArray list;
    Reader r(data);
    while (r.remaining() >= kSyncSettingSize) {
      const ZvSyncSetting s = getSyncSetting(r);
      ZvArray_append(&list, &s);
    }
    std::lock_guard<std::mutex> lock(mutex);
    into = list;
    return true;
  };
  all &= readSync(MID_SYNC_SETTINGS, sync);
  all &= readSync(MID_SUPPORTED_SYNC_SETTINGS, supportedSync);
  if (request(MID_STRING_OUTPUT_MODE, {}, &data) && data.size() == 6) {
    Reader r(data);
    std::lock_guard<std::mutex> lock(mutex);
    stringType = r.u16();
    stringPeriod = r.u16();
    stringSkip = r.u16();
  }
  if (request(MID_OPTION_FLAGS, {}, &data) && data.size() == 4) {
    Reader r(data);
    std::lock_guard<std::mutex> lock(mutex);
    optionFlags = r.u32();
  }
  // The reply repeats the command byte ahead of the profile records, so it is checked and then
  // skipped. A trailing piece shorter than a record is ignored.
  auto readProfiles = [&](uint8_t command, ZvFilterProfileArray* list) {
    if (!request(MID_FILTER_PROFILES, {command}, &data) || data.empty() || data[0] != command) return false;
    Reader r(data.data() + 1, data.size() - 1);
    ZvArray_resize(list, 0);
    while (r.remaining() >= kProfileSize) {
      const ZvFilterProfile p = getProfile(r);
      ZvArray_append(list, &p);
    }
    return true;
  };
  ZvFilterProfileArray slots, selected;
  if (readProfiles(PROFILES_LIST, &slots) && readProfiles(PROFILES_SELECT, &selected)) {
    ZvFilterProfile current;
    for (const ZvFilterProfile& p : selected) {
      // Joins the selected labels with a slash: "a" and "b" become "a/b", the form the profile
      // setter splits again. The other fields stay those of the first profile, and snprintf cuts a
      // label that does not fit.
      if (current.label[0] == 0) {
        current = p;
      } else {
        const size_t used = std::strlen(current.label);
        std::snprintf(current.label + used, sizeof current.label - used, "/%s", p.label);
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    onboardProfiles = slots;
    onboardProfile = current;
  }
  for (uint8_t frame = 0; frame < 2; ++frame) {
    // One byte for the frame and four 32-bit floats make 17; the floats start at the second byte.
    if (!request(MID_ALIGNMENT, {frame}, &data) || data.size() != 17) continue;
    Reader r(data.data() + 1, 16);
    ZvQuaternion q;
    q.w = r.f32();
    q.x = r.f32();
    q.y = r.f32();
    q.z = r.f32();
    std::lock_guard<std::mutex> lock(mutex);
    alignment[frame] = q;
  }
  if (request(MID_LOCATION_ID, {}, &data) && data.size() == 2) {
    std::lock_guard<std::mutex> lock(mutex);
    locationId = data[0] << 8 | data[1];
  }
  if (request(MID_BAUD_RATE, {}, &data) && data.size() == 1) {
    std::lock_guard<std::mutex> lock(mutex);
    baudCode = data[0];
  }
  if (request(MID_PORT_CONFIGURATION, {}, &data)) {
    std::vector<uint32_t> words;
    Reader r(data);
    while (r.remaining() >= 4) words.push_back(r.u32());
    std::lock_guard<std::mutex> lock(mutex);
    portWords = words;
  }
  if (request(MID_CAN_OUTPUT, {}, &data)) {
    ZvCanOutputConfigurationArray list;
    Reader r(data);
    while (r.remaining() >= kCanOutputSize) {
      const ZvCanOutputConfiguration c = getCanOutput(r);
      ZvArray_append(&list, &c);
    }
    std::lock_guard<std::mutex> lock(mutex);
    canOutput = list;
  }
  if (request(MID_CAN_CONFIGURATION, {}, &data) && data.size() == 4) {
    Reader r(data);
    std::lock_guard<std::mutex> lock(mutex);
    canConfig = r.u32();
  }
  if (request(MID_GNSS_PLATFORM, {}, &data) && data.size() == 1) {
    std::lock_guard<std::mutex> lock(mutex);
    gnssPlatform = data[0];
  }
  // The scrambled specification record, as log files keep it.
  if (request(MID_SPEX_READ, {0x00, 0xFF}, &data)) {
    std::lock_guard<std::mutex> lock(mutex);
    spex = data;
  }
  // A device that is already in string-output mode sends sentences from the start.
  if (std::shared_ptr<zvapi::Port> p = currentPort()) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stringType) {
      stringProtocol = true;
      p->setSentences(true);
    }
  }
  return all;
}

void ZvDevice::onLiveData(const ZvMessage& frame) {
  zvapi::Event e;
  e.kind = zvapi::Event::LiveData;
  ZvDataPacket_fromMessage(&e.packet, &frame);
  ZvOption opts;
  {
    std::lock_guard<std::mutex> lock(mutex);
    e.packet.deviceId = id;
    opts = options;
    // Consumes the request left by switchMode. The 1 in e.a also tells the host filter below that
    // a new run begins.
    if (restartCounter) {
      counterStarted = false;
      restartCounter = false;
      e.a = 1;
    }
  }
  e.packet.arrivalTime = ZvTimeStamp_now();
  // The sample counter: the packet counter with its roll-overs counted, one step per
  // sample; without a packet counter one step per packet.
  if (ZvDataPacket_containsPacketCounter(&e.packet)) {
    const uint16_t c = ZvDataPacket_packetCounter(&e.packet);
    if (!counterStarted) {
      sampleCounter = c;
      counterStarted = true;
    } else {
      // The 16-bit cast makes the difference survive a roll-over: from 65534 to 1 it is 3, so the
      // 64-bit counter grows by 3. Missing packets show up as steps larger than one.
      sampleCounter += static_cast<uint16_t>(c - lastCounter);
    }
    lastCounter = c;
  } else {
    sampleCounter = counterStarted ? sampleCounter + 1 : 0;
    counterStarted = true;
  }
  e.packet.sampleCounter = sampleCounter;
  // The raw packet goes to the log file, then through the host filter.
  zvapi::recordLivePacket(this, e.packet);
  zvapi::processLivePacket(this, e.packet, e.a != 0);
  // The copy is queued after the host filter has run, and before post moves the event away.
  if (opts & ZV_OPTION_QUEUE) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(e.packet);
  }
  post(std::move(e));
}
