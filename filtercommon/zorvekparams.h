// Parameter bases of the filters: objects that read and write themselves in a
// settings tree under a key prefix, the filter interfaces, the filter type and
// version record and small aiding records.
//
// The full name of a setting is the prefix followed directly by the key; a prefix
// that names a section ends with a point. Required keys are read through
// readSetting, which throws ZvException 262 with the full dotted name when absent.
#pragma once

#include <string>

#include "zorvek_lists.h"
#include "zorvek_variant.h"
#include "zorvek_vector.h"
#include "zvtypes/zvdatapacket.h"

namespace zorvek {
class SettingsFile;
}

class ZorvekParams {
 public:
  virtual ~ZorvekParams();
  virtual void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) = 0;
  virtual void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const = 0;
  // Writes the object into a binary scenario page; nothing here.
  virtual void writeToDecryptedScenarioPage(void* page);

  // prefix + key; absent: ZvException(code, full dotted name) reading
  // "<code>: <code text>. <name>".
  static zorvek::Variant readSetting(const zorvek::SettingsFile& tree, const std::string& prefix,
                                     const std::string& key);
  void writeSetting(zorvek::SettingsFile& tree, const std::string& prefix, const std::string& key,
                    const zorvek::Variant& value) const;
  // readFromFile with a ZvException turned into false.
  bool readFromFileNoThrow(const zorvek::SettingsFile& tree, const std::string& prefix);
  // Imports a .zva or binary settings file and reads it with an empty prefix.
  bool readFromFile(const std::string& path);
};

class FusaFilterSteps {
 public:
  virtual ~FusaFilterSteps();
  // A new copy owned by the caller; null here.
  virtual FusaFilterSteps* duplicate() const;
  // Switches on the named steps; false for an unknown name.
  virtual bool enableSteps(const zorvek::LabelList& steps) = 0;
  virtual void enabledSteps(zorvek::LabelList& steps) const = 0;
  virtual void availableSteps(zorvek::LabelList& steps) const = 0;
};

class FusaParams : public ZorvekParams {
 public:
  explicit FusaParams(FusaFilterSteps* steps = nullptr);
  FusaParams(const FusaParams& other);
  FusaParams& operator=(const FusaParams&) = delete;
  ~FusaParams() override;
  virtual FusaFilterSteps* filterSteps() const;
  // Takes ownership; the set already owned is deleted (passing it again keeps it).
  void setFilterSteps(FusaFilterSteps* steps);

 protected:
  FusaFilterSteps* m_filterSteps;
};

class FusaState : public ZorvekParams {
 public:
  virtual bool isValid() const;
};

class FusaSensorData : public ZorvekParams {};
class FusaAiding : public ZorvekParams {};

class FusaTime : public ZorvekParams {
 public:
  FusaTime() : T_int(0.0) {}
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const override;
  FusaTime& operator=(const FusaTime& other) {
    T_int = other.T_int;
    return *this;
  }
  using ZorvekParams::readFromFile;
  double T_int;
};

class FusaInertialData : public ZorvekParams {
 public:
  FusaInertialData();
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const override;
  FusaInertialData& operator=(const FusaInertialData& other);
  using ZorvekParams::readFromFile;
  zorvek::Vector3 acc;
  zorvek::Vector3 gyr;
};

class FusaGpsPrintData : public ZorvekParams {
 public:
  FusaGpsPrintData();
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const override;
  FusaGpsPrintData& operator=(const FusaGpsPrintData& other);
  using ZorvekParams::readFromFile;
  // Position, velocity, accuracies and gpsAge; not the pressure part.
  void copyGpsPartFrom(const FusaGpsPrintData& other);
  void copyBaroPartFrom(const FusaGpsPrintData& other);
  // (north, -east, -down) into the first three elements of v.
  void getVelNorthWestUp(zorvek::Vector& v) const;
  // Zeros; both ages 255.
  void clear();

  zorvek::Vector3 posLatLongAlt;
  zorvek::Vector3 velNorthEastDown;
  double hAcc;
  double vAcc;
  double sAcc;
  double pressure;
  unsigned char gpsAge;
  unsigned char pressureAge;
};

// Filter type letter and version bytes, keys "gp.filter" and "gp.filterVersion".
class FilterTypeVersion : public ZorvekParams {
 public:
  FilterTypeVersion() : filterType(0), versionMajor(0), versionMinor(0), versionRevision(0) {}
  void readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
  // "FUSA700" and the like for a type letter, "unknown" for any other; 0 for an
  // unknown name (compared without letter case).
  static const char* filterName(char type);
  static char filterTypeOfName(const std::string& name);

  char filterType;
  unsigned char versionMajor;
  unsigned char versionMinor;
  unsigned char versionRevision;
};

// "%d.%d.%d" into three bytes (low 8 bits each, 0 for numbers not read); false when
// no number was read.
bool stringToVersion(const char* text, unsigned char& major, unsigned char& minor,
                     unsigned char& revision);

// sqrt(a² + b²) of two independent standard deviations.
double sumStandardDeviations(const double& a, const double& b);

class FusaRealTimeParameters {
 public:
  virtual ~FusaRealTimeParameters();
};
class FusaFilterInput {
 public:
  virtual ~FusaFilterInput();
};
class FusaFilterOutput {
 public:
  virtual ~FusaFilterOutput();
};

class ZvFilter {
 public:
  virtual ~ZvFilter();
  virtual bool isInitialized() const = 0;
  virtual void getVersion(int& major, int& minor, int& revision) const = 0;
  virtual int step(const ZvDataPacket& input, ZvDataPacket& output) = 0;
  virtual char type() const = 0;
  void getVersion(int& major, int& minor) const;
};

class ZvFusaFilter : public ZvFilter {
 public:
  // Returns 0: the Kalman filters run through doOneKalmanStep.
  int step(const ZvDataPacket& input, ZvDataPacket& output) override;
  // The filters define what these return; here they only fix the slots.
  virtual void doOneKalmanStep(const FusaSensorData& sensor, const FusaAiding& aiding,
                               const FusaRealTimeParameters& realTime, FusaFilterOutput& output,
                               const FusaTime* time) = 0;
  virtual void restart(FusaParams* params) = 0;
  // Null target: the filter's own state; otherwise the state copied into target.
  virtual FusaState* getFullState(FusaState* target) const = 0;
  virtual bool setFullState(const FusaState* state) = 0;
  virtual FusaParams* getFilterParameters() = 0;
  virtual std::string svnRevision() const = 0;
  // The filter's own state under the prefix (an empty prefix writes at the root).
  virtual void writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const;
};
