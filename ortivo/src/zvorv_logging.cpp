// The session's device preparation for a mapping: the device profile table, the
// exchange of the standard and the mapping onboard profile, saving a device's settings
// and writing the mapping setup, resetting the device to factory calibration values,
// logging, and restoring what was saved.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "journaller.h"
#include "spexmanager.h"
#include "zvorv.h"

namespace {

// Shortest stored record that holds the four pages written back.
const ZvSize kSpexMinimumSize = 4 * 264;
// From 5 * 264 = 1320 bytes on, the fifth page is whole; four pages take 1056.
const ZvSize kSpexFivePages = 5 * 264;
// For a radio unit this is the limit over the repeated requests together, otherwise that of the
// single request.
const int kSpexReadTimeoutMs = 10000;
// The time-out of one request to a radio unit (as the factory-values reset's).
const int kUnitRequestTimeoutMs = 1000;

// A label too long for the field is cut, and the field's last byte is left alone.
ZvFilterProfile profile(uint8_t type, const char* label) {
  ZvFilterProfile p;
  p.type = type;
  std::strncpy(p.label, label, sizeof p.label - 1);
  return p;
}

// Log file, recording and most mode changes go through this device, so units under one master
// share them.
ZvDevice* masterOf(ZvDevice* device) {
  ZvDevice* m = ZvDevice_master(device);
  return m ? m : device;
}

// Sets the header only; the caller fills the size bytes of payload.
ZvMessage message(uint8_t id, uint8_t busId, ZvSize size) {
  ZvMessage m;
  ZvMessage_constructSized(&m, size);
  ZvMessage_setMessageId(&m, id);
  ZvMessage_setBusId(&m, busId);
  return m;
}

ZvString deviceIdText(const ZvDeviceId& id) {
  ZvString s;
  ZvDeviceId_toString(&id, &s);
  return s;
}

// A unit reached through a wireless master (not one docked on a bus).
bool isRadioUnit(ZvDevice* device) {
  // No master means a main device, which counts as not reached by radio.
  ZvDevice* master = ZvDevice_master(device);
  if (!master) return false;
  const ZvDeviceId id = ZvDevice_deviceId(master);
  return ZvDeviceId_isWirelessMaster(&id) != 0;
}

// Both families get the full configuration before logging and the closing message after a restore.
bool isKtaFamily(const ZvDeviceId& id) { return ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id); }

// The name's characters, then zeros up to 62 bytes.
void profileField(const ZvString& name, unsigned char (&field)[62]) {
  std::memset(field, 0, sizeof field);
  // A name of 62 characters or more fills the field completely, with no zero at its end.
  std::memcpy(field, name.c_str(), std::min<size_t>(name.length(), sizeof field));
}

}  // namespace

// ---- profile table ------------------------------------------------------------------

ZvOrv::ProfileMap ZvOrv::initDeviceProfilesMap() {
  // Keys carry variant 0, and a product code only for the last two entries; getProfileList builds
  // its lookup keys to fit this.
  ProfileMap map;
  const ZvFilterProfile standard54 = profile(54, "vru_general"), mapping55 = profile(55, "vru_general_ORV");
  const ZvFilterProfile standard43 = profile(43, "vru_general"), mapping44 = profile(44, "vru_general_ORV");
  for (uint64_t n : {0x02880000u, 0x03880000u}) map[ZvDeviceId_make(n)] = ProfileList{standard54, mapping55, false};
  for (uint64_t n : {0x02600000u, 0x03600000u, 0x02700000u, 0x03700000u, 0x02680000u, 0x03680000u, 0x02780000u,
                     0x03780000u})
    map[ZvDeviceId_make(n)] = ProfileList{standard43, mapping44, false};
  // One profile serves as both standard and mapping here, so replaceScenarioForORV has nothing to
  // exchange once both parts of the label are on the device.
  const ZvFilterProfile responsive = profile(0, "Responsive/VRU");
  for (const char* code : {"KTa-620", "KTa-630"})
    map[ZvDeviceId_make(0x80000000u, code)] = ProfileList{responsive, responsive, false};
  return map;
}

const ZvOrv::ProfileMap& ZvOrv::deviceProfilesMap() {
  // Built on first use, which the language makes thread-safe for a local static, and constant
  // afterwards, so readers need no lock.
  static const ProfileMap map = initDeviceProfilesMap();
  return map;
}

ProfileList ZvOrv::getProfileList(const ZvDeviceId& deviceId) {
  const ProfileMap& map = deviceProfilesMap();
  ZvDeviceId keys[3];
  // The keys go from specific to general and the first hit wins: the id from deviceTypeOrv, then
  // the plain type with the device's variant, then the same with variant 0. A variant without an
  // entry of its own thus gets its type's profiles. With no hit the result has isEmpty set.
  keys[0] = deviceTypeOrv(deviceId);
  ZvDeviceId plain = ZvDeviceId_make(deviceId.number, deviceId.productCode, 0, deviceId.variant);
  keys[1] = ZvDeviceId_deviceType(&plain, 0);
  keys[1].variant = deviceId.variant;
  keys[2] = keys[1];
  keys[2].variant = 0;
  for (const ZvDeviceId& key : keys) {
    auto it = map.find(key);
    if (it != map.end()) return it->second;
  }
  return ProfileList{ZvFilterProfile(), ZvFilterProfile(), true};
}

// Makes the wanted profile available on the device and returns it, but does not select it; the
// caller does that by label. With revert set, the roles of the two profiles swap. An empty profile
// means that it could not be made available.
ZvFilterProfile ZvOrv::replaceScenarioForORV(ZvDevice* device, unsigned char revert) {
  const ProfileList list = getProfileList(ZvDevice_deviceId(device));
  if (list.isEmpty) return ZvFilterProfile();
  const ZvFilterProfile& leave = revert ? list.mapping : list.standard;
  const ZvFilterProfile& reach = revert ? list.standard : list.mapping;
  ZvFilterProfileArray available;
  ZvDevice_availableOnboardFilterProfiles(device, &available);
  ZvStringArray leaveParts, reachParts;
  const ZvString leaveLabel(leave.label), reachLabel(reach.label);
  ZvStringArray_fromSplicedString(&leaveParts, &leaveLabel, "/");
  ZvStringArray_fromSplicedString(&reachParts, &reachLabel, "/");
  // Both counters hold the label parts not yet seen on the device. "Responsive/VRU" starts at 2
  // and falls to 0 once "Responsive" and "VRU" have both turned up.
  size_t toLeave = leaveParts.count(), toReach = reachParts.count();
  // Labels must match exactly: if the device has "vru_general" but not "vru_general_ORV", a change
  // to mapping ends with toLeave 0 and toReach 1, and the exchange goes ahead.
  for (const ZvFilterProfile& p : available) {
    for (const ZvString& part : leaveParts)
      if (std::strcmp(part.c_str(), p.label) == 0) --toLeave;
    for (const ZvString& part : reachParts)
      if (std::strcmp(part.c_str(), p.label) == 0) --toReach;
  }
  // Already on the device, so nothing is written.
  if (toReach == 0) return reach;
  // The exchange needs the profile to be replaced; without it there is nothing to overwrite.
  if (toLeave != 0) return ZvFilterProfile();
  return ZvDevice_replaceFilterProfile(device, &leave, &reach) ? reach : ZvFilterProfile();
}

// ---- device-specification record ----------------------------------------------------

bool ZvOrv::readSpex(ZvDevice* device, SpexManager& spex) {
  // Sends message 144 and leaves the judgement to spexFromReply; the send's own result is not
  // looked at, since a missing reply has no header and is refused there.
  ZvMessage request = message(144, static_cast<uint8_t>(ZvDevice_busId(device)), 2);
  ZvMessage_setDataByte(&request, 0, 0x00);
  ZvMessage_setDataByte(&request, 1, 0xFF);
  ZvMessage reply;
  if (!isRadioUnit(device)) {
    ZvDevice_sendCustomMessage(device, &request, 1, &reply, kSpexReadTimeoutMs);
    return spexFromReply(reply, spex);
  }
  // A radio unit answers only once it has joined its station's radio, which may be after
  // the read went out (a station just switched on): the read is sent again until the
  // unit answers at all, within the same time-out.
  const int64_t deadline = ZvTimeStamp_now() + kSpexReadTimeoutMs;
  for (;;) {
    const int64_t left = deadline - ZvTimeStamp_now();
    // The last attempt gets only what remains: with 400 ms left it waits 400 ms rather than 1000,
    // so the total stays near the time-out.
    if (left <= 0) return false;
    ZvDevice_sendCustomMessage(device, &request, 1, &reply,
                               static_cast<int>(std::min<int64_t>(left, kUnitRequestTimeoutMs)));
    // A reply of whatever kind ends the loop; a wrong one is refused by spexFromReply and not
    // asked for again.
    if (ZvMessage_getConstHeader(&reply)) return spexFromReply(reply, spex);
  }
}

bool ZvOrv::spexFromReply(const ZvMessage& reply, SpexManager& spex) {
  // Anything shorter would be written back padded with zeros.
  const ZvSize size = ZvMessage_dataSize(&reply);
  // The upper bound is there because the size is passed on as an int.
  if (!ZvMessage_getConstHeader(&reply) || ZvMessage_messageId(&reply) != 145 || size < kSpexMinimumSize ||
      size > static_cast<ZvSize>(std::numeric_limits<int>::max()))
    return false;
  // A fifth page that is not whole is no part of it: a restore writes back whole pages
  // only, so what is saved from the record must come from those.
  const ZvSize whole = size >= kSpexFivePages ? size : kSpexMinimumSize;
  return spex.initializeFromBuffer(ZvMessage_constData(&reply), static_cast<int>(whole), true);
}

void ZvOrv::saveCalibration(OrvInfo* info, SpexManager& spex) {
  const zorvek::Vector offset = spex.offsetMag();
  const zorvek::Matrix r = spex.rMag();
  for (int i = 0; i < 3; ++i) info->m_savedHardIron[i] = offset[i];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) info->m_savedSoftIron(i, j) = r(i, j);
  // From here on restorePreviousResults has something to write, and resetOrvResults no longer
  // reads the calibration anew.
  info->m_nothingToRestore = false;
}

// ---- configuring ----------------------------------------------------------------------

bool ZvOrv::configureDevice(OrvInfo* info, ZvDevice* device) {
  // Saves the device's settings into the record, then changes them one after another. The caller
  // sets m_alignmentSaved beforehand if the alignments are to be saved and neutralised. On failure
  // the later steps undo what they can here, and stopLogging puts back the rest from the saved
  // values.
  const ZvDeviceId id = ZvDevice_deviceId(device);
  info->m_stringOutputMode = ZvDevice_isInStringOutputMode(device) != 0;
  info->m_stringOutputType = info->m_stringOutputMode ? ZvDevice_stringOutputType(device) : 0;
  info->m_stringSamplePeriod = info->m_stringOutputMode ? ZvDevice_stringSamplePeriod(device) : 0;
  info->m_stringSkipFactor = info->m_stringOutputMode ? ZvDevice_stringSkipFactor(device) : 0;
  ZvDevice_outputConfiguration(device, &info->m_outputConfiguration);
  ZvDevice_syncSettings(device, &info->m_syncSettings);
  info->m_filterProfileName = ZvString(ZvDevice_onboardFilterProfile(device).label);
  // Set before the first step that can fail, so that a stop after a failed start still writes
  // these settings back.
  info->m_outputSaved = true;
  info->m_profileSaved = true;

  SpexManager spex;
  if (!readSpex(device, spex)) {
    JLOG(ERROR, "Could not initialize spex");
    // The alignments were not read: the stop must not write them.
    info->m_alignmentSaved = false;
    return false;
  }
  saveCalibration(info, spex);

  if (info->m_alignmentSaved) {
    info->m_alignmentFrame0 = ZvDevice_alignmentRotationQuaternion(device, 0);
    info->m_alignmentFrame1 = ZvDevice_alignmentRotationQuaternion(device, 1);
    const ZvQuaternion identity = ZvQuaternion_identity();
    // A failure here leaves m_alignmentSaved set, and both rotations are already in the record, so
    // the stop writes them back.
    if (!ZvDevice_setAlignmentRotationQuaternion(device, 0, &identity) ||
        !ZvDevice_setAlignmentRotationQuaternion(device, 1, &identity))
      return false;
  }

  const ProfileList list = getProfileList(id);
  // The device may still be on the mapping profile from an earlier run. Saving that name would
  // make the stop select it again, so the first available profile is noted instead, or an empty
  // name if there is none.
  if (!list.isEmpty && std::strcmp(info->m_filterProfileName.c_str(), list.mapping.label) == 0) {
    ZvFilterProfileArray available;
    ZvDevice_availableOnboardFilterProfiles(device, &available);
    info->m_filterProfileName = available.count() ? ZvString(available[0].label) : ZvString();
  }

  // Stays empty for devices other than GNSS ones, so the call below then sets an empty list of
  // sync settings.
  ZvSyncSettingArray sync;
  if (ZvDeviceId_isGnss(&id)) {
    ZvSyncSetting s;
    s.line = 5;
    s.function = 9;
    s.polarity = 1;
    s.pulseWidth = 1000;
    s.offset = 0;
    s.skipFirst = 0;
    s.skipFactor = 0;
    // The one value that depends on the model: 250 for the KtMk4, 1000 for other GNSS devices.
    s.clockPeriod = ZvDeviceId_isKtMk4(&id) ? 250 : 1000;
    s.triggerOnce = 0;
    ZvArray_append(&sync, &s);
    // GNSS devices select this profile by name and skip the exchange of standard and mapping
    // profile.
    const ZvString name("GeneralNoBaro");
    if (!ZvDevice_setOnboardFilterProfile_1(device, &name)) return false;
  } else {
    const ZvFilterProfile mapping = replaceScenarioForORV(device, 0);
    const ZvString label(mapping.label);
    // An empty label means the mapping profile could not be made available; the exchange is
    // reverted in either case.
    if (label.isEmpty() || !ZvDevice_setOnboardFilterProfile_1(device, &label)) {
      replaceScenarioForORV(device, 1);
      return false;
    }
  }
  if (!ZvDevice_setSyncSettings(device, &sync)) {
    // The exchange is reverted before the saved name is selected, so that the standard profile is
    // on the device again by then.
    replaceScenarioForORV(device, 1);
    ZvDevice_setOnboardFilterProfile_1(device, &info->m_filterProfileName);
    return false;
  }
  ZvOutputConfigurationArray output;
  // The groups 0xC020 and 0x2010 are the ones loadInputFile demands of a recorded file of these
  // device families, so dropping either makes the recordings unloadable.
  for (uint16_t did : {uint16_t(0xC020), uint16_t(0xE020), uint16_t(0x1060), uint16_t(0x2010)}) {
    ZvOutputConfiguration c;
    c.dataIdentifier = did;
    c.frequency = 100;
    ZvArray_append(&output, &c);
  }
  if (!ZvDevice_setOutputConfiguration(device, &output)) {
    replaceScenarioForORV(device, 1);
    ZvDevice_setOnboardFilterProfile_1(device, &info->m_filterProfileName);
    // The sync settings were already replaced at this point, so this step also has to undo them.
    ZvDevice_setSyncSettings(device, &info->m_syncSettings);
    return false;
  }
  return true;
}

// ---- reset and restore ---------------------------------------------------------------

bool ZvOrv::resetOrvResults(const ZvDeviceId& deviceId) {
  // Switches the device to its factory calibration before a mapping. Order matters: config mode,
  // then saving the present calibration, then the factory message. Each early return leaves the
  // factory message unsent. A record made from a log file has no device to reset and ends in the
  // first branch.
  OrvInfo* info = getInfo(deviceId);
  if (!info || !info->m_device) {
    const ZvString text("Failed to get OrvInfo for this device at the start of the ORV reset.");
    CallbackManagerOrv::onOrvError(deviceId, ORV_RESULT_UNKNOWN_DEVICE, &text);
    return false;
  }
  ZvDevice* device = info->m_device;
  ZvDevice* master = masterOf(device);
  if (!ZvDevice_gotoConfig(master)) {
    JLOG(ERROR, "Failed to go to config. Device " << deviceIdText(ZvDevice_deviceId(master)).c_str());
    const ZvString text("Failed to go to config.");
    CallbackManagerOrv::onOrvError(deviceId, ORV_RESULT_CONFIGURATION_NOT_REACHED, &text);
    return false;
  }
  const ZvDeviceId id = ZvDevice_deviceId(device);
  const int timeout = (ZvDeviceId_isKtc(&id) || ZvDeviceId_isKtb(&id)) ? 1000 : 0;
  const int busId = ZvDevice_busId(device);
  // The messages below are addressed by bus id, so without one nothing can be sent.
  if (busId == ZV_BUS_NONE) {
    JLOG(ERROR, "Invalid bus ID!");
    return false;
  }
  // The calibration in use now is what a restore puts back (unless a new result is
  // written); a record that cannot be read leaves nothing to restore.
  if (info->m_nothingToRestore) {
    SpexManager spex;
    if (!readSpex(device, spex)) {
      JLOG(ERROR, "Could not initialize spex");
      const ZvString text("Could not initialize spex");
      CallbackManagerOrv::onOrvError(deviceId, ORV_RESULT_CONFIGURATION_FAILED, &text);
      return false;
    }
    saveCalibration(info, spex);
  }
  ZvMessage reset = OrvInfo::factoryValuesMessage(static_cast<uint8_t>(busId));
  ZvMessage reply;
  // Only an acknowledged message counts as success; startLogging for several devices relies on
  // this to know whose calibration to restore.
  if (ZvDevice_sendCustomMessage(device, &reset, 1, &reply, timeout)) return true;
  JLOG(ERROR, "Failed to send a message to use factory orv calibration values. Device "
                  << deviceIdText(deviceId).c_str());
  const ZvString text("Failed to send a message to use factory orv calibration values.");
  CallbackManagerOrv::onOrvError(deviceId, ORV_RESULT_NO_ANSWER, &text);
  return false;
}

void ZvOrv::restorePreviousResults(const ZvDeviceId& deviceId) const {
  // The cast is needed only because getInfo is not const; the session's lists stay as they are.
  ZvOrv* self = const_cast<ZvOrv*>(this);
  OrvInfo* info = self->getInfo(deviceId);
  if (!info || info->m_nothingToRestore || !info->m_device) return;
  ZvDevice* device = info->m_device;
  const bool measuring = ZvDevice_isMeasuring(device) != 0;
  // The settings are written in config mode; a device that was measuring is sent back to
  // measurement at the end.
  if (measuring) ZvDevice_gotoConfig(device);
  SpexManager spex;
  if (!readSpex(device, spex)) {
    JLOG(ERROR, "Could not initialize spex");
    return;
  }
  // The stored record is read afresh and only calibration and profile name are replaced, so its
  // other contents go back as they were read.
  spex.setOffsetMag(info->m_savedHardIron);
  spex.setRMag(info->m_savedSoftIron);
  if (info->m_profileSaved) {
    unsigned char field[62];
    profileField(info->m_filterProfileName, field);
    spex.setFilterProfile(field);
  }
  // Called twice: with null it gives the size, then it fills a buffer of that size.
  const int size = spex.getEncryptedSpexData(nullptr);
  std::vector<unsigned char> stored(static_cast<size_t>(size > 0 ? size : 0));
  if (size > 0) spex.getEncryptedSpexData(stored.data());
  // The page count follows the record: 4 pages make 16 writes, 5 make 20.
  const int pages = spex.hasPage5() ? 5 : 4;
  const uint8_t busId = static_cast<uint8_t>(ZvDevice_busId(device));
  bool acknowledged = true;
  for (int page = 0; page < pages; ++page) {
    for (int block = 0; block < 4; ++block) {
      // The 69 bytes are a zero, the page, the block and 66 bytes of data.
      ZvMessage write = message(150, busId, 69);
      ZvMessage_setDataByte(&write, 0, 0x00);
      ZvMessage_setDataByte(&write, 1, static_cast<uint8_t>(page));
      ZvMessage_setDataByte(&write, 2, static_cast<uint8_t>(block));
      // Four blocks of 66 make one page of 264. Page 2, block 3 starts at 528 + 198 = 726.
      const size_t offset = static_cast<size_t>(page) * 264 + static_cast<size_t>(block) * 66;
      unsigned char bytes[66] = {};
      // Blocks past the end of the data go out as zeros, and a last partial block is filled up
      // with zeros.
      if (offset < stored.size())
        std::memcpy(bytes, stored.data() + offset, std::min<size_t>(66, stored.size() - offset));
      ZvMessage_setDataBuffer(&write, 3, bytes, 66);
      ZvMessage reply;
      ZvDevice_sendCustomMessage(device, &write, 1, &reply, 0);
      // Message 151 is the acknowledgement. A missing one does not stop the loop: the remaining
      // blocks are still written and the failure is logged once at the end.
      if (!ZvMessage_getConstHeader(&reply) || ZvMessage_messageId(&reply) != 151) acknowledged = false;
    }
  }
  const ZvDeviceId id = ZvDevice_deviceId(device);
  // This family gets one more message 150 after the blocks, with 0xFF as its only byte; its reply
  // does not affect the outcome.
  if (isKtaFamily(id)) {
    ZvMessage end = message(150, busId, 1);
    ZvMessage_setDataByte(&end, 0, 0xFF);
    ZvMessage reply;
    ZvDevice_sendCustomMessage(device, &end, 1, &reply, 0);
  }
  if (!acknowledged) JLOG(ERROR, "Settings NOT successfully written");
  if (measuring) ZvDevice_gotoMeasurement(device);
}

void ZvOrv::restorePreviousResults(const ZvDeviceIdArray& deviceIds) const {
  for (const ZvDeviceId& id : deviceIds) restorePreviousResults(id);
}

// ---- logging --------------------------------------------------------------------------

bool ZvOrv::startLoggingImpl(const ZvDeviceId& deviceId, const ZvString& fileName, bool record) {
  // Prepares one device and makes sure its master has a log file. With record false it stops
  // there, so that a start with several devices can prepare them all before the first one records.
  OrvInfo* info = getInfo(deviceId);
  if (!info || !info->m_device) return false;
  ZvDevice* device = info->m_device;
  ZvDevice* master = masterOf(device);
  const ZvDeviceId id = ZvDevice_deviceId(device);
  if (isKtaFamily(id)) {
    // Must be set before configureDevice, which saves and resets the alignments only when it finds
    // this flag.
    info->m_alignmentSaved = true;
    if (!configureDevice(info, device)) {
      const ZvString text("Failed to configure device.");
      CallbackManagerOrv::onOrvError(deviceId, ORV_RESULT_CONFIGURATION_FAILED, &text);
      return false;
    }
  } else if (ZvDeviceId_isKtb(&id) && ZvDevice_isMasterDevice(device)) {
    // Kept for the stop, which writes it back.
    ZvDevice_outputConfiguration(device, &info->m_outputConfiguration);
    ZvDevice_syncSettings(device, &info->m_syncSettings);
    info->m_outputSaved = true;
    // A main device of this kind gets an empty output configuration for the session; m_outputSaved
    // makes the stop write the former one back.
    ZvOutputConfigurationArray none;
    ZvDevice_setOutputConfiguration(device, &none);
  } else if (ZvDeviceId_isKtc(&id) || ZvDeviceId_isKtb(&id)) {
    // Nothing was saved for these units, so the stop must not write output or sync settings to
    // them.
    info->m_restoreSettings = false;
  }
  ZvDevice_updateCachedDeviceInformation(device);
  ZvString current;
  ZvDevice_logFileName(master, &current);
  // The file belongs to the master: the first unit creates it, and the next ones under the same
  // master find its name and leave it alone.
  if (current.isEmpty()) {
    info->m_logFileName = fileName;
    const ZvResultValue created = ZvDevice_createLogFile(master, &fileName);
    if (created != ZV_RESULT_OK) {
      const ZvString text("Failed to create a log file.");
      CallbackManagerOrv::onOrvError(deviceId, created, &text);
      return false;
    }
  }
  if (!record) return true;
  // The name is not needed here, because startRecordingImpl also stores it in the record.
  ZvString scratch;
  return startRecordingImpl(deviceId, scratch);
}

bool ZvOrv::startRecordingImpl(const ZvDeviceId& deviceId, ZvString& logFileName) {
  OrvInfo* info = getInfo(deviceId);
  if (!info || !info->m_device) {
    const ZvString text("Failed to get OrvInfo for this device at the start of the recording.");
    CallbackManagerOrv::onOrvError(deviceId, ORV_RESULT_UNKNOWN_DEVICE, &text);
    return false;
  }
  ZvDevice* master = masterOf(info->m_device);
  // Another unit of the same master may have started the recording already; then only the file
  // name is fetched.
  if (!ZvDevice_isRecording(master)) {
    if (!ZvDevice_gotoMeasurement(master)) {
      const ZvString text("Failed to go to measurement.");
      CallbackManagerOrv::onOrvError(deviceId, ORV_RESULT_MEASUREMENT_NOT_REACHED, &text);
      return false;
    }
    const int64_t start = ZvTimeStamp_now();
    for (;;) {
      // Recording may not start at once after the change to measurement, so it is tried every 50
      // ms for about a second, some 20 times.
      if (ZvTimeStamp_now() - start > 1000) {
        const ZvString text("Timeout while trying to start recording.");
        CallbackManagerOrv::onOrvError(deviceId, ORV_RESULT_TIMEOUT, &text);
        return false;
      }
      if (ZvDevice_startRecording(master)) break;
      ZvTime_msleep(50);
    }
  }
  // The name comes from the master, as the file may have been created for another unit with a
  // different requested name.
  ZvDevice_logFileName(master, &logFileName);
  info->m_logFileName = logFileName;
  return true;
}

// Unlike the start with several devices, this one does not reset the calibration first.
bool ZvOrv::startLogging(const ZvDeviceId& deviceId, const ZvString& fileName) {
  if (startLoggingImpl(deviceId, fileName, true)) return true;
  // Puts back what the start changed before it failed.
  stopLogging(deviceId);
  return false;
}

bool ZvOrv::startLogging(const ZvDeviceIdArray& ids, const ZvStringArray& fileNames, ZvStringArray& logFileNames) {
  if (ids.count() != fileNames.count()) {
    JLOG(ERROR, "Failed to start logging, size mismatch");
    return false;
  }
  // Gives the output list its size; each entry is replaced by the real name once its device
  // records.
  logFileNames = fileNames;
  std::vector<ZvDeviceId> reset;
  bool ok = true;
  // Three passes, each over the whole list before the next begins: reset, prepare, record. The
  // first failure ends its pass and skips the later ones.
  for (ZvSize i = 0; ok && i < ids.count(); ++i) {
    ok = resetOrvResults(ids[i]);
    if (ok) reset.push_back(ids[i]);
  }
  for (ZvSize i = 0; ok && i < ids.count(); ++i) ok = startLoggingImpl(ids[i], fileNames[i], false);
  for (ZvSize i = 0; ok && i < ids.count(); ++i) ok = startRecordingImpl(ids[i], logFileNames[i]);
  if (ok) return true;
  // Stops the devices of the whole list, also those not reached, before the calibrations are
  // written back. If the third of three resets fails, only the first two are restored.
  stopLogging(ids);
  // The devices reset to factory values get their calibration back.
  for (const ZvDeviceId& id : reset) restorePreviousResults(id);
  JLOG(ALERT, "Failed to start logging");
  return false;
}

// Undoes a start, also one that failed halfway: the flags in the record say which settings were
// saved, and only those are written back. False for an id without a record or a live device.
bool ZvOrv::stopLogging(const ZvDeviceId& deviceId) {
  OrvInfo* info = getInfo(deviceId);
  if (!info || !info->m_device) return false;
  ZvDevice* device = info->m_device;
  ZvDevice* master = masterOf(device);
  if (ZvDevice_isRecording(master)) {
    ZvDevice_stopRecording(master);
    const int64_t start = ZvTimeStamp_now();
    for (;;) {
      // Leaves room for flushing, at most 10 seconds; after that the file is closed whatever the
      // state.
      if (ZvTimeStamp_now() - start >= 10000) break;
      const ZvDeviceState state = ZvDevice_deviceState(master);
      if (state != ZV_DEVICE_STATE_RECORDING && state != ZV_DEVICE_STATE_FLUSHING) break;
      ZvTime_msleep(50);
    }
    // Comes after the wait so that data still being flushed reaches the file.
    ZvDevice_closeLogFile(master);
  }
  // The settings below are written in config mode, also when nothing was being recorded.
  ZvDevice_gotoConfig(master);
  if (info->m_restoreSettings && info->m_outputSaved) {
    if (info->m_stringOutputMode)
      ZvDevice_setStringOutputMode(device, info->m_stringOutputType, info->m_stringSamplePeriod,
                                   info->m_stringSkipFactor);
    // A copy is handed over, so the saved configuration in the record stays unchanged.
    ZvOutputConfigurationArray output = info->m_outputConfiguration;
    ZvDevice_setOutputConfiguration(device, &output);
    ZvDevice_setSyncSettings(device, &info->m_syncSettings);
  }
  if (info->m_profileSaved) {
    // The standard profile has to be back on the device before it can be selected by name.
    replaceScenarioForORV(device, 1);
    ZvDevice_setOnboardFilterProfile_1(device, &info->m_filterProfileName);
  }
  // For devices whose alignments were saved, the result is that of writing them back; failures of
  // the earlier steps do not show in it.
  if (info->m_alignmentSaved) {
    return ZvDevice_setAlignmentRotationQuaternion(device, 0, &info->m_alignmentFrame0) &&
           ZvDevice_setAlignmentRotationQuaternion(device, 1, &info->m_alignmentFrame1);
  }
  return true;
}

bool ZvOrv::stopLogging(const ZvDeviceIdArray& deviceIds) {
  bool ok = true;
  // The call stands left of && so that it runs for each id, even after an earlier one has failed.
  for (const ZvDeviceId& id : deviceIds) ok = stopLogging(id) && ok;
  return ok;
}
