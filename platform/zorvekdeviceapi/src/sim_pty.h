// A simulated device behind a pseudo-terminal: the real serial driver of the host talks
// to it through the slave side ("/dev/pts/N").
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zvapi {

class SimDevice;
struct SimLink;

class PtyBridge {
 public:
  // A new pseudo-terminal in raw mode; null when the system has none to give.
  static std::unique_ptr<PtyBridge> create();
  ~PtyBridge();
  PtyBridge(const PtyBridge&) = delete;
  PtyBridge& operator=(const PtyBridge&) = delete;

  const std::string& path() const { return m_path; }
  // Connects the device and starts copying bytes both ways.
  bool start(const std::shared_ptr<SimDevice>& device);

 private:
  PtyBridge(int master, std::string path) : m_master(master), m_path(std::move(path)) {}
  void run();

  int m_master;
  std::string m_path;
  std::shared_ptr<SimLink> m_link;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
};

}  // namespace zvapi
