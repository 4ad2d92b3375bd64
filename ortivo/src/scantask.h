// The scan of a session on a pool thread: finds the devices that can take part in a
// mapping (on all ports, one port or a client-served custom channel), opens them on the
// session's control, registers one record per device (the units of a master, not the
// master) and raises one onScanDone with their ids.
#pragma once

#include "zorvek_threadpool.h"
#include "zvtypes/zvrecords.h"

class ZvOrv;

class ScanTask : public zorvek::ThreadPoolTask {
 public:
  explicit ScanTask(ZvOrv* session);
  ~ScanTask() override {}
  void enableProxyScan(int channelId, unsigned int value, bool flag);
  void setPort(const ZvPortInfo& port) { m_port = port; }
  // Always true: a scan runs once.
  bool exec() override;

 private:
  ZvOrv* m_session;
  ZvPortInfo m_port;
  bool m_useCustomChannel;
  int m_channelId;
  unsigned int m_value;
  bool m_flag;
};
