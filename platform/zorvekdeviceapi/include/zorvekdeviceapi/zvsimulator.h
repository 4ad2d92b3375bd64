// Simulated devices behind "sim:<n>" ports.
//
// The simulator is on when the environment variable ZORVEK_SIM is set ("default": the
// built-in world; otherwise the path of a world file) or after ZvSimulator_configure.
// Simulated devices speak the frames of real ones over an in-process transport. All
// randomness comes from the world's seed, so a run is reproducible; in manual clock
// mode the devices sample only when ZvSimulator_advance moves the clock, so the same
// seed gives identical packets.
#pragma once

#include <cstdint>

#include "zorvekdeviceapi/zvdeviceapi.h"

// Orientation trajectories.
typedef int32_t ZvSimMotion;
enum : ZvSimMotion {
  ZV_SIM_MOTION_STILL = 0,
  ZV_SIM_MOTION_TUMBLING = 1,  // slow tumbling that covers the sphere
  ZV_SIM_MOTION_TURNING = 2,   // turning about the vertical
  // Each sensor axis up, then down (x, y, z), dwellSeconds at each position, turned
  // between them at turnRate about a fixed axis; the six positions repeat.
  ZV_SIM_MOTION_SIX_POSITION = 3
};

// The most rates one kind's list of a simulated device holds.
enum : int32_t { ZV_SIM_MAX_RATES = 400 };

struct ZvSimDeviceConfig {
  char port[32];  // "sim:<n>", or "pty" for a device behind a new pseudo-terminal
                  // (its port is then the terminal's "/dev/pts/<n>")
  ZvDeviceId id;            // number and product code ("...-A<d>G<d>")
  uint16_t hardwareVersion;  // major in the high byte
  int32_t firmware[3];
  int32_t maximumRate;       // Hz of the sampling clock (400)
  int32_t onboardOrientation;  // nonzero: the device outputs orientation
  int32_t gnss;                // nonzero: satellite receiver on a circular track
  ZvSimMotion motion;
  double turnRate;  // rad/s of the trajectory
  // Sensor model: m = D^-1 (u - o) + noise, u = R^T(q) h, |h| = 1.
  double softIron[9];  // D, row-major
  double hardIron[3];  // o
  double dipDeg;       // magnetic dip
  double gravity;      // m/s2
  double accBias[3], gyrBias[3];
  double accNoise, gyrNoise, magNoise, oriNoise;  // standard deviations
  // A wireless master's units (bus ids 1, 2, ... in this order); they connect about
  // 200 ms after the radio is switched on. dropRate: share of unit packets lost on the
  // radio (kept by the master).
  int32_t unitCount;
  ZvDeviceId units[4];
  double dropRate;
  // Initial output configuration (at most 16 entries; frequency 0xFFFF: maximum rate).
  int32_t outputCount;
  ZvOutputConfiguration output[16];
  // The speed the device's line runs at (0: 115200); bytes sent at another speed are
  // lost both ways. A bricked device answers nothing but "go to configuration", with
  // its wake-up, until it is told to restore its communication settings (then 115200).
  ZvBaudRate lineBaud;
  int32_t bricked;
  // Increment errors: dq = exact ⊗ exp(½(gyrBias·Δt + n)), n ~ N(0, ndGyr²Δt) per axis
  // (ndGyr in deg/s/√Hz); dv = exact + accBias·Δt + N(0, ndAcc²Δt) (m/s²/√Hz). 0: none.
  double ndGyr[3], ndAcc[3];
  // The field h = (sin D cos I, cos D cos I, -sin I), D the declination in degrees east.
  double declinationDeg;
  // Attitude and still phases: q(t) = orientation0 ⊗ m(τ(t)), the trajectory's time τ
  // advancing only during the first stillCycle[0] s of every stillCycle[0] +
  // stillCycle[1] s (no still phases unless both are positive). A zero or non-finite
  // orientation0 is the identity; any other is normalised.
  ZvQuaternion orientation0;
  double stillCycle[2];
  // An eastward displacement A sin(2πt/P) on any motion (A = shakeAmplitude m,
  // P = shakePeriod s; none unless both are positive).
  double shakeAmplitude, shakePeriod;
  // A field disturbance: d (ENU) added to h from start for duration s
  // (start, duration, d east, d north, d up; none unless duration is positive).
  double magDisturbance[5];
  // Learning sensor errors. gyrBiasStep: from time gyrBiasStep[0] s on (none unless it
  // is positive) the increments' gyroscope bias is gyrBiasStep[1..3] rad/s instead of
  // gyrBias. accGain: the accelerometer and velocity increments read gain·true + bias
  // per axis (0: 1). dwellSeconds: the time at each position of the six-position motion.
  double gyrBiasStep[4];
  double accGain[3];
  double dwellSeconds;
  // The specification record served: version 3 to 6 (0: 6 for a product-code id, else
  // 5) with 4 or 5 pages of 264 bytes (0: 5).
  int32_t spexVersion, spexPages;
  // Rate lists replacing the computed ones: data kind rateKinds[i] (an identifier with
  // its low 4 bits 0) answers the rateCounts[i] rates of rateLists[i], in this order;
  // none: unsupported. A list holding 0 makes frequency 0 (string period 0 for the
  // string kinds 0x2000 and 0x4020) acceptable: the device then sends at its maximum.
  int32_t rateListCount;
  uint16_t rateKinds[8];
  int32_t rateCounts[8];
  uint16_t rateLists[8][ZV_SIM_MAX_RATES];
  // Synchronisation: when syncListed is nonzero, the syncCount (function, line, parameter
  // mask) triples replace the built-in supported list (mask bits: 0 polarity, 1 pulse
  // width, 2 offset, 3 skip first, 4 skip factor, 5 clock period, 6 trigger once).
  // syncResolutionUs: the time resolution answered for the device's id (0: 100).
  int32_t syncListed, syncCount;
  int32_t syncSupported[24][3];
  uint32_t syncResolutionUs;
  // The magnetometer calibration of the device's record (rMag row-major, offsetMag),
  // through which it sends its field: R·m + c. Identity and zero unless recordCalibration
  // is nonzero; identity and zero as well while factory values are on (mapping result
  // message 222 with the single byte 0). A 49-byte mapping result writes D and o into the
  // record, an accepted record block takes the record's values again.
  int32_t recordCalibration;
  double recordRMag[9];
  double recordOffsetMag[3];
  // Each unit's own sensor distortion (D row-major, o) where unitIron[i] is nonzero;
  // otherwise a unit has the master's.
  int32_t unitIron[4];
  double unitSoftIron[4][9];
  double unitHardIron[4][3];
  // A message id that the device (and its units) answers with the refusal error; 0: none.
  // The first refuseAfter requests with that id (on each of them) are answered as usual.
  int32_t refuseMessage;
  int32_t refuseAfter;
  // A wireless master whose radio is on this channel (11 to 25) from power-on, as one that
  // kept it: its units connect as after switching the radio on. 0: off until switched on.
  int32_t radioChannel;
  // Onboard filter profiles: where slotsListed (catalogueListed) is nonzero, the slotCount
  // slots (the catalogueCount profiles a slot may be replaced by, besides the slots' own)
  // replace the built-in ones.
  int32_t slotsListed, slotCount;
  ZvFilterProfile profileSlots[8];
  int32_t catalogueListed, catalogueCount;
  ZvFilterProfile catalogue[16];
  // Text the firmware reply carries after its five numbers (ZvVersion::extra); empty:
  // none.
  char firmwareExtra[32];
  // A receiver's fixes: the standard deviations of the noise on each position axis
  // (gnssPosNoise, m) and velocity axis (gnssVelNoise, m/s), also reported as the fix's
  // horizontal and vertical (speed) accuracy; 0: exact fixes with zero accuracies.
  double gnssPosNoise, gnssVelNoise;
  // A satellite outage (start, duration s; none unless duration is positive): fixes of
  // type 0 without position, the status word's fix bit 0x4 clear.
  double gnssOutage[2];
  // The string output mode at power-on and after a reset (type word, period, skip
  // factor; type 0: binary output). Reported as it stands, bits the device does not
  // support included; its writes are still checked.
  uint16_t stringMode[3];
};

// The most devices a world holds.
enum : int32_t { ZV_SIM_MAX_DEVICES = 16 };

struct ZvSimWorld {
  uint64_t seed;
  int32_t deviceCount;
  ZvSimDeviceConfig devices[ZV_SIM_MAX_DEVICES];
};

// Truth of one sample of a measuring simulated device.
struct ZvSimTruth {
  double timeSeconds;       // since the device was switched on
  ZvQuaternion orientation;  // sensor to ENU
  double rateOfTurn[3];     // rad/s, sensor frame, without bias and noise
  double specificForce[3];  // m/s2, sensor frame, without bias and noise
  double earthField[3];     // u, sensor frame
  double magneticField[3];  // m without noise
  double latLonAlt[3];      // degrees, degrees, m
  double velocity[3];       // ENU, m/s
  double freeAcceleration[3];  // ENU, m/s2 (acceleration without gravity)
  double gyroscopeBias[3];     // rad/s, the increments' bias at this time
};

typedef int32_t ZvSimClockMode;
enum : ZvSimClockMode { ZV_SIM_CLOCK_REAL = 0, ZV_SIM_CLOCK_MANUAL = 1 };

// Faults for tests.
typedef int32_t ZvSimFaultKind;
enum : ZvSimFaultKind {
  ZV_SIM_FAULT_NONE = 0,
  ZV_SIM_FAULT_DROP_FRAME = 1,     // the nth frame sent from now on is not sent
  ZV_SIM_FAULT_CORRUPT_FRAME = 2,  // the nth frame sent from now on has a bad checksum
  ZV_SIM_FAULT_DELAY_REPLIES = 3,  // replies come value ms late
  ZV_SIM_FAULT_REFUSE_SETTING = 4, // requests with message id value are answered by 0x42
  ZV_SIM_FAULT_PULL_PORT = 5,      // the link breaks
  // The unit in slot n of a wireless master loses its sample of packet counter value
  // on the radio; the master keeps it for flushing, as with dropRate.
  ZV_SIM_FAULT_LOSE_UNIT_SAMPLE = 6,
  // Each frame the host writes to the port returns only after value ms, as over a
  // stalled line; value 0 ends it.
  ZV_SIM_FAULT_SLOW_WRITES = 7,
  ZV_SIM_FAULT_REFUSE_NTH = 8,      // the nth request with message id value from now on is
                                    // answered by 0x42, once
  ZV_SIM_FAULT_TRUNCATE_REPLY = 9,  // replies to message id value keep their first n data bytes
  // Recording on the host side of the device's port (a master's log file):
  ZV_SIM_FAULT_REFUSE_RECORDING_START = 10,  // the next n ZvDevice_startRecording calls fail
  ZV_SIM_FAULT_STALL_FLUSH = 11,  // after ZvDevice_stopRecording the device stays flushing
                                  // (state 5) until its log file is closed or the flush aborted
  // A master's next flush resends only the first n packets its radio lost (announcing
  // them all): the host's flush stalls part-way.
  ZV_SIM_FAULT_HOLD_FLUSH = 12,
  // The next accepted write with message id value is stored altered and so echoed: an
  // output configuration (0xC0) or CAN output (0xE6) loses its last entry, a string
  // output mode (0x8E) its lowest type bit.
  ZV_SIM_FAULT_ALTER_SETTING = 13
};

struct ZvSimFault {
  ZvSimFaultKind kind;
  int32_t n;      // 1 = the next frame
  int32_t value;
};

// The built-in world.
ZVAPI_EXPORT void ZvSimulator_defaultWorld(ZvSimWorld* world);
// The world that ZORVEK_SIM would name: "default" or the path of a world file.
ZVAPI_EXPORT ZvResultValue ZvSimulator_loadWorld(const char* nameOrPath, ZvSimWorld* world);
// Replaces the world (closing every simulated link); null reads ZORVEK_SIM again.
// 0 when the world could not be set up.
ZVAPI_EXPORT ZvResultValue ZvSimulator_configure(const ZvSimWorld* world);
// Back to the state of a fresh process: no world unless ZORVEK_SIM names one, real clock.
ZVAPI_EXPORT void ZvSimulator_reset();
ZVAPI_EXPORT int ZvSimulator_isEnabled();
ZVAPI_EXPORT void ZvSimulator_setClockMode(ZvSimClockMode mode);
// Manual clock mode: moves the clock on and lets every measuring device send the
// samples that fall due, before returning.
ZVAPI_EXPORT void ZvSimulator_advance(int64_t milliseconds);
// The port names of the world ("sim:0", ..., "/dev/pts/<n>"), in world order.
ZVAPI_EXPORT void ZvSimulator_portNames(ZvStringArray* out);
// Truth of the sample with the given sample counter of the current (or last) measurement.
// "<station port>/<slot>" gives the truth of the station's unit in that slot (each unit
// moves on its own); the port alone gives the station's.
ZVAPI_EXPORT int ZvSimulator_truth(const char* port, int64_t sampleCounter, ZvSimTruth* out);
ZVAPI_EXPORT int ZvSimulator_injectFault(const char* port, const ZvSimFault* fault);
// While nonzero, port enumeration and scans list only the world's ports, not the
// machine's own serial ports (for tests).
ZVAPI_EXPORT void ZvSimulator_setSystemPortsHidden(int hidden);
// What a device of this configuration and device seed measures when it samples at
// rate Hz from the moment it is switched on: for samples k = 0 ... count - 1 (time
// k / rate s), the calibrated field (3 values per row, noise included) and the
// orientation quaternion from sensor to ENU (orientation noise included). Either
// output may be null. 0 for a missing configuration, a rate or count below 1.
ZVAPI_EXPORT int ZvSimulator_sensorSamples(const ZvSimDeviceConfig* config, uint64_t seed, int32_t rate,
                                           int32_t count, double* field, ZvQuaternion* orientation);
// The seed of the world's device at an index, as the simulator gives it to the device.
ZVAPI_EXPORT uint64_t ZvSimulator_deviceSeed(const ZvSimWorld* world, int32_t index);
// Number of frames the device on the port has answered or sent (for tests).
ZVAPI_EXPORT int64_t ZvSimulator_framesSent(const char* port);
// Holds log-file loads (for tests): a load that has read at least `packets` packets
// waits before its next record until the hold is lifted (-1) or the load is aborted
// or ends with its device. Lifted by ZvSimulator_reset.
ZVAPI_EXPORT void ZvSimulator_holdLogFileLoads(int64_t packets);
// Loads waiting at the hold now.
ZVAPI_EXPORT int ZvSimulator_heldLogFileLoads();
// Holds log-file loads at a point (for tests). Mode 1: a load waits after its first
// progress report; mode 2: after it has read the file, before its final report, so that
// ZvDevice_abortLoadLogFile answers 0. Mode 0, an abort or the device's end releases
// a held load. Waiting loads are counted by ZvSimulator_heldLogFileLoads. Lifted by
// ZvSimulator_reset.
ZVAPI_EXPORT void ZvSimulator_holdFileLoads(int mode);
// The call log, oldest first (for tests): one line per exported ZvControl_, ZvDevice_,
// ZvScanner_ and brio call made from outside the interface, "name subject arguments"
// (device ids as text, ports by name, numbers in decimal, other records as "*"), and
// one line "<port> received 0x<id>" per message a simulated device received and
// answered (" bus <n>" added for a unit's; " data" and the first three data bytes in hex
// added for the record messages 0x90 and 0x96). Kept while a simulated world is installed; the newest 200,000 lines.
ZVAPI_EXPORT void ZvSimulator_callLog(ZvStringArray* out);
ZVAPI_EXPORT void ZvSimulator_clearCallLog();
