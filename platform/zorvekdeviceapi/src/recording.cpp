// Recording: the log writer and the recording calls of the interface.
#include "recording.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "apilog.h"
#include "calllog.h"
#include "control.h"
#include "filter_host.h"
#include "logfile_device.h"
#include "sim_world.h"
#include "wireless.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace zvapi {

// ---- Writer ----

std::shared_ptr<LogWriter> LogWriter::create(const std::string& path) {
  if (path.empty()) return nullptr;
  // The lock comes before the truncation, so a file that another writer records is
  // left alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // The lock is tied to the open file, so closing the descriptor also gives it up.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<LogWriter> w(new LogWriter(path, fd));
  LogHeader h;
  h.creationMs = ZvTimeStamp_now();
  h.interfaceVersion = ZvControl_version();
  // Written directly, as the writer thread does not exist yet. A file that cannot take its header
  // is reported to the caller at once.
  w->write(encodeHeader(h));
  if (w->failed()) {
    w->close();
    return nullptr;
  }
  // The thread gets a raw pointer because a shared one would keep the writer alive and its
  // destructor from running. close() joins the thread before the object goes.
  w->m_thread = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

LogWriter::LogWriter(const std::string& path, int fd) : m_path(path), m_fd(fd) {}

LogWriter::~LogWriter() { close(); }

// Takes no lock: it runs in create() before the thread starts, then on the writer thread, and in
// close() after the join. After the first failure all further output is dropped.
void LogWriter::write(const std::vector<uint8_t>& bytes) {
  if (m_failed) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!m_failed.exchange(true)) APILOG(ERROR, "cannot write the log file " << m_path);
      return;
    }
    // The system may accept only part of the bytes; the loop goes on with the rest.
    done += static_cast<size_t>(n);
  }
}

// Queues an item for the writer thread, so callers do not wait for the disk. Items that arrive
// after close() has begun are dropped.
void LogWriter::push(Item&& item) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) return;
    m_queue.push_back(std::move(item));
    // Counts accepted items under the same lock as the queue; drain() compares this number with
    // m_written.
    ++m_queued;
  }
  m_ready.notify_one();
}

void LogWriter::deviceRecord(const DeviceRecord& r) {
  Item i;
  i.type = REC_DEVICE;
  i.payload = encodeDeviceRecord(r);
  push(std::move(i));
}

void LogWriter::event(EventKind kind, const std::vector<uint8_t>& data) {
  Item i;
  i.type = REC_EVENT;
  LeWriter w;
  w.u8(kind);
  // The time is that of the call, not of the later write.
  w.u64(static_cast<uint64_t>(ZvTimeStamp_now()));
  w.raw(data.data(), data.size());
  i.payload = std::move(w.bytes);
  push(std::move(i));
}

// Sets no record type, because run() takes items of type 0 as packets and gathers them into
// blocks.
void LogWriter::packet(uint16_t device, uint8_t origin, const ZvDataPacket& p) {
  Item i;
  i.device = device;
  i.origin = origin;
  i.packet = p;
  push(std::move(i));
}

void LogWriter::flushBlock() {
  if (!m_blockCount) return;
  std::vector<uint8_t>& b = m_block.bytes;
  // Fills in the four bytes that run() reserved at the start of the block, low byte first: 300
  // packets give 2C 01 00 00.
  b[0] = static_cast<uint8_t>(m_blockCount);
  b[1] = static_cast<uint8_t>(m_blockCount >> 8);
  b[2] = static_cast<uint8_t>(m_blockCount >> 16);
  b[3] = static_cast<uint8_t>(m_blockCount >> 24);
  write(frameRecord(REC_BLOCK, b));
  b.clear();
  m_blockCount = 0;
}

// Holds the mutex only while it handles the queue and the counters. Block and packet counts need
// no lock, as this thread alone uses them until close() has joined it.
void LogWriter::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_queue.empty()) {
      // The stop flag is looked at only when the queue is empty, so everything accepted before
      // close() is still written.
      if (m_stop) break;
      // A block waits at most 100 ms; otherwise the writer sleeps until work comes.
      if (m_blockCount) {
        // The rest of the block's time: with a period of 100 ms, a block begun at 5000 and a clock
        // at 5030 leave 70 ms. An overdue block still gets a wait of 1 ms.
        const auto until = std::chrono::milliseconds(
            std::max<int64_t>(1, m_blockStarted + kBlockPeriodMs - ZvTime_monotonicMs()));
        // False means that the time ran out with no work and no stop, so the block is due. The
        // lock is released for the write so that push() is not held up.
        if (!m_ready.wait_for(lock, until, [this] { return m_stop || !m_queue.empty(); })) {
          lock.unlock();
          flushBlock();
          lock.lock();
          m_done.notify_all();
        }
      } else {
        m_ready.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      }
      continue;
    }
    Item item = std::move(m_queue.front());
    m_queue.pop_front();
    const bool last = m_queue.empty();
    lock.unlock();
    if (item.type == 0) {
      if (!m_blockCount) {
        // Leaves room for the packet count, which is known only when the block is flushed.
        m_block.bytes.assign(4, 0);
        m_blockStarted = ZvTime_monotonicMs();
      }
      appendBlockPacket(m_block, item.device, item.origin, item.packet);
      ++m_blockCount;
      // The table grows to the highest device index seen; indexes without packets hold 0.
      if (item.device >= m_counts.size()) m_counts.resize(size_t(item.device) + 1, 0);
      ++m_counts[item.device];
      // The age must be checked here too: while packets keep coming, the timed wait above may
      // never run out.
      if (m_block.bytes.size() >= kBlockTarget || ZvTime_monotonicMs() - m_blockStarted >= kBlockPeriodMs)
        flushBlock();
    } else {
      // Records keep their place among the packets.
      flushBlock();
      if (item.type != kFlushMarker) write(frameRecord(item.type, item.payload));
    }
    lock.lock();
    // Counted only after the item has been handled, because drain() takes the number as proof that
    // it is done.
    ++m_written;
    if (last || item.type == kFlushMarker) m_done.notify_all();
  }
}

void LogWriter::drain() {
  // A marker closes the open block; once it is done, so is everything before it.
  Item marker;
  marker.type = kFlushMarker;
  std::unique_lock<std::mutex> lock(m_mutex);
  // Without a running writer thread nobody would handle the marker, and the wait would not end.
  if (m_stop || !m_thread.joinable()) return;
  m_queue.push_back(std::move(marker));
  // The marker's own number: with 41 items accepted before, the wait lasts until 42 are done.
  // Marker and number must come under one lock, or another thread's item could slip in between.
  // Items queued later are not waited for.
  const uint64_t target = ++m_queued;
  m_ready.notify_one();
  m_done.wait(lock, [&] { return m_written >= target || m_stop; });
}

// The first call does the work; later ones, such as the destructor's, only report whether a write
// has failed.
bool LogWriter::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return !m_failed;
    m_closed = true;
    m_stop = true;
  }
  m_ready.notify_all();
  // After the join this thread alone owns the open block and the counts, so both can be finished
  // without a lock.
  if (m_thread.joinable()) m_thread.join();
  flushBlock();
  Trailer t;
  for (size_t i = 0; i < m_counts.size(); ++i) t.counts.emplace_back(static_cast<uint16_t>(i), m_counts[i]);
  t.endMs = ZvTimeStamp_now();
  write(frameRecord(REC_TRAILER, encodeTrailer(t)));
  // EINVAL means that the target does not support syncing, as with some special files, and does
  // not count as a failure.
  if (::fsync(m_fd) != 0 && errno != EINVAL) m_failed = true;
  ::close(m_fd);
  m_fd = -1;
  return !m_failed;
}

// ---- Device records and live packets ----

DeviceRecord deviceRecordOf(ZvDevice* d, uint16_t index, uint16_t masterIndex) {
  DeviceRecord r;
  r.index = index;
  r.masterIndex = masterIndex;
  hostProfileOf(d, &r.hostProfileName, &r.hostProfile);
  r.statusFlags = ZvDevice_supportedStatusFlags(d);
  r.connectivity = ZvDevice_connectivityState(d);
  // The fields below are copied under one lock, so they belong to the same moment.
  std::lock_guard<std::mutex> l(d->mutex);
  r.id = d->id;
  r.busId = d->busId;
  r.portName = d->portName;
  r.baudCode = d->baudCode;
  r.firmware = d->firmware;
  r.hardware = d->hardware;
  r.locationId = d->locationId;
  r.output.assign(d->output.begin(), d->output.end());
  int top = 0;
  for (const ZvOutputConfiguration& e : d->output)
    if (e.frequency != 0xFFFF) top = std::max(top, static_cast<int>(e.frequency));
  // The highest frequency, with 0xFFFF left out. Entries of 100, 400 and 0xFFFF give an update
  // rate of 400, and the third is recorded as 400 as well. If every entry is 0xFFFF, the rate is
  // 0.
  r.updateRate = top;
  for (const ZvOutputConfiguration& e : d->output)
    r.rates.emplace_back(static_cast<uint16_t>(e.dataIdentifier), e.frequency == 0xFFFF ? top : e.frequency);
  r.optionFlags = d->optionFlags;
  r.options = d->options;
  r.gnssPlatform = d->gnssPlatform;
  r.onboardProfile = d->onboardProfile;
  r.onboardProfiles.assign(d->onboardProfiles.begin(), d->onboardProfiles.end());
  r.sync.assign(d->sync.begin(), d->sync.end());
  r.supportedSync.assign(d->supportedSync.begin(), d->supportedSync.end());
  r.stringType = d->stringType;
  r.stringPeriod = d->stringPeriod;
  r.stringSkip = d->stringSkip;
  r.alignment[0] = d->alignment[0];
  r.alignment[1] = d->alignment[1];
  r.spex = d->spex;
  r.legacyMode = ZvDeviceId_isKtb2(&d->id) != 0;
  r.canOutput.assign(d->canOutput.begin(), d->canOutput.end());
  r.canConfig = d->canConfig;
  r.portWords = d->portWords;
  return r;
}

namespace {

// The returned pointer keeps the state alive even if the device lets go of its recording right
// afterwards.
std::shared_ptr<RecordingState> recordingOf(const ZvDevice* d) {
  std::lock_guard<std::mutex> l(d->mutex);
  return d->recording;
}

}  // namespace

// Passes a live packet to the log if the device is being recorded, and notes gaps in the sample
// counter first.
void recordLivePacket(ZvDevice* d, const ZvDataPacket& p) {
  std::shared_ptr<RecordingState> r = recordingOf(d);
  if (!r || !r->active.load()) return;
  const int64_t last = r->lastSample.load();
  // A negative value means that no packet has come since the start, so there is no gap to report.
  // After sample 10, a packet with 14 yields a missed event for 11 to 13, queued ahead of the
  // packet itself.
  if (last >= 0 && p.sampleCounter > last + 1) {
    LeWriter w;
    w.u16(r->index);
    w.u64(static_cast<uint64_t>(last + 1));
    w.u64(static_cast<uint64_t>(p.sampleCounter - 1));
    r->writer->event(EVT_MISSED, w.bytes);
  }
  r->lastSample = p.sampleCounter;
  r->writer->packet(r->index, ORIGIN_LIVE, p);
}

void endRecordingOnDestroy(ZvDevice* d) {
  std::shared_ptr<RecordingState> r;
  {
    std::lock_guard<std::mutex> l(d->mutex);
    // Taken out under the lock, so only one caller gets the state; the slow close then runs
    // without the mutex.
    r.swap(d->recording);
  }
  if (!r) return;
  r->active = false;
  // The devices of a tree share one writer, and only the owner, its first device, may end the
  // file.
  if (r->owner) {
    r->writer->event(EVT_STOP);
    r->writer->close();
  }
}

}  // namespace zvapi

using namespace zvapi;

namespace {

using Call = DeviceCall;

// The device and its descendants, the device first.
std::vector<ZvDevice*> treeOf(ZvDevice* d) {
  std::vector<ZvDevice*> out;
  collectTree(d, out);
  // Moves the last element to the front and keeps the order of the others: a, b, d becomes d, a,
  // b.
  std::rotate(out.rbegin(), out.rbegin() + 1, out.rend());
  return out;
}

bool isRecordingState(ZvDeviceState s) {
  return s == ZV_DEVICE_STATE_RECORDING || s == ZV_DEVICE_STATE_FLUSHING ||
         s == ZV_DEVICE_STATE_WAITING_FOR_RECORDING_START || s == ZV_DEVICE_STATE_FINALISING_RECORDING;
}

}  // namespace

ZvResultValue ZvDevice_createLogFile(ZvDevice* d, const ZvString* path) {
  ZV_CALL_LOG(__func__, d, path);
  Call call(d);
  if (!call) return ZV_RESULT_DEVICE_DESTROYED;
  if (!path || path->isEmpty()) return ZV_RESULT_CANNOT_CREATE;
  // A device read from a file cannot be recorded, and a second log needs the first one closed.
  if (d->currentState() == ZV_DEVICE_STATE_FILE || recordingOf(d)) return ZV_RESULT_ERROR;
  std::shared_ptr<LogWriter> writer = LogWriter::create(path->c_str());
  if (!writer) {
    APILOG(ALERT, "cannot create the log file " << path->c_str());
    return ZV_RESULT_CANNOT_CREATE;
  }
  // The position in this list becomes the device's index in the file: the device itself is 0 and
  // its descendants name 0 as their master.
  const std::vector<ZvDevice*> tree = treeOf(d);
  for (size_t i = 0; i < tree.size(); ++i) {
    auto r = std::make_shared<RecordingState>();
    r->writer = writer;
    r->index = static_cast<uint16_t>(i);
    r->owner = i == 0;
    // The device record is queued before the device gets its recording state, so it stands ahead
    // of that device's packets in the file.
    writer->deviceRecord(deviceRecordOf(tree[i], r->index, i == 0 ? kNoMaster : 0));
    std::lock_guard<std::mutex> l(tree[i]->mutex);
    tree[i]->recording = r;
  }
  return ZV_RESULT_OK;
}

void ZvDevice_logFileName(const ZvDevice* d, ZvString* out) {
  ZV_CALL_LOG(__func__, d, out);
  if (!out) return;
  *out = ZvString();
  if (!d || !d->isValid()) return;
  // A recording in progress comes first; without one, the name of the log that the device was read
  // from is given.
  if (std::shared_ptr<RecordingState> r = recordingOf(d)) {
    *out = ZvString(r->writer->path().c_str());
    return;
  }
  std::string name = fileDeviceLogName(d);
  if (!name.empty()) *out = ZvString(name.c_str());
}

int ZvDevice_startRecording(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  if (!call) return 0;
  std::shared_ptr<RecordingState> r = recordingOf(d);
  // Recording starts only from the device that owns the log, and only while it is measuring.
  if (!r || !r->owner || d->currentState() != ZV_DEVICE_STATE_MEASUREMENT) return 0;
  if (simulatorRefusesRecordingStart(d->portName)) return 0;  // a test fault
  const ZvDeviceId id = ZvDevice_deviceId(d);
  const std::vector<ZvDevice*> tree = treeOf(d);
  // A wireless master passes through "waiting for recording start".
  if (ZvDeviceId_isKeldaX(&id)) d->setState(ZV_DEVICE_STATE_WAITING_FOR_RECORDING_START);
  // Queued before any device turns active, so the start event precedes the first packet.
  r->writer->event(EVT_START);
  for (ZvDevice* t : tree) {
    if (std::shared_ptr<RecordingState> tr = recordingOf(t)) {
      // Reset before active is set, so the pause since an earlier recording is not reported as
      // missed samples.
      tr->lastSample = -1;
      tr->active = true;
    }
    // The device itself is named separately because it may have left the measurement state just
    // above.
    if (t->currentState() == ZV_DEVICE_STATE_MEASUREMENT || t == d) t->setState(ZV_DEVICE_STATE_RECORDING);
  }
  return 1;
}

int ZvDevice_stopRecording(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  if (!call) return 0;
  std::shared_ptr<RecordingState> r = recordingOf(d);
  if (!r || !r->owner || !isRecordingState(d->currentState())) return 0;
  const std::vector<ZvDevice*> tree = treeOf(d);
  // Live packets are shut out first, so none are mixed in while the rest is collected.
  for (ZvDevice* t : tree)
    if (std::shared_ptr<RecordingState> tr = recordingOf(t)) tr->active = false;
  // A test fault: the device stays flushing until its file is closed (which stops again
  // from that state) or the flush is aborted.
  const ZvDeviceState from = d->currentState();
  if ((from == ZV_DEVICE_STATE_RECORDING || from == ZV_DEVICE_STATE_WAITING_FOR_RECORDING_START) &&
      simulatorStallsFlush(d->portName)) {
    for (ZvDevice* t : tree)
      if (isRecordingState(t->currentState())) t->setState(ZV_DEVICE_STATE_FLUSHING);
    return 1;
  }
  // A master resends the unit data its radio lost (state 5); those packets still go
  // into the file, marked as flushed.
  flushBufferedData(d);
  for (ZvDevice* t : tree)
    if (isRecordingState(t->currentState())) t->setState(ZV_DEVICE_STATE_FINALISING_RECORDING);
  // Queued behind the flushed packets, which thus still lie before the stop event.
  r->writer->event(EVT_STOP);
  // The devices return to measurement only after all these items have been handled by the writer
  // thread.
  r->writer->drain();
  for (ZvDevice* t : tree)
    if (t->currentState() == ZV_DEVICE_STATE_FINALISING_RECORDING) t->setState(ZV_DEVICE_STATE_MEASUREMENT);
  return 1;
}

// Only changes the state. The new one still counts as recording, so ZvDevice_stopRecording or
// ZvDevice_closeLogFile can finish the job.
int ZvDevice_abortFlushing(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  if (!call || d->currentState() != ZV_DEVICE_STATE_FLUSHING) return 0;
  d->setState(ZV_DEVICE_STATE_FINALISING_RECORDING);
  return 1;
}

int ZvDevice_closeLogFile(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  if (!call) return 0;
  std::shared_ptr<RecordingState> r = recordingOf(d);
  if (!r || !r->owner) return 0;
  // Must come before the states are detached, because stopping finds the writer through them.
  if (isRecordingState(d->currentState())) ZvDevice_stopRecording(d);
  for (ZvDevice* t : treeOf(d)) {
    std::lock_guard<std::mutex> l(t->mutex);
    // Compares the writers, so a device that belongs to another log keeps its recording.
    if (t->recording && t->recording->writer == r->writer) t->recording.reset();
  }
  // The local pointer keeps the writer alive up to here. The result is 0 if any write to the file
  // failed, even one long ago.
  return r->writer->close() ? 1 : 0;
}
