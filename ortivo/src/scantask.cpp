/*
 * Finds the devices for a mapping and registers them with the session. exec builds a list of port
 * records in one of three ways and then treats each record alike: classify judges its id, the port
 * is opened on the session's control, and the device or its children are added. enableProxyScan or
 * setPort must come before exec, and the custom channel wins if both were used. A port that fails
 * to open is passed over without ending the scan.
 */
#include "scantask.h"

#include <cstring>

#include "zvorv.h"

namespace {

enum class Kind { Single, Master, Skipped };

// An id number of 0 counts as a master unless an earlier test matches, so such a port is opened
// and its children are looked up instead of being dropped.
Kind classify(const ZvDeviceId& id) {
  if (ZvDeviceId_isImu(&id) || ZvDeviceId_isVru(&id) || ZvDeviceId_isAhrs(&id) || ZvDeviceId_isGnss(&id) ||
      ZvDeviceId_isKtb(&id) || ZvDeviceId_isKtc(&id))
    return Kind::Single;
  if (ZvDeviceId_isWirelessMaster(&id) || ZvDeviceId_isVestpack(&id) || id.number == 0) return Kind::Master;
  return Kind::Skipped;
}

// The scanner's record may carry less of a product-code id than the opened device
// (no hardware version), which then does not compare equal: found by its port instead.
ZvDevice* mainDeviceOnPort(ZvControl* control, const char* portName) {
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(control, &ids);
  for (const ZvDeviceId& id : ids) {
    ZvDevice* d = ZvControl_device(control, &id);
    ZvString name;
    ZvDevice_portName(d, &name);
    if (d && std::strcmp(name.c_str(), portName) == 0) return d;
  }
  return nullptr;
}

}  // namespace

ScanTask::ScanTask(ZvOrv* session)
    : m_session(session), m_useCustomChannel(false), m_channelId(1), m_value(1000), m_flag(false) {}

void ScanTask::enableProxyScan(int channelId, unsigned int value, bool flag) {
  m_useCustomChannel = true;
  m_channelId = channelId;
  m_value = value;
  m_flag = flag;
}

bool ScanTask::exec() {
  ZvControl* control = m_session->control();
  ZvPortInfoArray ports;
  if (m_useCustomChannel) {
    if (ZvControl_openCustomPort(control, m_channelId, m_value, 0)) {
      // This first opening only serves to learn the channel's record; it is closed again because
      // the loop below reopens the channel with the caller's flag.
      ZvPortInfo info;
      ZvControl_customPortInfo(control, &info, m_channelId);
      ZvArray_append(&ports, &info);
      ZvControl_closeCustomPort(control, m_channelId);
    }
  } else if (ZvPortInfo_empty(&m_port)) {
    ZvScanner_scanPorts(&ports, 0, 100, 1, 1);
  } else {
    ZvPortInfo port;
    std::memcpy(port.portName, m_port.portName, sizeof port.portName);
    port.portName[sizeof port.portName - 1] = '\0';
    port.baudrate = m_port.baudrate;
    if (ZvScanner_scanPort(&port, m_port.baudrate, 100, 0) && !ZvPortInfo_empty(&port)) ZvArray_append(&ports, &port);
  }

  ZvDeviceIdArray found;
  for (ZvSize i = 0; i < ports.count(); ++i) {
    ZvPortInfo& record = ports[i];
    const Kind kind = classify(record.deviceId);
    if (kind == Kind::Skipped) continue;
    if (m_useCustomChannel) {
      if (!ZvControl_openCustomPort(control, m_channelId, m_value, m_flag ? 1 : 0)) continue;
      ZvControl_customPortInfo(control, &record, m_channelId);
    } else if (!ZvControl_openPort_1(control, &record, 0, 0)) {
      continue;
    }
    ZvDevice* device = ZvControl_device(control, &record.deviceId);
    if (!device) device = mainDeviceOnPort(control, record.portName);
    if (!device) continue;
    if (kind == Kind::Single) {
      m_session->addDevice(device);
      ZvArray_append(&found, &record.deviceId);
    } else {
      ZvDevicePtrArray children;
      ZvDevice_children(device, &children);
      for (ZvDevice* child : children) {
        const ZvDeviceId id = ZvDevice_deviceId(child);
        ZvArray_append(&found, &id);
        m_session->addDevice(child);
      }
    }
  }
  // Raised even when nothing was found, with an empty list, so a client waiting for the scan is
  // released.
  m_session->CallbackManagerOrv::onScanDone(&found);
  return true;
}
