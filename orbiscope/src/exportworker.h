// One export of the open log file: the batch export dialog chooses the exporter and the
// output folder, then the worker's thread writes one file per tracker device through the
// exporter. The worker is at the same time the exporter's data interface: every value
// the exporter writes is read through it, for the current device and packet.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QThread>

#include <map>
#include <memory>
#include <set>

#include "orbiscopeplugininterface.h"
#include "zvtypes/zvdeviceid.h"

class AbstractExporterFactory;
struct ZvDataPacket;
class BatchExportDialog;
class BrioControl;
class Orbiscope;
class QProgressDialog;
struct ExportWorkerPrivate;

// The program's output frame as coordinate-system bits.
namespace globalOutputFrame {
// "globalOutputFrame" of the application settings, read on every call: "NWU" 8, "NED" 4,
// anything else (also absent) 0.
ZvDataIdentifier coordinateSystem();
}  // namespace globalOutputFrame

// Output paths by device, in the total order of the ids.
typedef std::map<ZvDeviceId, QString, ZvDeviceIdTotalOrder> ExportPathMap;
typedef std::map<QString, std::set<ZvDeviceId, ZvDeviceIdTotalOrder>> ExportDuplicateMap;

class ExportWorker : public QThread, public OrbiscopePluginInterface {
  Q_OBJECT

 public:
  ExportWorker(BrioControl& control, Orbiscope& mainWindow);
  ~ExportWorker() override;

  // Opens the batch export dialog (or tells that no exporter is there); the thread
  // starts when the dialog is accepted.
  void start();

  // OrbiscopePluginInterface
  ZvDataIdentifier coordinateSystem() const override;
  QString coordinateSystemString() const override;
  QDateTime utcDateTime() const override;
  ZvTimeInfo utc() const override;
  uint16_t packetCounter() const override;
  uint32_t sampleTimeFine() const override;
  bool containsSampleTimeFine() const override;
  uint64_t sampleTime64() const override;
  double temperature() const override;
  uint16_t scrTemperature() const override;
  QList<uint16_t> scrGyroTemperature() const override;
  ZvVector acceleration() const override;
  ZvVector freeAcceleration() const override;
  ZvVector accelerationHR() const override;
  ZvVector scrAcceleration() const override;
  ZvVector velocityIncrement() const override;
  ZvVector angularVelocity() const override;
  ZvVector rateOfTurnHR() const override;
  ZvVector scrGyroscopeData() const override;
  ZvQuaternion orientationIncrement() const override;
  ZvVector magneticField() const override;
  ZvVector scrMagneticField() const override;
  ZvQuaternion orientationQuaternion(ZvDataIdentifier id) const override;
  ZvEuler orientationEuler(ZvDataIdentifier id) const override;
  ZvMatrix orientationMatrix(ZvDataIdentifier id) const override;
  double analogIn1() const override;
  double analogIn2() const override;
  ZvVector latitudeLongitude() const override;
  double altitude() const override;
  bool containsAltitude() const override;
  ZvVector velocity(ZvDataIdentifier id) const override;
  int32_t status() const override;
  double pressure() const override;
  int pressureAge() const override;
  double updateRate() const override;
  double updateRate(ZvDataIdentifier id) const override;
  double rssi() const override;
  uint16_t clipFlags() const override;
  ZvRawGnssPvtData rawGnssPvtData() const override;
  ZvRawGnssSatInfo rawGnssSatInfo() const override;
  ZvTriggerIndicationData triggerIndicationData(ZvDataIdentifier id) const override;
  QVariant metaData(const QString& key) const override;
  void onOpenFileFailed(QIODevice::OpenMode mode, const QString& fileName) override;

  // The time record as a UTC date-time; invalid when the record is marked not valid.
  static QDateTime ZvTimeInfoToQDateTime(const ZvTimeInfo& time);
  QString scenario() const { return QString(); }

  // The current device and packet the answers are about.
  void setCurrentDeviceId(const ZvDeviceId& id);
  ZvDeviceId currentDeviceId() const;
  // Copies the packet and sets the counter: the packet's own, else the last one plus 1.
  void setCurrentPacket(const ZvDataPacket& packet);
  void setCurrentPacket(ZvDataPacket&& packet);

  // The path with the text inserted before the complete suffix of its file name.
  static QString extendFilename(const QString& path, const QString& text);
  // Groups the ids by path; true when a path is shared.
  static bool findDuplicateFileNames(const ExportPathMap& paths, ExportDuplicateMap& duplicates);
  // Makes the paths unique: "_<id>" for all when any collide, then "_1", "_2" per group.
  static void verifyFilenames(ExportPathMap& paths);

  BrioControl& getControl() const;
  void setExporterFactory(AbstractExporterFactory* factory);
  AbstractExporterFactory* exporterFactory() const;

  // The dialog while it is open, the progress window while the run goes on.
  BatchExportDialog* dialog() const;
  QProgressDialog* progressDialog() const;
  ExportPathMap outputPaths() const;
  bool isAborted() const;

 signals:
  void aborted();
  void progressChanged(int percent);
  void progressTextChanged(const QString& text);
  void failed(const QString& deviceId);

 public slots:
  void abort();
  void dialogDone();
  void updateDialog();

 protected:
  void run() override;

 private:
  void exportDevice(const ZvDeviceId& id);
  // Fills the vector from an accessor of the current packet; empty without the item.
  template <typename Get>
  ZvVector packetVector(Get get) const;
  // n of the packet's strapdown-integration range, or 0 when it is not usable.
  int sdiFrameCount() const;
  // The counter rule for the packet just made current.
  void countCurrentPacket();

  std::unique_ptr<ExportWorkerPrivate> d;
  QPointer<BatchExportDialog> m_dialog;
};
