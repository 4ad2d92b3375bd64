/*
 * Drives a serial port through termios and gives it to the rest of the library as a Transport.
 * Opening claims the node for one owner, sets raw mode, speed and line options, and adds a pipe
 * whose only job is to wake a waiting read. Reads and writes use a non-blocking descriptor with
 * poll, so a close from another thread ends them soon. That close only marks the transport and
 * writes to the pipe; the descriptors stay open until the destructor runs, so no other call can be
 * left using a number that has been given to another file.
 */
#include "serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "apilog.h"
#include "port_probe.h"

namespace zvapi {

namespace {

// The cast hands the code to termios unchanged, so the values of ZvBaudRate have to be the
// system's own speed constants.
speed_t speedOf(ZvBaudRate baud) { return static_cast<speed_t>(baud == ZV_BAUD_AUTO ? ZV_BAUD_115200 : baud); }

class SerialTransport : public Transport {
 public:
  SerialTransport(std::string path, int fd, int wakeRead, int wakeWrite, ZvBaudRate baud)
      : m_path(std::move(path)), m_fd(fd), m_wakeRead(wakeRead), m_wakeWrite(wakeWrite), m_baud(baud) {}
  ~SerialTransport() override {
    close();
    // Nothing else uses the descriptors once the transport goes.
    flock(m_fd, LOCK_UN);
    ::close(m_fd);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
  }
  std::string name() const override { return m_path; }

  // Returns true once all bytes are handed to the driver. On false, part of the data may already
  // have gone out.
  bool write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    // One limit for the whole call, looked at when the driver takes nothing more; a long write
    // that keeps moving is not cut off.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (done < size) {
      if (m_closed) return false;
      const ssize_t n = ::write(m_fd, data + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (std::chrono::steady_clock::now() > deadline) return false;  // the line does not drain
      // Waits in steps of 20 ms, so that a close is noticed without a wake-up of its own.
      pollfd p{m_fd, POLLOUT, 0};
      ::poll(&p, 1, 20);
    }
    return true;
  }

  // Gives the number of bytes read, 0 when nothing came in time, and -1 once the transport is
  // closed or the device is gone.
  int read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    if (m_closed) return -1;
    pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    const int r = ::poll(p, 2, timeoutMs > 0 ? timeoutMs : 0);
    if (m_closed) return -1;
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    // Input is taken before a hang-up is looked at, so the last bytes of a device that went away
    // still arrive.
    if (p[0].revents & POLLIN) {
      const ssize_t n = ::read(m_fd, buffer, capacity);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
      return -1;  // end of file or an error: the device went away
    }
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
    return 0;
  }

  void close() override {
    if (m_closed.exchange(true)) return;
    // The byte is left in the pipe, so a poll that starts later returns at once too.
    const uint8_t b = 1;
    (void)!::write(m_wakeWrite, &b, 1);
  }

  ZvBaudRate baudRate() const override { return m_baud.load(); }

  bool setBaudRate(ZvBaudRate baud) override {
    if (!isSerialSpeed(baud)) return false;
    termios t;
    if (tcgetattr(m_fd, &t) != 0) return false;
    cfsetispeed(&t, speedOf(baud));
    cfsetospeed(&t, speedOf(baud));
    // TCSADRAIN lets bytes already written leave at the old speed before the new one applies.
    if (tcsetattr(m_fd, TCSADRAIN, &t) != 0) return false;
    tcflush(m_fd, TCIFLUSH);  // what came in at the old speed is noise now
    m_baud = baud == ZV_BAUD_AUTO ? ZV_BAUD_115200 : baud;
    return true;
  }

 private:
  std::string m_path;
  int m_fd, m_wakeRead, m_wakeWrite;
  std::atomic<ZvBaudRate> m_baud;
  std::atomic<bool> m_closed{false};
};

bool claimsSerial(const std::string& name) { return name.compare(0, 5, "/dev/") == 0; }

std::unique_ptr<Transport> openSerial(const std::string& name, ZvBaudRate baud, int lineOptions,
                                      ZvResultValue* result) {
  std::unique_ptr<Transport> t = openSerialTransport(name, baud, lineOptions, result);
  if (!t || baud != ZV_BAUD_AUTO) return t;
  // No speed given: the one at which the device answers, 115200 when none does.
  const ZvBaudRate found = detectBaudRate(*t, kSinglePortTimeoutMs, nullptr);
  t->setBaudRate(found ? found : ZV_BAUD_115200);
  return t;
}

}  // namespace

bool isSerialSpeed(ZvBaudRate baud) {
  switch (baud) {
    case ZV_BAUD_AUTO:
    case ZV_BAUD_4800:
    case ZV_BAUD_9600:
    case ZV_BAUD_19200:
    case ZV_BAUD_38400:
    case ZV_BAUD_57600:
    case ZV_BAUD_115200:
    case ZV_BAUD_230400:
    case ZV_BAUD_460800:
    case ZV_BAUD_500000:
    case ZV_BAUD_576000:
    case ZV_BAUD_921600:
    case ZV_BAUD_1000000:
    case ZV_BAUD_1152000:
    case ZV_BAUD_1500000:
    case ZV_BAUD_2000000: return true;
    default: return false;
  }
}

std::unique_ptr<Transport> openSerialTransport(const std::string& path, ZvBaudRate baud, int lineOptions,
                                               ZvResultValue* result) {
  *result = ZV_RESULT_PORT_NOT_OPENED;
  if (!isSerialSpeed(baud)) return nullptr;
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // This is what an open gives when another process holds the port with TIOCEXCL.
    if (errno == EBUSY) *result = ZV_RESULT_PORT_IN_USE;
    return nullptr;
  }
  auto fail = [fd](ZvResultValue r, ZvResultValue* out) {
    ::close(fd);
    *out = r;
    return nullptr;
  };
  if (!isatty(fd)) return fail(ZV_RESULT_PORT_NOT_OPENED, result);
  // One owner per port: the lock holds across processes and inside this one (a lock
  // belongs to its open file), TIOCEXCL keeps out openers that do not lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(ZV_RESULT_PORT_IN_USE, result);
  ioctl(fd, TIOCEXCL);
  termios t;
  if (tcgetattr(fd, &t) != 0) return fail(ZV_RESULT_PORT_NOT_OPENED, result);
  cfmakeraw(&t);
  // cfmakeraw() leaves stop bits and hardware flow control as it finds them, so they are cleared
  // here. CLOCAL then makes the driver ignore the modem's carrier line.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  if (lineOptions & LINE_RTS_CTS) t.c_cflag |= CRTSCTS;
  // Reads do not wait in the driver; poll does the waiting.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speedOf(baud));
  cfsetospeed(&t, speedOf(baud));
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(ZV_RESULT_PORT_NOT_OPENED, result);
  // Line options the driver may not have (a pseudo-terminal has neither).
  int dtr = TIOCM_DTR;
  ioctl(fd, (lineOptions & LINE_DTR) ? TIOCMBIS : TIOCMBIC, &dtr);
  if (lineOptions & LINE_RS485) {
    serial_rs485 rs{};
    if (ioctl(fd, TIOCGRS485, &rs) == 0) {
      rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
      rs.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
      ioctl(fd, TIOCSRS485, &rs);
    }
  }
  tcflush(fd, TCIOFLUSH);  // nothing left over from an earlier user
  int wake[2];
  // The write end must not block either, or a close could hang.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(ZV_RESULT_PORT_NOT_OPENED, result);
  *result = ZV_RESULT_OK;
  return std::unique_ptr<Transport>(
      new SerialTransport(path, fd, wake[0], wake[1], baud == ZV_BAUD_AUTO ? ZV_BAUD_115200 : baud));
}

TransportOpener serialTransportOpener() { return TransportOpener{claimsSerial, openSerial}; }

}  // namespace zvapi
