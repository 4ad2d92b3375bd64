/*
 * Couples one device's packets to the 700 filter. The constructor merges profile, fixed set,
 * hardware data and user settings into one parameter set and may resume a saved state. After that,
 * oneStep latches aiding from whichever packets carry it, collects strapdown increments in
 * sdiWindow, and runs a Kalman step once the window is full or a magnetic sample has come. Step
 * results refresh mixerInput, and the mixer also produces output for packets between steps.
 * Because aiding and mixerInput persist between packets, failures go through failedStep, which
 * resets them together with the filter and the window.
 */
#include "fusa700filterimplementation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "fusa700fixedparams.h"
#include "fusa700scenarioparams.h"
#include "fusauserparams.h"
#include "hardwareparams.h"
#include "journaller.h"
#include "orientationresets.h"
#include "spex.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvtime.h"

namespace zorvek {

namespace {

// Builds the key prefix of one scenario in the profile tree: root "FUSA" with type 205 gives
// "FUSA.sc205.fv5_1.". The closing dot belongs to the prefix, and text beyond 63 characters would
// be cut.
std::string prefix700(const char* root, int type) {
  char text[64];
  std::snprintf(text, sizeof text, "%s.sc%u.fv5_1.", root, static_cast<unsigned>(type));
  return text;
}

Quaternion usable700(const Quaternion& q, const char* name) {
  ZvQuaternion out;
  if (!filterframe::usableAlignment(q, out))
    JLOG(ALERT, "Fusa700FilterImplementation " << name << " is not a rotation; the identity is used");
  return Quaternion(out);
}

bool finite700(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

Fusa700FilterImplementation::Fusa700FilterImplementation(const filterframe::ProfileRegistry& profiles, Spex* rec,
                                                         int rate, const ZvString& profile,
                                                         const SettingsFile& userSettings,
                                                         const SettingsFile& savedState)
    : spex(rec), sampleRate(rate) {
  if (!spex) throw ZvException("No device record");
  // Windows of n packets; the filter runs at rate / n.
  const long n = std::lround(rate / 100.0);
  // A rate of 50 gives 0.5, which lround takes away from zero to 1, so the lowest accepted rate
  // still has a window of one packet. At 400 Hz n is 4 and the filter runs at 100 Hz; at 240 Hz n
  // is 2 and it runs at 120 Hz.
  if (rate < 50 || n < 1) throw ZvException("Unsupported sample rate");

  // Profile defaults go in first and the user's own settings are laid over them key by key, so a
  // default the user does not name survives. The merge has to be complete before user reads the
  // tree.
  SettingsFile userTree;
  if (const SettingsFile* defaults = profiles.tree().findSubTree("FUSA.user")) userTree = *defaults;
  if (const SettingsFile* own = userSettings.findSubTree("user")) {
    SettingsFile::FlatMap flat;
    own->flattened(flat, "");
    for (const auto& kv : flat) userTree.setSetting(kv.first, kv.second);
  }
  FusaUserParams user;
  user.readFromFile(userTree, "");
  // The parameter set must know the rate of the Kalman steps, not of the packets, hence the
  // division by the window length; it is done in floating point because rate need not be a
  // multiple of n.
  user.sampleRate = static_cast<double>(rate) / static_cast<double>(n);

  ZvDeviceId device = ZvDeviceId_make(spex->hasDeviceId() ? spex->deviceId() : spex->serialNumber());
  if (spex->hasProductCode()) {
    // The record's code fills up to 20 bytes without a promised terminator; the zeroed, larger
    // buffer supplies it.
    char code[24] = {0};
    std::memcpy(code, spex->productCode(), 20);
    device = ZvDeviceId_make(device.number, code);
  }
  const filterframe::ProfileEntry* entry = filterframe::findProfiles(profiles.index(), device);
  if (!entry) throw ZvException("No profiles available for device");
  // The label is the text before a first "/": the device programming interface passes the
  // name as chosen, "label/" and a further part that a filter of one profile has no use for.
  const std::string given = profile.isEmpty() ? "General" : profile.c_str();
  const std::string wanted = given.substr(0, given.find('/'));
  const ZvFilterProfile* chosen = nullptr;
  const ZvFilterProfile* fixedProfile = nullptr;
  // The walk does not stop at a match, so with duplicate labels the last one wins. The entry
  // labelled "fixed" is picked up in the same pass, whatever profile was asked for.
  for (const ZvFilterProfile& p : entry->second) {
    if (wanted == p.label) chosen = &p;
    if (std::string("fixed") == p.label) fixedProfile = &p;
  }
  if (!chosen) throw ZvException("Filter Profile not found");

  // A "fixed" entry in the profile index takes precedence over the built-in product sets. Among
  // those the first matching device test decides, so the order of the tests matters wherever a
  // device could satisfy two of them.
  std::unique_ptr<Fusa700FixedParams> fixed;
  if (fixedProfile) {
    fixed.reset(new Fusa700FixedParams);
    fixed->readFromFile(profiles.tree(), prefix700("FUSA", fixedProfile->type));
  } else if (ZvDeviceId_isKtZuva5(&device)) {
    fixed.reset(new MKV700FixedParams);
  } else if (ZvDeviceId_isKtaX(&device)) {
    fixed.reset(new LirraFusa700FixedParams);
  } else if (ZvDeviceId_isVandorFamily(&device)) {
    fixed.reset(new VandorFusa700FixedParams);
  } else {
    fixed.reset(new MKIV700FixedParams);
  }
  Fusa700ScenarioParams scenario;
  scenario.readFromFile(profiles.tree(), prefix700("EMBER.FUSA700", chosen->type));

  KtMk4_700HardwareParams hardware;
  char codeText[21] = {0};
  if (spex->hasProductCode()) std::memcpy(codeText, spex->productCode(), 20);
  ZvString hwType;
  findHardwareTypeC(codeText, &hwType);
  if (hwType.isEmpty()) throw ZvException("Unknown product");
  hardware.setHardwareType(hwType.c_str());
  hardware.readFromDecryptedSpexPages(spex);

  const uint32_t options = spex->hasOptionFlags() ? spex->optionFlags() : 0;
  // Both flags are written in either direction, so the device's option bits override what the
  // scenario read from the profile, also to off. A record without option flags counts as 0 and
  // turns off both of these and the smoothing. This must precede params.initialize, which takes
  // the scenario in.
  scenario.setFlag(Fusa700ScenarioParams::DoMagAidedVruUpdate, (options & 0x10) != 0);
  scenario.setFlag(Fusa700ScenarioParams::DoIcc, (options & 0x80) != 0);
  mixer.enableOrientationSmoothing((options & 0x20) != 0);

  Fusa700Params params;
  params.initialize(scenario, hardware, user, *fixed, Fusa700FilterSteps());
  filter.reset(new Fusa700Filter(&params));
  sdiWindow.setDecimationRate(static_cast<int>(n));

  sensorAlignment = usable700(spex->quatRotSensor(), "quatRotSensor");
  headingAlignment = usable700(spex->quatRotLocal(), "quatRotLocal");
  objectAlignment = sensorAlignment;

  // A saved state that fits: sx of 18 elements, every key readable, the window of this set.
  if (!savedState.empty()) {
    // Reading goes into a copy of the filter's state, so a saved state that fails halfway leaves
    // the filter untouched. A missing sx yields an empty vector and is skipped without a journal
    // line. The window size is compared only for a state past its first iteration.
    const Vector sx = savedState.setting("", "sx", Variant(Vector())).toVector();
    Fusa700State restored(filter->state());
    if (sx.size == 18 && restored.readFromFileNoThrow(savedState, "")) {
      if (restored.firstIteration || restored.magResWin.rows == Fusa700State::magResWinRows(*filter->params()))
        filter->setFullState(&restored);
      else
        JLOG(ALERT, "Fusa700FilterImplementation saved state does not fit the parameter set; ignored");
    }
  }
}

Fusa700FilterImplementation::~Fusa700FilterImplementation() = default;

bool Fusa700FilterImplementation::isInitialized() const {
  try {
    return filter && filter->isInitialized();
  } catch (...) {
    return false;
  }
}

// Returns the engine to an uninitialised state while keeping its parameter set, which is what the
// null argument to restart means. Window, latched aiding and mixer data are dropped as well, so
// nothing from before the failure enters the next step. Only the first failure of a run is
// journalled; oneStep clears m_failing after a step that does not throw.
void Fusa700FilterImplementation::failedStep(const char* what) {
  if (!m_failing) JLOG(ERROR, "Fusa700FilterImplementation::oneStep filter restarted: " << what);
  m_failing = true;
  const Fusa700State fresh;
  filter->setFullState(&fresh);
  filter->restart(static_cast<const Fusa700Params*>(nullptr));
  sdiWindow.restart();
  aiding = Fusa700Aiding();
  mixerInput = Mk4_700SampleMixerInput();
  mixerOutput = Mk4_700SampleMixerOutput();
}

// Takes the first source that gives a nonzero time: the packet's sample time, then its UTC time,
// then the sample counter. The last is scaled by the packet rate, so counter 250 at 100 Hz gives
// 2500 ms.
int64_t Fusa700FilterImplementation::sampleTimeMs(const ZvDataPacket& packet) const {
  const int64_t t = static_cast<int64_t>(ZvDataPacket_sampleTime64(&packet) / 10);
  if (t != 0) return t;
  ZvTimeInfo utc;
  if (ZvDataPacket_utcTime(&packet, &utc)) {
    const int64_t u = static_cast<int64_t>(ZvTimeStamp_fromTimeInfo(&utc));
    if (u != 0) return u;
  }
  return sampleRate > 0 ? packet.sampleCounter * 1000 / sampleRate : 0;
}

void Fusa700FilterImplementation::gatherGnssAidingData(const ZvDataPacket& packet, uint32_t status) {
  if (!ZvDataPacket_containsRawGnssPvtData(&packet)) return;
  ZvRawGnssPvtData pvt;
  if (!ZvDataPacket_rawGnssPvtData(&packet, &pvt)) return;
  // All checks come before the first write to aiding, so a rejected fix leaves an earlier latched
  // one intact.
  if (pvt.fixType != 3 || !(status == 0 || (status & 0x4) != 0)) return;
  // No position without its accuracies or with a position off the globe.
  const double lat = pvt.latitude * 1e-7, lon = pvt.longitude * 1e-7;
  if (pvt.horizontalAccuracy == 0 || pvt.verticalAccuracy == 0 || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0)
    return;
  // Integer fields are scaled to degrees and metres: latitude 521234567 becomes 52.1234567 degrees
  // and a height of 12500 becomes 12.5 m. The vertical speed changes sign because the packet
  // counts down as positive and the third component here is up.
  aiding.gnss_pos = Vector3(lat, lon, pvt.height * 0.001);
  aiding.gnss_vel = Vector3(pvt.velocityEast * 0.001, pvt.velocityNorth * 0.001, -pvt.velocityDown * 0.001);
  aiding.gnss_heightMsl = pvt.heightMsl * 0.001;
  aiding.gnss_pAcc[0] = pvt.horizontalAccuracy * 0.001;
  aiding.gnss_pAcc[1] = pvt.verticalAccuracy * 0.001;
  aiding.gnss_sAcc = pvt.speedAccuracy * 0.001;
  aiding.gnssValid = true;
}

void Fusa700FilterImplementation::oneStep(ZvDataPacket& packet, ZvResetMethod method) {
  try {
    uint32_t status = ZvDataPacket_status(&packet);
    gatherGnssAidingData(packet, status);
    if (ZvDataPacket_containsCalibratedMagneticField(&packet)) {
      Vector3 m;
      ZvDataPacket_calibratedMagneticField(&packet, &m);
      if (finite700(m.data, 3)) {
        // The field must be in the same frame as the increments given to the filter, so it follows
        // the same rule as dq and dv below: taken as it is from a packet with raw data, otherwise
        // turned by sensorAlignment.
        if (ZvDataPacket_containsRawData(&packet))
          aiding.mag = m;
        else
          aiding.mag.setRotateVecByQuat(m, sensorAlignment);
        aiding.magValid = true;
      }
    }
    if (ZvDataPacket_containsPressure(&packet)) {
      ZvPressure pr;
      ZvDataPacket_pressure(&packet, &pr);
      if (std::isfinite(pr.pascal) && pr.pascal > 0.0) {
        aiding.baro = pr.pascal;
        aiding.baroValid = true;
      }
    }
    // Aiding may arrive in packets of its own. It stays latched in aiding until a packet with
    // increments triggers a step; such a packet gets no mixer output, and its status is rewritten
    // only if it carried satellite data.
    if (!ZvDataPacket_containsSdiData(&packet)) {
      if (ZvDataPacket_containsRawGnssPvtData(&packet)) {
        updateStatus(status);
        ZvDataPacket_setStatus(&packet, status);
      }
      return;
    }
    ZvSdiData raw;
    ZvDataPacket_sdiData(&packet, &raw);
    const double q4[4] = {raw.dq.w, raw.dq.x, raw.dq.y, raw.dq.z};
    if (!finite700(q4, 4) || !finite700(raw.dv.data, 3)) {
      // Increments that are not numbers are not fed; the output is not valid.
      mixerOutput.orientationValid = false;
      updateStatus(status);
      ZvDataPacket_setStatus(&packet, status);
      return;
    }
    SdiData inc;
    if (ZvDataPacket_containsRawData(&packet)) {
      inc.dq = raw.dq;
      inc.dv = raw.dv;
    } else {
      // The rotation increment is conjugated, q·dq·q⁻¹, which turns its axis and keeps its angle;
      // dv is turned as a plain vector by the same q.
      Quaternion inv = sensorAlignment;
      inv.setInverseSelf();
      inc.dq = sensorAlignment.selfMulQuat(Quaternion(raw.dq)).selfMulQuat(inv);
      inc.dv.setRotateVecByQuat(raw.dv, sensorAlignment);
    }
    mixerInput.sampleRate = static_cast<double>(sampleRate);
    mixerInput.dq = raw.dq;
    mixerInput.dv = raw.dv;
    mixerInput.sdiValid = true;
    // The order of the operands matters: add must run for every increment, and a magnetic sample
    // can then close the window early. Swapped, the short circuit would lose the increment of a
    // packet that brings a field.
    const bool due = sdiWindow.add(inc) || aiding.magValid;
    bool kalmanOutput = false;
    if (due) {
      Fusa700SensorData d;
      d.time = sampleTimeMs(packet);
      d.dv = sdiWindow.dv;
      d.dq = sdiWindow.dq;
      d.dq.setNormalizeSelf();
      // The window is emptied before the step runs, so these increments cannot be counted twice if
      // the step throws.
      sdiWindow.restart();
      // Three bits per sensor, one per axis position: status 0x900 has bits 8 and 11 set and gives
      // clipAcc 1 and clipGyr 1.
      d.clipAcc = static_cast<uint16_t>((status >> 8) & 7);
      d.clipGyr = static_cast<uint16_t>((status >> 11) & 7);
      d.clipMag = static_cast<uint16_t>((status >> 14) & 7);
      Fusa700RealTimeParameters rt;
      // A no-rotation request is handed to exactly one step, whereas repMo is passed on with every
      // step.
      rt.noRotationDuration = pendingNoRotationDuration;
      pendingNoRotationDuration = 0;
      rt.repMo = repMo;
      try {
        kalmanOutput = filter->doOneKalmanStep(d, aiding, rt, filterOutput, KalmanStepWhole);
        m_failing = false;
      } catch (const std::exception& e) {
        failedStep(e.what());
        kalmanOutput = false;
      }
      // Aiding is used up only by a step that gave output; after a step returning false it stays
      // latched for the next one.
      if (kalmanOutput) {
        aiding = Fusa700Aiding();
        iccOutput = filterOutput.iccOutput;
        const Fusa700FilterOutput& o = filterOutput;
        mixerInput.filterVelocity = o.velocity;
        mixerInput.accBias = o.accBias;
        mixerInput.gyrBias = o.gyrBias;
        mixerInput.gravity = o.g_l;
        mixerInput.filterOrientation = o.q_ls;
        mixerInput.filterPosition = o.latLongAlt;
        mixerInput.altitudeMsl = o.heightMsl;
        mixerInput.filterMode = o.filterMode;
        mixerInput.orientationValid = o.orientationValid;
        mixerInput.noAccBias = o.doMagUpdate;
        // Bit 0 carries the running flag and the remaining samples start at bit 8: running with 5
        // samples left gives 1 + 5·256 = 1281.
        mixerInput.noRotationStatus =
            static_cast<uint32_t>(o.zruRunStatusFlag ? 1u : 0u) | (static_cast<uint32_t>(o.zruSamplesToProcess) << 8);
        mixerInput.correction = o.qCorrection;
        mixerInput.correctionApplied = o.gnssUpdate;
        mixerInput.filterValid = true;
      }
    }
    // Runs for every packet with increments, with kalmanOutput telling the mixer whether the
    // filter values are fresh. The initialisation test comes first, so processSample is not called
    // before the filter has a state.
    if (isInitialized() && mixer.processSample(mixerInput, mixerOutput, kalmanOutput)) {
      // Mode 0 means no position, so position, velocity and altitude are left unwritten;
      // orientation and free acceleration still are.
      if (mixerOutput.filterMode != 0) {
        ZvDataPacket_setPositionLLA(&packet, &mixerOutput.position);
        ZvDataPacket_setVelocity(&packet, &mixerOutput.velocity, 0);
        ZvDataPacket_setAltitudeMsl(&packet, mixerOutput.altitudeMsl);
      }
      const Quaternion q = doOrientationResets(mixerOutput.orientation, method);
      ZvDataPacket_setOrientationQuaternion(&packet, &q, 0);
      const Quaternion local = usable700(spex->hasQuatRotLocal() ? spex->quatRotLocal() : Quaternion(1, 0, 0, 0),
                                         "quatRotLocal");
      Vector3 freeAcc;
      freeAcc.setRotateVecByQuat(mixerOutput.freeAcceleration, local);
      ZvDataPacket_setFreeAcceleration(&packet, &freeAcc);
    }
    updateStatus(status);
    ZvDataPacket_setStatus(&packet, status);
  } catch (const std::exception& e) {
    failedStep(e.what());
  } catch (...) {
    failedStep("unknown failure");
  }
}

Quaternion Fusa700FilterImplementation::doOrientationResets(const Quaternion& q, ZvResetMethod method) {
  filterframe::Alignments a{headingAlignment, objectAlignment};
  // The alignments go to the record from the members, before the copies in a replace them.
  if (filterframe::applyOrientationReset(q, method, a) == filterframe::ResetAction::Store) {
    spex->setQuatRotLocal(headingAlignment);
    spex->setQuatRotSensor(objectAlignment);
  }
  headingAlignment = a.heading;
  objectAlignment = a.object;
  return headingAlignment.selfMulQuat(q).selfMulQuat(objectAlignment);
}

void Fusa700FilterImplementation::updateStatus(uint32_t& status) const {
  // The mode occupies bits 23 to 25: mode 3 sets 0x1800000. Bits 3 and 4 are both set while
  // no-rotation samples remain, bit 4 alone when the last run did not hold, and neither otherwise.
  status = (status & ~0x3800000u) | ((static_cast<uint32_t>(mixerOutput.filterMode) & 7u) << 23);
  if (iccOutput.repmo) status |= 0x20;
  status = mixerOutput.orientationValid ? status | 0x02u : status & ~0x02u;
  status &= ~0x18u;
  if (filterOutput.zruSamplesToProcess != 0)
    status |= 0x18;
  else if (!filterOutput.zruRunStatusFlag)
    status |= 0x10;
}

void Fusa700FilterImplementation::saveState(SettingsFile& tree) {
  try {
    // Clearing first means an uninitialised filter leaves an empty tree, which the constructor
    // treats as no saved state.
    tree.clear("");
    tree.removeEmptySubTrees();
    if (filter && filter->isInitialized()) filter->getFullState(nullptr)->writeToFile(tree, "");
  } catch (const std::exception& e) {
    JLOG(ERROR, "Fusa700FilterImplementation::saveState failed: " << e.what());
  }
}

}  // namespace zorvek
