/*
 * Runs the 3i orientation filter on a stream of device packets and writes orientation, free
 * acceleration and status bits back into each packet. The constructor merges profile, user,
 * hardware and device-record settings into one parameter set and may resume a saved state. From
 * then on, increments are summed in a decimation window; a full window or a new field sample
 * triggers a filter step, and packets in between extrapolate the last result. The last field, the
 * alignments and the last filter output persist between packets. A failing step resets the filter
 * and the window together, so both start again from nothing.
 */
#include "fusa3ifilterimplementation.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "fusa3ifixedparams.h"
#include "fusa3iscenarioparams.h"
#include "fusauserparams.h"
#include "hardwareparams.h"
#include "journaller.h"
#include "orientationresets.h"
#include "spex.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

// Builds the key prefix of one profile in the settings tree; type 39 gives "FUSA.sc39.fv5_1.",
// with the trailing dot, so that a parameter name can follow directly.
std::string profilePrefix(int type) {
  char text[64];
  std::snprintf(text, sizeof text, "FUSA.sc%d.fv5_1.", type);
  return text;
}

// A unit quaternion of the record's value: zero or not finite gives the identity.
Quaternion normalisedAlignment(const Quaternion& q, const char* name) {
  // A NaN or infinite component makes n not finite, so this one norm covers bad components as well
  // as the zero quaternion.
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (std::isfinite(n) && n > 0.0) return Quaternion(q.w / n, q.x / n, q.y / n, q.z / n);
  JLOG(ALERT, "Fusa3iFilterImplementation " << name << " is not a rotation; the identity is used");
  return Quaternion(1.0, 0.0, 0.0, 0.0);
}

bool finite3(const ZvVector& v) {
  return std::isfinite(v.data[0]) && std::isfinite(v.data[1]) && std::isfinite(v.data[2]);
}

}  // namespace

// Settings are layered, so the order matters: what is read later overrides what came before. Any
// failure throws, and then no object exists; only a saved state that does not fit is ignored and
// leaves a freshly started filter.
Fusa3iFilterImplementation::Fusa3iFilterImplementation(const filterframe::ProfileRegistry& profiles, Spex* rec,
                                                       int sampleRate, const ZvString& profile,
                                                       const SettingsFile& userSettings,
                                                       const SettingsFile& savedState)
    : record(rec) {
  if (!record) throw ZvException("No device record");
  // Windows of n packets at the filter's rate of 100 Hz (rate / n exactly 100 at every
  // multiple of 100 Hz).
  const long n = std::lround(sampleRate / 100.0);
  // At 400 Hz n is 4. At 50 Hz the quotient 0.5 rounds away from zero to 1, so each packet fills a
  // window; 49 Hz would round to 0, an empty window.
  if (sampleRate < 50 || n < 1) throw ZvException("Unsupported sample rate");

  // User parameters: the profile tree's defaults, then the caller's.
  SettingsFile userTree;
  // The defaults are copied, so the caller's keys overlay them one by one without touching the
  // shared profile tree; a key the caller omits keeps its default.
  if (const SettingsFile* defaults = profiles.tree().findSubTree("FUSA.user")) userTree = *defaults;
  if (const SettingsFile* own = userSettings.findSubTree("user")) {
    SettingsFile::FlatMap flat;
    own->flattened(flat, "");
    for (const auto& kv : flat) userTree.setSetting(kv.first, kv.second);
  }
  FusaUserParams user;
  user.readFromFile(userTree, "");
  // Assigned after the read so that no settings file can override it. It is the true step rate,
  // which can differ from 100 Hz: 250 Hz gives n = 3 and 83.3 steps per second.
  user.sampleRate = static_cast<double>(sampleRate) / static_cast<double>(n);

  // Profile and fixed profile of the first index entry containing the device.
  const ZvDeviceId device = ZvDeviceId_make(record->deviceId());
  const filterframe::ProfileEntry* entry = filterframe::findProfiles(profiles.index(), device);
  if (!entry) throw ZvException("No profiles available for device");
  const std::string wanted = profile.isEmpty() ? "general" : profile.c_str();
  const ZvFilterProfile* chosen = nullptr;
  const ZvFilterProfile* fixedProfile = nullptr;
  // The pointers refer into the registry's entry, so nothing is copied. The loop runs to the end,
  // and the last profile with a matching label is taken.
  for (const ZvFilterProfile& p : entry->second) {
    if (wanted == p.label) chosen = &p;
    if (std::string("fixed") == p.label) fixedProfile = &p;
  }
  if (!chosen) throw ZvException("Filter Profile not found");

  // A "fixed" profile in the index takes precedence; without one, the device family decides
  // between the two built-in sets.
  std::unique_ptr<Fusa3iFixedParams> fixed;
  if (fixedProfile) {
    fixed.reset(new Fusa3iFixedParams);
    fixed->readFromFile(profiles.tree(), profilePrefix(fixedProfile->type));
  } else if (ZvDeviceId_isKtZuva5(&device)) {
    fixed.reset(new MkV100FixedParams);
  } else {
    fixed.reset(new MkIV100FixedParams);
  }
  Fusa3iScenarioParams scenario;
  scenario.readFromFile(profiles.tree(), profilePrefix(chosen->type));

  KtMk4HardwareParams hardware;
  const unsigned char* code = record->hasProductCode() ? record->productCode() : nullptr;
  // One byte longer than the 20 copied, so the text stays terminated; without a product code it is
  // the empty string.
  char codeText[21] = {0};
  if (code) std::memcpy(codeText, code, 20);
  ZvString type;
  findHardwareTypeC(codeText, &type);
  if (type.isEmpty()) throw ZvException("Unknown product");
  hardware.setHardwareType(type.c_str());
  hardware.readFromDecryptedSpexPages(record);

  const uint32_t options = record->hasOptionFlags() ? record->optionFlags() : 0;
  // The device's option flags decide these two features whatever the scenario profile said, so
  // they must be set after it is read and before the parameters are initialised. A record without
  // option flags turns both off.
  scenario.setFlag(Fusa3iScenarioParams::DoMagAidedVruUpdate, (options & 0x10) != 0);
  scenario.setFlag(Fusa3iScenarioParams::DoIcc, (options & 0x80) != 0);

  Fusa3iParams params;
  params.initialize(scenario, hardware, user, *fixed, Fusa3iFilterSteps());
  filter.reset(new Fusa3iFilter(&params));
  sdiWindow.setDecimationRate(static_cast<int>(n));

  sensorRotation = normalisedAlignment(record->quatRotSensor(), "quatRotSensor");
  headingAlignment = normalisedAlignment(record->quatRotLocal(), "quatRotLocal");
  objectAlignment = sensorRotation;

  // A saved state that fits: sx of 12 elements, every key readable, sizes of this set.
  if (!savedState.empty()) {
    // A missing key yields the empty default vector, which fails the size test below.
    const Vector sx = savedState.setting("", "sx", Variant(Vector())).toVector();
    // Reading goes into a copy, so a file that fails halfway leaves the running filter's state
    // untouched.
    Fusa3iState restored(filter->state);
    if (sx.size == 12 && restored.readFromFileNoThrow(savedState, "")) {
      // A state saved before the first iteration is accepted without the size check.
      if (restored.firstIteration || restored.sizesFit(*filter->params))
        filter->setFullState(&restored);
      else
        JLOG(ALERT, "Fusa3iFilterImplementation saved state does not fit the parameter set; ignored");
    }
  }
}

Fusa3iFilterImplementation::~Fusa3iFilterImplementation() = default;

bool Fusa3iFilterImplementation::isInitialized() const {
  try {
    return filter && filter->isInitialized();
  } catch (...) {
    return false;
  }
}

// Logs only the first of a run of failures, since m_failing stays set until a step succeeds; a
// persistent fault therefore does not flood the journal.
void Fusa3iFilterImplementation::failedStep(const char* what) {
  if (!m_failing) JLOG(ERROR, "Fusa3iFilterImplementation::oneStep filter restarted: " << what);
  m_failing = true;
  // A fresh state record: what made the step fail (a singular compass gain, values that
  // are not finite) does not stay for the next one.
  const Fusa3iState fresh;
  filter->setFullState(&fresh);
  // The cast picks the overload for the 3i set; null keeps the present parameters and only
  // restarts the filter. The window is emptied too, so no increments from before the failure enter
  // the next step.
  filter->restart(static_cast<const Fusa3iParams*>(nullptr));
  sdiWindow.restart();
  output.orientationValid = false;
}

// Handles one packet: bring the increments into the right frame, add them to the window, step or
// extrapolate, then apply resets and write the results. A packet without increments is left
// unchanged.
void Fusa3iFilterImplementation::oneStep(ZvDataPacket& packet, ZvResetMethod method) {
  try {
    if (!ZvDataPacket_containsSdiData(&packet)) return;
    ZvSdiData raw;
    ZvDataPacket_sdiData(&packet, &raw);
    const bool rawData = ZvDataPacket_containsRawData(&packet) != 0;
    SdiData inc;
    if (rawData) {
      inc.dq = raw.dq;
      inc.dv = raw.dv;
    } else {
      Quaternion inv = sensorRotation;
      inv.setInverseSelf();
      // Conjugation turns the rotation axis into the new frame and keeps the angle; the velocity
      // increment and, further down, the field are turned by the same quaternion so that all three
      // agree.
      inc.dq = sensorRotation.selfMulQuat(Quaternion(raw.dq)).selfMulQuat(inv);
      inc.dv.setRotateVecByQuat(raw.dv, sensorRotation);
    }
    uint32_t status = ZvDataPacket_status(&packet);
    const bool finiteInput = std::isfinite(inc.dq.w) && std::isfinite(inc.dq.x) && std::isfinite(inc.dq.y) &&
                             std::isfinite(inc.dq.z) && finite3(inc.dv);
    // A step is due when the window is full or a field sample arrives; a field inside a
    // window steps early on the partial sum of `summed` increments.
    bool due = false;
    // Holds the full window size unless the window is still filling, in which case the counter
    // tells how many increments the sum contains.
    int summed = sdiWindow.getDecimationRate();
    if (finiteInput) {
      due = sdiWindow.add(inc);
      if (!due) summed = sdiWindow.getDecimationCounter();
    }
    if (ZvDataPacket_containsCalibratedMagneticField(&packet)) {
      Vector3 m;
      ZvDataPacket_calibratedMagneticField(&packet, &m);
      if (finite3(m)) {
        // Kept for later steps: a window that completes without a new field sample reuses this
        // one.
        lastMag = m;
        due = due || finiteInput;
      }
    }
    // The zero quaternion stands for "no orientation"; multiplied by the alignments it stays zero,
    // so the packet shows it as such.
    Quaternion q(0.0, 0.0, 0.0, 0.0);
    if (!finiteInput) {
      output.orientationValid = false;
    } else if (due) {
      Fusa3iSensorData d;
      d.dq = sdiWindow.dq;
      d.dv = sdiWindow.dv;
      // The filter's sample time is a whole window: a partial sum gives it the window's
      // mean specific force (dv scaled to the full window), so that gravity compensation
      // and free acceleration stay right. The rotation is the one measured.
      const int full = sdiWindow.getDecimationRate();
      // With a window of 4 and a field arriving after 2 increments, dv is doubled.
      if (summed > 0 && summed < full)
        for (int k = 0; k < 3; ++k) d.dv[k] *= static_cast<double>(full) / static_cast<double>(summed);
      // The sums are already copied into d, so the window can start afresh before the filter runs.
      sdiWindow.restart();
      Fusa3iAiding a;
      if (rawData)
        a.mag = lastMag;
      else
        a.mag.setRotateVecByQuat(lastMag, sensorRotation);
      // Three bits, one per axis, for each sensor: a status of 0x0900 has bits 8 and 11 set and
      // gives clipAcc 1 and clipGyr 1.
      d.clipAcc = static_cast<uint16_t>((status >> 8) & 7);
      d.clipGyr = static_cast<uint16_t>((status >> 11) & 7);
      d.clipMag = static_cast<uint16_t>((status >> 14) & 7);
      Fusa3iRealTimeParameters rt;
      rt.noRotationDuration = noRotationDuration;
      rt.repMo = repMo;
      // The request is handed to a single step and then cleared, so that later steps do not repeat
      // it; repMo stays in force.
      noRotationDuration = 0;
      bool ok = true;
      try {
        filter->doOneKalmanStep(d, a, rt, output);
        ok = output.q_ls.isValid(0.0) && finite3(output.a_l);
      } catch (const std::exception& e) {
        failedStep(e.what());
        ok = false;
      }
      if (!ok) {
        if (!m_failing) failedStep("orientation not finite");
        output.orientationValid = false;
      } else {
        m_failing = false;
        if (filter->isInitialized()) q = output.q_ls;
      }
    } else if (filter->isInitialized()) {
      // Between steps the last filter orientation is advanced by the rotation summed so far, so
      // the output follows at packet rate although the filter runs slower.
      filter->getLastOutput(output);
      q = output.q_ls.selfMulQuat(sdiWindow.dq);
    } else {
      output.orientationValid = false;
    }
    if (!filter->isInitialized()) output.orientationValid = false;
    const Quaternion out = doOrientationResets(q, method);
    ZvDataPacket_setOrientationQuaternion(&packet, &out, 0);
    Vector3 freeAcc(0.0, 0.0, 0.0);
    if (filter->isInitialized()) {
      // Free acceleration uses the local rotation stored in the record, not headingAlignment, so a
      // heading reset affects it only once stored. It is read after the resets, which lets a store
      // act on the same packet.
      const Quaternion local =
          normalisedAlignment(record->hasQuatRotLocal() ? record->quatRotLocal() : Quaternion(1, 0, 0, 0),
                              "quatRotLocal");
      freeAcc.setRotateVecByQuat(output.a_l, local);
    }
    ZvDataPacket_setFreeAcceleration(&packet, &freeAcc);
    updateStatus(status);
    ZvDataPacket_setStatus(&packet, status);
  } catch (const std::exception& e) {
    failedStep(e.what());
  } catch (...) {
    failedStep("unknown failure");
  }
}

// The alignment on the left acts on the heading side and the one on the right on the object side
// of q. Resets work on the copy a, and the members take its values afterwards. The record is
// written only when the reset asks for storing.
Quaternion Fusa3iFilterImplementation::doOrientationResets(const Quaternion& q, ZvResetMethod method) {
  filterframe::Alignments a{headingAlignment, objectAlignment};
  // Before initialisation (the zero quaternion) a reset that splits q changes nothing.
  const bool splits = method == ZV_RESET_HEADING || method == ZV_RESET_INCLINATION || method == ZV_RESET_ALIGNMENT;
  if (!splits || q.isValid(1e-6)) {
    if (filterframe::applyOrientationReset(q, method, a) == filterframe::ResetAction::Store) {
      record->setQuatRotLocal(headingAlignment);
      record->setQuatRotSensor(objectAlignment);
    }
    headingAlignment = a.heading;
    objectAlignment = a.object;
  }
  return headingAlignment.selfMulQuat(q).selfMulQuat(objectAlignment);
}

void Fusa3iFilterImplementation::updateStatus(uint32_t& status) const {
  // This bit is only ever set here; a packet arriving with it keeps it.
  if (output.iccOutput.repmo) status |= 0x20;
  status = output.orientationValid ? status | 0x02u : status & ~0x02u;
  // Both bits are cleared first so that old values cannot mix in. The pair then reads 0x18 while
  // zero-rotation samples remain, 0x10 when none remain and the run flag is false, and 0
  // otherwise.
  status &= ~0x18u;
  if (output.zruSamplesToProcess != 0)
    status |= 0x18;
  else if (!output.zruRunStatusFlag)
    status |= 0x10;
}

void Fusa3iFilterImplementation::saveState(SettingsFile& tree) {
  try {
    tree.clear("");
    tree.removeEmptySubTrees();
    // An uninitialised filter writes nothing, as there is no orientation worth resuming.
    if (filter && filter->isInitialized()) filter->getFullState(nullptr)->writeToFile(tree, "");
  } catch (const std::exception& e) {
    JLOG(ERROR, "Fusa3iFilterImplementation::saveState failed: " << e.what());
  }
}

}  // namespace zorvek
