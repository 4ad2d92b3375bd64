// The processing of one device's log file on a pool thread: the device programming
// interface reprocesses the file with a host filter profile chosen for mapping, the
// task collects field samples and orientations, turns the orientations into vertical
// vectors, runs the estimator and stores the outcome in the device's record.
#pragma once

#include "zorvek_matrix.h"
#include "zorvek_mutex.h"
#include "zorvek_threadpool.h"
#include "zorvek_threads.h"
#include "zorvekdeviceapi/zvcallback.h"

class EmberOrv;
class OrvInfo;
class ZvOrv;

class ProcessTask : public ZvCallback, public zorvek::ThreadPoolTask {
 public:
  ProcessTask(ZvOrv* session, OrvInfo* info);
  ~ProcessTask() override;
  // Always true; reports onOrvDone (after onOrvError when the file gives too little).
  bool exec() override;
  // The end of the reprocessing (current equal to total) releases the wait.
  void onProgressUpdated(ZvDevice* device, int current, int total, const ZvString* identifier) override;

  // True with at least 6 samples and as many vertical vectors as field samples.
  bool loadLogFile(zorvek::Matrix& field, zorvek::Matrix& vertical);
  // The device of the file whose packets are read (null: none) and its host profile.
  void setupDevice(ZvDevice* fileDevice, ZvDevice*& chosen);
  // The magnetometer delay of a KTa-6x0 as a fraction of a sample interval.
  void setupMagDelay(ZvDevice* device, bool& apply, double& delay);
  // The third row of each orientation's rotation matrix.
  void convertQlsToYz(zorvek::Matrix orientations, zorvek::Matrix& vertical) const;
  // The collection step of loadLogFile: the usable samples of the chosen device (copies,
  // checks, the magnetometer delay's slerp, verticals); loadLogFile holds the mutex.
  void readSamples(ZvDevice* device, zorvek::Matrix& field, zorvek::Matrix& vertical);

 private:
  void report(bool valid, int grade);

  zorvek::Mutex m_mutex;
  zorvek::WaitCondition m_condition;
  bool m_completed;
  ZvOrv* m_session;
  OrvInfo* m_info;
  EmberOrv* m_estimator;
};
