// File devices: opening a log file as a device tree, loading its packets (with host
// processing when it is on), random access to them. The packet queue of option
// ZV_OPTION_QUEUE is served here too.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "apilog.h"
#include "calllog.h"
#include "control.h"
#include "filter_host.h"
#include "logfile_device.h"
#include "sim_link.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace zvapi {

OpenLogFile::~OpenLogFile() {
  // The loader may hold the last reference itself.
  if (loader.joinable()) {
    if (loader.get_id() == std::this_thread::get_id()) loader.detach();
    else loader.join();
  }
  if (lockFd >= 0) ::close(lockFd);
}

namespace {

// The simulator's hold of loaders (ZvSimulator_holdLogFileLoads).
struct LoadHold {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t after = -1;  // packets; -1: no hold
  int mode = 0;        // setLoadHoldMode
  int waiting = 0;
};

LoadHold& loadHold() {
  static LoadHold* h = new LoadHold();  // used by loader threads until the process ends
  return *h;
}

// Between records, once per load: waits while the hold asks to and the load goes on.
void holdPoint(uint64_t read, bool& passed, const OpenLogFile& file) {
  if (passed) return;
  LoadHold& h = loadHold();
  std::unique_lock<std::mutex> lock(h.mutex);
  if (h.after < 0 || read < static_cast<uint64_t>(h.after)) return;
  passed = true;
  ++h.waiting;
  h.changed.notify_all();
  h.changed.wait(lock, [&] { return h.after < 0 || file.stop.load(); });
  --h.waiting;
  h.changed.notify_all();
}

// Waits while the hold's mode is the given one and the load is neither stopped nor
// released.
void holdInMode(int mode, const OpenLogFile& file) {
  LoadHold& h = loadHold();
  std::unique_lock<std::mutex> lock(h.mutex);
  if (h.mode != mode) return;
  ++h.waiting;
  h.changed.notify_all();
  h.changed.wait(lock, [&] { return h.mode != mode || file.stop.load() || file.releaseEnd.load(); });
  --h.waiting;
  h.changed.notify_all();
}

// The link of a file device: it answers the specification record read from the
// records of the file and refuses everything else.
class FileTransport : public Transport {
 public:
  FileTransport(std::string name, std::vector<std::pair<uint8_t, std::vector<uint8_t>>> spex)
      : m_name(std::move(name)), m_spex(std::move(spex)) {}
  std::string name() const override { return m_name; }
  bool write(const uint8_t* data, size_t size) override {
    std::vector<FrameParser::Item> items;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_parser.feed(data, size, items);
    }
    for (const FrameParser::Item& it : items) {
      if (!it.isFrame || it.bytes.size() < 5) continue;
      const uint8_t bus = it.bytes[1], mid = it.bytes[2];
      ZvMessage reply;
      const auto spex = std::find_if(m_spex.begin(), m_spex.end(), [bus](const auto& e) {
        return e.first == bus || (bus == ZV_BUS_MASTER && e.first == ZV_BUS_NONE);
      });
      if (mid == MID_SPEX_READ && spex != m_spex.end() && !spex->second.empty())
        makeFrame(&reply, bus, mid + 1, spex->second);
      else
        makeFrame(&reply, bus, MID_ERROR, std::vector<uint8_t>{DEVICE_ERROR_REFUSED});
      if (!m_channel.push(static_cast<const uint8_t*>(reply.data), reply.size)) return false;
    }
    return true;
  }
  int read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    return m_channel.pop(buffer, capacity, timeoutMs);
  }
  void close() override { m_channel.close(); }

 private:
  std::string m_name;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> m_spex;
  std::mutex m_mutex;
  FrameParser m_parser;
  ByteChannel m_channel;
};

std::shared_ptr<FileDeviceState> fileOf(const ZvDevice* d) {
  std::lock_guard<std::mutex> l(d->mutex);
  return d->fileState;
}

void fillCache(ZvDevice* d, const DeviceRecord& r) {
  std::lock_guard<std::mutex> l(d->mutex);
  d->id = r.id;
  d->portName = r.portName;
  d->firmware = r.firmware;
  d->hardware = r.hardware;
  ZvArray_resize(&d->output, 0);
  for (const ZvOutputConfiguration& e : r.output) ZvArray_append(&d->output, &e);
  ZvArray_resize(&d->sync, 0);
  for (const ZvSyncSetting& s : r.sync) ZvArray_append(&d->sync, &s);
  ZvArray_resize(&d->supportedSync, 0);
  for (const ZvSyncSetting& s : r.supportedSync) ZvArray_append(&d->supportedSync, &s);
  d->stringType = r.stringType;
  d->stringPeriod = r.stringPeriod;
  d->stringSkip = r.stringSkip;
  d->optionFlags = r.optionFlags;
  ZvArray_resize(&d->onboardProfiles, 0);
  for (const ZvFilterProfile& p : r.onboardProfiles) ZvArray_append(&d->onboardProfiles, &p);
  d->onboardProfile = r.onboardProfile;
  d->alignment[0] = r.alignment[0];
  d->alignment[1] = r.alignment[1];
  d->locationId = r.locationId;
  d->baudCode = r.baudCode;
  d->portWords = r.portWords;
  ZvArray_resize(&d->canOutput, 0);
  for (const ZvCanOutputConfiguration& c : r.canOutput) ZvArray_append(&d->canOutput, &c);
  d->canConfig = r.canConfig;
  d->gnssPlatform = r.gnssPlatform;
  d->spex = r.spex;
}

void postProgress(ZvDevice* d, int current, int total) {
  Event e;
  e.kind = Event::Progress;
  e.a = current;
  e.b = total;
  e.text = "loadLogFile";
  d->post(std::move(e));
}

bool hasOrientation(const DeviceRecord& r) {
  return std::any_of(r.output.begin(), r.output.end(), [](const ZvOutputConfiguration& e) {
    return (e.dataIdentifier & ZV_DID_GROUP_MASK) == (ZV_DID_QUATERNION & ZV_DID_GROUP_MASK);
  });
}

// The full identifier (format bits included) of the item of id's kind in raw items; 0
// when there is none.
ZvDataIdentifier itemIdentifier(const uint8_t* items, size_t size, ZvDataIdentifier id) {
  for (size_t at = 0; at + 3 <= size;) {
    const ZvDataIdentifier found = static_cast<ZvDataIdentifier>(items[at] << 8 | items[at + 1]);
    if ((found & ZV_DID_KIND_MASK) == (id & ZV_DID_KIND_MASK)) return found;
    at += 3 + items[at + 2];
  }
  return 0;
}

ZvDataPacket storedPacket(const FileDeviceState& s, PacketAt at) {
  const BlockPacket p = blockPacketAt(s.head(at));
  ZvDataPacket out;
  ZvArray_assign(&out.items, p.size, p.items);
  out.deviceId = s.record.id;
  out.sampleCounter = p.sampleCounter;
  ZvDataPacket_reindex(&out);
  return out;
}

int64_t sampleOf(const FileDeviceState& s, PacketAt at) { return static_cast<int64_t>(le64(s.head(at) + 3)); }

// Appends packet p with other items to a pool; where it is.
PacketAt poolPacket(BytePool& pool, BlockPacket p, const uint8_t* items, size_t n) {
  const PacketAt at = kInPool | pool.size();
  uint8_t head[kBlockPacketHead];
  putBlockPacketHead(head, p.device, p.origin, p.sampleCounter, p.arrivalMs, static_cast<uint16_t>(n));
  pool.append(head, sizeof head);
  pool.append(items, n);
  return at;
}

// A wireless unit's live packet after a radio loss spans the frames lost since its
// previous live packet (its frame range and increments). When the master's flushed
// copies of those frames are in the file, each frame is there once: the live packet
// keeps only its own frame (k - 1, k) and the increments of that frame, the composition
// of the copies' increments taken off.
void unfoldSpannedIncrements(FileDeviceState& s) {
  auto& packets = s.packets;
  for (size_t i = 1; i < packets.size(); ++i) {
    const BlockPacket stored = blockPacketAt(s.head(packets[i]));
    if (stored.origin != ORIGIN_LIVE) continue;
    const uint8_t* raw = stored.items;
    if (!itemIdentifier(raw, stored.size, ZV_DID_FRAME_RANGE)) continue;
    ZvDataPacket live = storedPacket(s, packets[i]);
    ZvRange range;
    if (!ZvDataPacket_frameRange(&live, &range)) continue;
    const int spanned = ZvRange_interval(&range);
    if (spanned < 2 || static_cast<size_t>(spanned - 1) > i) continue;
    // The copies of the spanned frames, just before it.
    bool complete = true;
    for (int j = 1; j < spanned && complete; ++j)
      complete = sampleOf(s, packets[i - j]) == stored.sampleCounter - j;
    if (!complete) continue;
    const ZvDataIdentifier dqId = itemIdentifier(raw, stored.size, ZV_DID_DELTA_Q);
    const ZvDataIdentifier dvId = itemIdentifier(raw, stored.size, ZV_DID_DELTA_V);
    // Q and V: the increments of the copies composed, from the previous live frame on.
    ZvQuaternion q{1, 0, 0, 0};
    double v[3] = {0, 0, 0};
    for (int j = spanned - 1; j >= 1 && complete; --j) {
      const ZvDataPacket copy = storedPacket(s, packets[i - j]);
      double dq[4], dv[3], turned[3];
      if (dqId) {
        complete = ZvDataPacket_values(&copy, ZV_DID_DELTA_Q, dq, 4) != 0;
      }
      if (dvId && complete) {
        complete = ZvDataPacket_values(&copy, ZV_DID_DELTA_V, dv, 3) != 0;
        if (complete) {
          ZvQuaternion_rotateVector(&q, dv, turned);
          for (int a = 0; a < 3; ++a) v[a] += turned[a];
        }
      }
      if (dqId && complete) {
        const ZvQuaternion step{dq[0], dq[1], dq[2], dq[3]}, before = q;
        ZvQuaternion_multiply(&before, &step, &q);
      }
    }
    if (!complete) continue;
    const ZvQuaternion inverse{q.w, -q.x, -q.y, -q.z};
    if (dqId) {
      double dq[4];
      if (!ZvDataPacket_values(&live, ZV_DID_DELTA_Q, dq, 4)) continue;
      const ZvQuaternion whole{dq[0], dq[1], dq[2], dq[3]};
      ZvQuaternion own;
      ZvQuaternion_multiply(&inverse, &whole, &own);
      const double values[4] = {own.w, own.x, own.y, own.z};
      ZvDataPacket_setValues(&live, dqId, values, 4);
    }
    if (dvId) {
      double dv[3], rest[3], own[3];
      if (!ZvDataPacket_values(&live, ZV_DID_DELTA_V, dv, 3)) continue;
      for (int a = 0; a < 3; ++a) rest[a] = dv[a] - v[a];
      ZvQuaternion_rotateVector(&inverse, rest, own);
      ZvDataPacket_setValues(&live, dvId, own, 3);
    }
    const int last = range.last & 0xFFFF, first = (last + 0xFFFF) & 0xFFFF;
    const uint8_t r[4] = {uint8_t(first >> 8), uint8_t(first), uint8_t(last >> 8), uint8_t(last)};
    ZvDataPacket_setItem(&live, itemIdentifier(raw, stored.size, ZV_DID_FRAME_RANGE), r, 4);
    // Same formats, same size: in place; otherwise the packet goes to the pool's end.
    const auto* bytes = static_cast<const uint8_t*>(live.items.data);
    const size_t size = std::min<size_t>(live.items.size, 0xFFFF);
    if (size == stored.size) std::memcpy(s.head(packets[i]) + kBlockPacketHead, bytes, size);
    else packets[i] = poolPacket(s.pool, stored, bytes, size);
  }
}

// Steps the stored packets through the host run in their order, replacing their items.
void stepInOrder(FileDeviceState& s, HostRun& host) {
  BytePool pool;
  pool.reserve(s.pool.size());
  for (PacketAt& at : s.packets) {
    const BlockPacket stored = blockPacketAt(s.head(at));
    ZvDataPacket packet = storedPacket(s, at);
    packet.arrivalTime = stored.arrivalMs;
    host.step(packet);
    const size_t n = std::min<size_t>(packet.items.size, 0xFFFF);
    at = poolPacket(pool, stored, static_cast<const uint8_t*>(packet.items.data), n);
  }
  s.pool.swap(pool);
}

// Per device during a load: where its packets go, whether a packet came before one
// with a lower sample counter, and whether a live packet carries a frame range.
struct LoadTrack {
  FileDeviceState* state = nullptr;  // null: not loaded
  HostRun* step = nullptr;           // the host run stepping each packet as it is read
  int64_t last = INT64_MIN;          // the sample counter of the last packet
  bool unsorted = false;
  bool frameRanges = false;
};

// Progress reports of a load after its first are at least this far apart.
constexpr std::chrono::milliseconds kProgressSpacing(20);

// The loader thread: every packet of the file into its device, in sample order.
void loadFile(std::shared_ptr<OpenLogFile> file, ZvDevice* reporter) {
  std::vector<std::shared_ptr<FileDeviceState>> states;
  std::vector<std::unique_ptr<HostRun>> hosts;
  // A station's unit records no output of its own and its master's flushed copies of lost
  // frames follow later in the file: its host run steps its packets once they are in
  // sample order with the spanned increments unfolded.
  std::vector<bool> inOrder;
  for (ZvDevice* d : file->devices) {
    if (!d) {
      states.emplace_back();
      hosts.emplace_back();
      inOrder.push_back(false);
      continue;
    }
    std::shared_ptr<FileDeviceState> s = fileOf(d);
    {
      std::lock_guard<std::mutex> l(s->mutex);
      s->pool.clear();
      s->packets.clear();
      s->added.clear();
      s->bytes.reset();
    }
    // A selected host profile with host orientation on replaces the recorded orientation.
    const ZvOption options = ZvDevice_options(d);
    const bool reprocess = (options & ZV_OPTION_REPROCESS) != 0 ||
                           ((options & ZV_OPTION_ORIENTATION) != 0 && hostProfileOf(d, nullptr, nullptr));
    std::unique_ptr<HostRun> host;
    if (!hasOrientation(s->record) || reprocess) host = startHostProcessing(d, &s->record);
    bool unit;
    {
      std::lock_guard<std::mutex> l(d->mutex);
      unit = d->master != nullptr;
    }
    inOrder.push_back(host && unit && s->record.output.empty());
    hosts.push_back(std::move(host));
    states.push_back(std::move(s));
  }
  std::vector<LoadTrack> tracks(states.size());
  for (size_t i = 0; i < states.size(); ++i) {
    tracks[i].state = states[i].get();
    if (!inOrder[i]) tracks[i].step = hosts[i].get();
  }
  // A host run rewrites its packets into the pool as it reads them: room for half as much
  // again as the whole file up front, so that the pool seldom grows by copying (untouched
  // room costs address space only).
  for (size_t i = 0; i < states.size(); ++i) {
    if (!tracks[i].step) continue;
    try {
      std::lock_guard<std::mutex> l(states[i]->mutex);
      states[i]->pool.reserve(static_cast<size_t>(file->size + file->size / 2));
    } catch (const std::bad_alloc&) {
      // The pool grows as it fills instead.
    }
  }
  ZvResultValue result = ZV_RESULT_OK;
  uint64_t read = 0, bad = 0;
  std::unique_ptr<ByteSource> src = fileSource(file->path);
  // The records are read into memory of their own that the packets point into; no
  // device holds the last load's now, so it serves again.
  if (!file->bytes || file->bytes.use_count() != 1) file->bytes = std::make_shared<FileBytes>();
  if (!src) {
    result = ZV_RESULT_CANNOT_CREATE;
  } else {
    LogHeader h;
    std::vector<uint8_t> head(kLogHeaderSize);
    src->read(0, head.data(), head.size());
    result = decodeHeader(head.data(), head.size(), &h);
    if (result == ZV_RESULT_OK) {
      RecordScanner scan(*src, h.headerSize, *file->bytes);
      for (auto& s : states) {
        if (!s) continue;
        std::lock_guard<std::mutex> l(s->mutex);
        s->bytes = file->bytes;
      }
      uint8_t type;
      const uint8_t* payload;
      uint32_t size;
      int percent = 0;
      bool holdPassed = false, progressHeld = false;
      std::chrono::steady_clock::time_point reported;
      const uint64_t total = std::max<uint64_t>(1, src->size());
      ZvDataPacket packet;
      while (!file->stop.load() && scan.next(&type, &payload, &size)) {
        if (type != REC_BLOCK) continue;
        // The walk reads the window; the packets are stored by their place in the kept copy.
        const uint64_t kept = scan.keptOffset();
        // The lock of the device last stored to is held through the block.
        std::unique_lock<std::mutex> held;
        FileDeviceState* heldFor = nullptr;
        walkBlockRuns(payload, size, [&](const BlockRun& run) {
          const BlockPacket& first = run.first;
          if (first.device >= tracks.size() || !tracks[first.device].state) return true;
          LoadTrack& track = tracks[first.device];
          FileDeviceState& s = *track.state;
          if (heldFor != &s) {
            if (held.owns_lock()) held.unlock();
            held = std::unique_lock<std::mutex>(s.mutex);
            heldFor = &s;
          }
          const size_t stride = kBlockPacketHead + first.size;
          const uint8_t* head = first.items - kBlockPacketHead;
          // What the passes after the load need to know, taken while the bytes are at hand.
          int64_t last = track.last;
          bool unsorted = false;
          if (!track.step) {
            // The packets as the file has them stay where they were read.
            unsorted = first.sampleCounter < last || !run.ascending;
            last = run.lastCounter;
            const size_t before = s.packets.size();
            if (s.packets.capacity() - before < run.count)
              s.packets.reserve(std::max(2 * s.packets.capacity(), before + run.count));
            s.packets.resize(before + run.count);
            PacketAt* out = s.packets.data() + before;
            const PacketAt at = static_cast<PacketAt>(kept + (head - payload));
            fillSteps(out, at, stride, run.count);
            if (first.origin == ORIGIN_LIVE && first.frameRange) track.frameRanges = true;
          } else {
            for (uint32_t k = 0; k < run.count; ++k, head += stride) {
              const BlockPacket p = blockPacketAt(head);
              // Into the storage the last packet left (no allocation once it is large enough).
              ZvArray_resize(&packet.items, p.size);
              if (p.size) std::memcpy(packet.items.data, p.items, p.size);
              packet.deviceId = s.record.id;
              packet.sampleCounter = p.sampleCounter;
              packet.arrivalTime = p.arrivalMs;
              ZvDataPacket_reindex(&packet);
              track.step->step(packet);
              const uint8_t* items = static_cast<const uint8_t*>(packet.items.data);
              const size_t n = std::min<size_t>(packet.items.size, 0xFFFF);
              if (p.origin == ORIGIN_LIVE && itemIdentifier(items, n, ZV_DID_FRAME_RANGE)) track.frameRanges = true;
              unsorted |= p.sampleCounter < last;
              last = p.sampleCounter;
              s.packets.push_back(poolPacket(s.pool, p, items, n));
            }
          }
          if (unsorted) track.unsorted = true;
          track.last = last;
          read += run.count;
          return true;
        });
        if (held.owns_lock()) held.unlock();
        holdPoint(read, holdPassed, *file);
        const int now = static_cast<int>(std::min<uint64_t>(99, scan.position() * 100 / total));
        // The percentage as it grows, the first at once and then one a spacing apart: each
        // report hands the dispatcher thread a turn, which in a fast load costs more
        // than the reading.
        if (now != percent && (!progressHeld || std::chrono::steady_clock::now() - reported >= kProgressSpacing)) {
          percent = now;
          reported = std::chrono::steady_clock::now();
          postProgress(reporter, percent, 100);
          if (!progressHeld) {
            progressHeld = true;
            holdInMode(1, *file);
          }
        }
      }
      bad = scan.badRecords();
      if (bad) APILOG(ALERT, file->path << ": " << bad << " damaged records skipped");
      if (!read && bad) result = ZV_RESULT_NOT_ENOUGH_DATA;
    }
  }
  for (size_t i = 0; i < states.size(); ++i) {
    if (!states[i]) continue;
    FileDeviceState& s = *states[i];
    std::lock_guard<std::mutex> l(s.mutex);
    // Flushed packets fall into their place.
    if (tracks[i].unsorted)
      std::stable_sort(s.packets.begin(), s.packets.end(),
                       [&s](PacketAt a, PacketAt b) { return sampleOf(s, a) < sampleOf(s, b); });
    if (tracks[i].frameRanges) unfoldSpannedIncrements(s);
    if (hosts[i] && inOrder[i]) stepInOrder(s, *hosts[i]);
    if (hosts[i]) s.added = hosts[i]->finish();
    // Rewritten packets are all in the pool: the file's bytes are not needed.
    if (hosts[i] && std::all_of(s.packets.begin(), s.packets.end(), [](PacketAt a) { return (a & kInPool) != 0; }))
      s.bytes.reset();
  }
  if (file->bytes.use_count() == 1) file->bytes.reset();
  {
    std::lock_guard<std::mutex> lock(file->mutex);
    file->ending = true;
  }
  holdInMode(2, *file);
  std::lock_guard<std::mutex> lock(file->mutex);
  file->loading = false;
  file->ending = false;
  file->releaseEnd = false;
  if (file->aborted) return;  // abortLoadLogFile: no report afterwards
  if (file->closing) result = ZV_RESULT_LOAD_ABORTED;
  for (auto& s : states) {
    if (!s) continue;
    std::lock_guard<std::mutex> l(s->mutex);
    s->lastResult = result;
  }
  if (result != ZV_RESULT_OK) postError(reporter, result);
  postProgress(reporter, 100, 100);
}

}  // namespace

void wakeHeldLoads() {
  LoadHold& h = loadHold();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.changed.notify_all();
}

void setLoadHoldMode(int mode) {
  LoadHold& h = loadHold();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.mode = mode == 1 || mode == 2 ? mode : 0;
  h.changed.notify_all();
}

void setLoadHold(int64_t packets) {
  LoadHold& h = loadHold();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.after = packets < 0 ? -1 : packets;
  h.changed.notify_all();
}

int heldLoads() {
  LoadHold& h = loadHold();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.waiting;
}

std::string fileDeviceLogName(const ZvDevice* d) {
  std::shared_ptr<FileDeviceState> s = fileOf(d);
  return s ? s->file->path : std::string();
}

void endFileOnDestroy(ZvDevice* d) {
  std::shared_ptr<FileDeviceState> s = fileOf(d);
  if (!s) return;
  std::shared_ptr<OpenLogFile> f = s->file;
  f->closing = true;
  f->stop = true;
  wakeHeldLoads();
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    t.swap(f->loader);
  }
  if (t.joinable()) t.join();
}

}  // namespace zvapi

using namespace zvapi;

int ZvControl_openLogFile(ZvControl* c, const ZvString* path) {
  ZV_CALL_LOG(__func__, c, path);
  if (!c) return 0;
  if (!path || path->isEmpty()) {
    c->impl->setLastResult(ZV_RESULT_CANNOT_CREATE);
    return 0;
  }
  auto file = std::make_shared<OpenLogFile>();
  file->path = path->c_str();
  // Shared with other readers; a file being recorded belongs to its writer.
  file->lockFd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->lockFd < 0 || ::flock(file->lockFd, LOCK_SH | LOCK_NB) != 0) {
    APILOG(ALERT, "cannot open the log file " << file->path);
    c->impl->setLastResult(ZV_RESULT_CANNOT_CREATE);
    return 0;
  }
  std::unique_ptr<ByteSource> src = fileSource(file->path);
  LogSummary summary;
  const int r = src ? readLogSummary(*src, false, &summary) : ZV_RESULT_CANNOT_CREATE;
  if (r != ZV_RESULT_OK) {
    APILOG(ALERT, file->path << ": " << ZvResultValue_toString(r));
    c->impl->setLastResult(r);
    return 0;
  }
  file->size = src->size();
  // The main device is the first without a master; its children follow.
  std::vector<DeviceRecord*> tree;
  for (DeviceRecord& d : summary.devices)
    if (d.masterIndex == kNoMaster) {
      tree.push_back(&d);
      break;
    }
  if (tree.empty()) {
    c->impl->setLastResult(ZV_RESULT_NOT_ENOUGH_DATA);
    return 0;
  }
  // A unit that was off the radio when the recording began and has no packets in a
  // completed file took no part in it.
  auto tookPart = [&summary](const DeviceRecord& d) {
    if (d.connectivity != ZV_CONNECTIVITY_DISCONNECTED || !summary.trailer) return true;
    for (const auto& c : summary.trailerRecord.counts)
      if (c.first == d.index) return c.second > 0;
    return false;  // the trailer lists devices up to the last one with packets
  };
  for (DeviceRecord& d : summary.devices)
    if (d.masterIndex == tree[0]->index && &d != tree[0] && tookPart(d)) tree.push_back(&d);
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> spex;
  for (size_t i = 0; i < tree.size(); ++i)
    spex.emplace_back(i == 0 ? uint8_t(ZV_BUS_NONE) : tree[i]->busId, tree[i]->spex);
  std::unique_ptr<Transport> transport(new FileTransport("file:" + file->path, spex));
  auto port = std::make_shared<Port>(std::move(transport), c->impl.get());
  port->start();
  const ZvOption options = c->impl->options();
  std::vector<ZvDevice*> devices;
  devices.reserve(tree.size());
  // Until the control holds them, the devices are this call's: a failure (out of
  // memory) on the way releases them.
  try {
    for (size_t i = 0; i < tree.size(); ++i) {
      std::unique_ptr<ZvDevice, void (*)(ZvDevice*)> made(
          new ZvDevice(c->impl, port, i == 0 ? uint8_t(ZV_BUS_NONE) : tree[i]->busId),
          [](ZvDevice* d) { d->release(); });
      ZvDevice* d = made.get();
      fillCache(d, *tree[i]);
      auto state = std::make_shared<FileDeviceState>();
      state->file = file;
      state->record = *tree[i];
      std::lock_guard<std::mutex> l(d->mutex);
      d->fileState = state;
      d->options = options;
      if (i > 0) {
        d->master = devices[0];
        std::lock_guard<std::mutex> ml(devices[0]->mutex);
        devices[0]->children.push_back(d);
      }
      devices.push_back(made.release());
    }
    // The loader reports packets by file index.
    std::vector<ZvDevice*> byIndex;
    for (DeviceRecord& d : summary.devices) {
      if (d.index >= byIndex.size()) byIndex.resize(size_t(d.index) + 1, nullptr);
    }
    for (size_t i = 0; i < tree.size(); ++i) byIndex[tree[i]->index] = devices[i];
    file->devices = byIndex;
    c->impl->addOpenedDevices(port, devices);
  } catch (...) {
    file->devices.clear();
    for (size_t i = devices.size(); i-- > 0;) devices[i]->release();
    throw;
  }
  for (ZvDevice* d : devices) d->setState(ZV_DEVICE_STATE_FILE);
  c->impl->setLastResult(ZV_RESULT_OK);
  return 1;
}

int ZvDevice_loadLogFile(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  if (!d || !d->isValid()) return 0;
  std::shared_ptr<FileDeviceState> s = fileOf(d);
  if (!s) return 0;
  std::shared_ptr<OpenLogFile> f = s->file;
  if (::access(f->path.c_str(), R_OK) != 0) return 0;
  std::lock_guard<std::mutex> lock(f->mutex);
  if (f->loading || f->closing) return 0;
  if (f->loader.joinable()) f->loader.join();  // the last load has ended
  f->loading = true;
  f->aborted = false;
  f->stop = false;
  d->addRef();
  try {
    f->loader = std::thread([f, d] {
      loadFile(f, d);
      d->release();
    });
  } catch (...) {
    // No thread (out of memory or threads): no load, and the reference is given back.
    f->loading = false;
    d->release();
    throw;
  }
  return 1;
}

int ZvDevice_abortLoadLogFile(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  if (!d || !d->isValid()) return 0;
  std::shared_ptr<FileDeviceState> s = fileOf(d);
  if (!s) return 0;
  std::shared_ptr<OpenLogFile> f = s->file;
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    if (!f->loading) return 0;
    if (f->ending) {
      // Too late: the load has ended and reports so; a held report goes out now.
      f->releaseEnd = true;
      wakeHeldLoads();
      return 0;
    }
    f->aborted = true;
    f->stop = true;
    t.swap(f->loader);
  }
  wakeHeldLoads();
  if (t.joinable()) t.join();
  return 1;
}

int ZvDevice_getDataPacketCount(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  if (!d || !d->isValid()) return 0;
  if (std::shared_ptr<FileDeviceState> s = fileOf(d)) {
    std::lock_guard<std::mutex> l(s->mutex);
    return static_cast<int>(s->packets.size());
  }
  std::lock_guard<std::mutex> l(d->mutex);
  return static_cast<int>(d->queue.size());
}

namespace {
// A stored packet of a file device into the caller's packet; under the state's lock.
void copyStoredPacket(const FileDeviceState& s, PacketAt at, ZvDataPacket* out) {
  const BlockPacket p = blockPacketAt(s.head(at));
  // Storage of the caller's packet that is large enough is reused (a reader that walks
  // the packets with one record allocates once).
  ZvByteArray& items = out->items;
  const ZvArrayDescriptor* bytes = items.descriptor;
  if (items.data && items.flags == 0 && items.reserved >= p.size && bytes && bytes->elementSize == 1 &&
      !bytes->construct && !bytes->copyConstruct && !bytes->destruct) {
    std::memcpy(items.data, p.items, static_cast<size_t>(p.size));
    items.size = p.size;
  } else {
    ZvArray_assign(&items, p.size, p.items);
  }
  out->deviceId = s.record.id;
  out->sampleCounter = p.sampleCounter;
  out->arrivalTime = p.arrivalMs;
  ZvDataPacket_reindex(out);
}

// Packets first .. first + count - 1 of the device into out; the number copied.
int copyPackets(const ZvDevice* d, size_t first, size_t count, ZvDataPacket* out) {
  if (std::shared_ptr<FileDeviceState> s = fileOf(d)) {
    std::lock_guard<std::mutex> l(s->mutex);
    const size_t n = first < s->packets.size() ? std::min(count, s->packets.size() - first) : 0;
    for (size_t k = 0; k < n; ++k) copyStoredPacket(*s, s->packets[first + k], out + k);
    return static_cast<int>(n);
  }
  std::lock_guard<std::mutex> l(d->mutex);
  const size_t n = first < d->queue.size() ? std::min(count, d->queue.size() - first) : 0;
  for (size_t k = 0; k < n; ++k) ZvDataPacket_copy(out + k, &d->queue[first + k]);
  return static_cast<int>(n);
}
}  // namespace

int ZvDevice_getDataPacketByIndex(const ZvDevice* d, int index, ZvDataPacket* out) {
  ZV_CALL_LOG(__func__, d, index, out);
  if (!out) return 0;
  if (!d || !d->isValid() || index < 0 || copyPackets(d, static_cast<size_t>(index), 1, out) == 0) {
    ZvDataPacket_construct(out);
    return 0;
  }
  return 1;
}

int ZvDevice_getDataPacketsByIndex(const ZvDevice* d, int first, int count, ZvDataPacket* out) {
  ZV_CALL_LOG(__func__, d, first, count, out);
  if (!out || !d || !d->isValid() || first < 0 || count <= 0) return 0;
  return copyPackets(d, static_cast<size_t>(first), static_cast<size_t>(count), out);
}

int64_t ZvDevice_logFileSize(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  if (!d || !d->isValid()) return 0;
  std::shared_ptr<FileDeviceState> s = fileOf(d);
  return s ? static_cast<int64_t>(s->file->size) : 0;
}

ZvResultValue ZvDevice_lastResult(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  if (!d || !d->isValid()) return ZV_RESULT_DEVICE_DESTROYED;
  std::shared_ptr<FileDeviceState> s = fileOf(d);
  if (!s) return ZV_RESULT_OK;
  std::lock_guard<std::mutex> l(s->mutex);
  return s->lastResult;
}
