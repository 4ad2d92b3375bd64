// The core filter pipeline: per sample the strapdown integration and the user fuser,
// per completed window the Kalman filter and the in-run compass calibration.
#pragma once

#include <cstdint>
#include <memory>

#include "clipflags.h"
#include "coreinternaldata.h"
#include "corekalmanfilter.h"
#include "corerecords.h"
#include "coresmartsdi.h"
#include "fusauserparams.h"
#include "inruncompasscalibration.h"
#include "pipelineparams.h"
#include "sdi.h"
#include "zorvekparams.h"
#include "zvtypes/zvdatapacket.h"

namespace zorvek {
namespace fusacore {

class FusaCorePipelineLocker {
 public:
  virtual ~FusaCorePipelineLocker();
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

class NoFusaCorePipelineLocker : public FusaCorePipelineLocker {
 public:
  void lock() override {}
  void unlock() override {}
};

extern NoFusaCorePipelineLocker g_noFusaCorePipelineLocker;

// The timer of a requested no-rotation estimation.
class FusaCoreNoRotationState {
 public:
  void tick(double dt, uint16_t duration);
  void handleFeedback(uint32_t count) { this->count = count; }
  void getStatus(NoRotationStatus& status) const;
  void reset() { *this = FusaCoreNoRotationState(); }

  bool active = false;
  bool failed = false;
  double elapsed = 0.0;
  uint16_t duration = 0;
  uint32_t countAtStart = 0;
  uint32_t count = 0;
};

// The items a sample writes into its packet, for one ZvDataPacket_setItems: a caller's
// items first, then the pipeline's outputs and the status word.
struct FusaCorePacketItems {
  void add(ZvDataIdentifier id, const ZvReal* values, int count);
  void addBytes(ZvDataIdentifier id, const uint8_t* data, ZvSize size);
  // Into p: the bytes of writing the items one by one with their kind's setter (an
  // orientation quaternion replaces a rotation matrix or Euler angles as well).
  void writeTo(ZvDataPacket& p) const;

  enum { kCapacity = 8 };
  ZvDataPacketItem items[kCapacity];
  ZvReal values[kCapacity][4];
  uint8_t bytes[4];
  int count = 0;
};

// Builds the per-sample output from the live window and the latest Kalman feedback.
class FusaCoreUserFuser {
 public:
  struct State {
    State();
    void reset() { *this = State(); }
    Vector3 dv;
    double tPrevious;
    double validityTimer;
    Quaternion qWindow;
  };
  struct Params {
    // Throws the settings' conversion exception for a missing key.
    void load(const PipelineParams& p);
    const Vector3* gravity = nullptr;
    double validityCounter = 0.0;
    bool doStableHorizon = false;
  };

  explicit FusaCoreUserFuser(const PipelineParams& p) { params.load(p); }
  void initialize() { state.reset(); }
  void coldStart(const PipelineParams& p) {
    params.load(p);
    state.reset();
  }
  void singleStep(FusaCoreOutput& out, const SmartSdiOutput* sdiOut, const KalmanFeedback* feedback);

  State state;
  Params params;
};

class FusaCorePipeline : public ZvFilter {
 public:
  FusaCorePipeline(const FusaUserParams& user, const SettingsFile& hwTree, const std::string& hwType,
                   const SettingsFile& base, const SettingsFile& additional, const SettingsFile& heading);
  ~FusaCorePipeline() override;

  bool isInitialized() const override { return kalmanFusion()->isInitialized(); }
  void getVersion(int& major, int& minor, int& revision) const override;
  // 1 for a processed sample; 0 for a packet without both increments or with a
  // non-finite one, which is copied untouched.
  int step(const ZvDataPacket& in, ZvDataPacket& out) override;
  // step's work on in with the increments raw (read from it by the caller) without
  // writing; false for a sample step passes untouched.
  bool process(const ZvDataPacket& in, const ZvSdiData& raw);
  // The items step writes after process: orientation q, free acceleration a, the
  // corrected field (all three when the sample is valid) and the status word.
  void addOutputItems(FusaCorePacketItems& items, const ZvQuaternion& q, const ZvReal* a) const;
  char type() const override { return 'C'; }
  char filterType() const { return 'C'; }

  virtual FusaCoreSmartSdi* smartSdi() const { return m_smartSdi.get(); }
  virtual FusaCoreUserFuser* userFuser() const { return m_userFuser.get(); }
  virtual FusaCoreKalmanFilter* kalmanFusion() const { return m_kalmanFusion.get(); }
  virtual InrunCompassCalibration* icc() const { return m_icc.get(); }

  bool realTimeStep(FusaCoreOutput& output, const SdiData& sdi, const Vector3& mag, bool hasMag, bool statusFlag,
                    bool magCalibrationUpdated, const ClipFlags& clip);
  bool backgroundStep(bool single);
  bool backgroundStepIdle() const;
  void singleStep(FusaCoreOutput& output, const SdiData& sdi, const Vector3& mag, bool hasMag, bool statusFlag,
                  bool magCalibrationUpdated, const ClipFlags& clip);
  // The per-sample work with the Kalman filter advanced by one stage per sample on the
  // live window (no hand-over); returns true when that stage finished a window.
  bool nextStep(FusaCoreOutput& output, const SdiData& sdi, const Vector3& mag, bool hasMag, bool statusFlag,
                bool magCalibrationUpdated, const ClipFlags& clip);
  void restart(const FusaUserParams& user, const SettingsFile& hwTree, const std::string& hwType,
               const SettingsFile& base, const SettingsFile& additional, const SettingsFile& heading);
  void setNoRotationDuration(uint16_t duration);
  void setIccOverride(bool on) { iccOverride = on; }
  void setInitialIccDdt(double ddt) { initialIccDdt = ddt; }

  PipelineParams params;
  PipelineState state;
  FusaCoreOutput output;
  uint64_t lastSampleTime = 0;
  FusaCorePipelineLocker* locker = &g_noFusaCorePipelineLocker;
  bool handOverPending = false;
  CoreInternalData handOverInput;
  SmartSdiOutput handOverWindow;
  FusaCoreNoRotationState noRotationState;
  KalmanFeedback handOverFeedback;
  bool iccInitialized = false;
  bool iccOverride = false;
  double initialIccDdt = 0.0;

 private:
  // Copies the compass calibration output into out.iccOutput when it changed since the
  // last copy into that record (member by member: the records keep their registrations).
  void copyIccOutput(FusaCoreOutput& out);
  // The compass calibration's part in a finished window: initialised on the first window
  // it takes part in, stepped on the later ones; true when it stepped.
  // The sample's results into out, and the no-rotation status.
  void publishSample(FusaCoreOutput& out);
  bool compassCalibrationStep(const CoreInternalData& input, const SmartSdiOutput& window);

  std::unique_ptr<FusaCoreSmartSdi> m_smartSdi;
  std::unique_ptr<FusaCoreUserFuser> m_userFuser;
  std::unique_ptr<FusaCoreKalmanFilter> m_kalmanFusion;
  std::unique_ptr<InrunCompassCalibration> m_icc;
  InrunCompassCalibrationOutput m_iccRecord;  // the record each calibration step fills
  uint64_t m_iccSerial = 0;
  const FusaCoreOutput* m_iccCopiedTo = nullptr;
  uint64_t m_iccCopiedSerial = 0;
  bool m_dtReported = false;
  // Of the last processed sample.
  bool m_hasMag = false;
  uint32_t m_status = 0;
};

}  // namespace fusacore
}  // namespace zorvek
