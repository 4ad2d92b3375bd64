#include "sim_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "apilog.h"
#include "sim_device.h"
#include "zvtypes/zvtime.h"

namespace zvapi {

std::unique_ptr<PtyBridge> PtyBridge::create() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) return nullptr;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    return nullptr;
  }
  // Raw from the start, so that nothing is echoed or translated before the host's
  // serial driver sets the line up itself.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios t;
    if (tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);
      cfsetspeed(&t, B115200);  // the devices' factory speed
      tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
  }
  return std::unique_ptr<PtyBridge>(new PtyBridge(master, name));
}

PtyBridge::~PtyBridge() {
  m_running = false;
  if (m_link) m_link->close();
  if (m_thread.joinable()) m_thread.join();
  ::close(m_master);
}

bool PtyBridge::start(const std::shared_ptr<SimDevice>& device) {
  ZvResultValue result;
  m_link = device->connect(&result);
  if (!m_link) return false;
  m_running = true;
  m_thread = std::thread([this] { run(); });
  return true;
}

void PtyBridge::run() {
  zvNameThisThread("zvapi pty");
  uint8_t buffer[4096];
  while (m_running) {
    // The host's serial driver sets the line speed on the slave side; the master sees it.
    termios t;
    if (tcgetattr(m_master, &t) == 0) m_link->hostBaud = static_cast<int32_t>(cfgetospeed(&t));
    // Device to host: written while a host has the slave open; dropped otherwise, as a
    // line without a listener drops it.
    const int n = m_link->toHost.pop(buffer, sizeof buffer, 5);
    if (n < 0) break;
    for (int done = 0; done < n;) {
      const ssize_t w = ::write(m_master, buffer + done, static_cast<size_t>(n - done));
      if (w > 0) {
        done += static_cast<int>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    // Host to device.
    pollfd p{m_master, POLLIN, 0};
    if (::poll(&p, 1, 5) > 0) {
      if (p.revents & POLLIN) {
        const ssize_t r = ::read(m_master, buffer, sizeof buffer);
        // Bytes written after a speed change travel at the new speed.
        if (r > 0 && tcgetattr(m_master, &t) == 0) m_link->hostBaud = static_cast<int32_t>(cfgetospeed(&t));
        if (r > 0) m_link->toDevice.push(buffer, static_cast<size_t>(r));
      } else if (p.revents & (POLLHUP | POLLERR)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no host on the slave side
      }
    }
  }
}

}  // namespace zvapi
