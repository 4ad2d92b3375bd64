/*
 * Exports the devices one after another on a background thread, while the exporter pulls values of
 * the current packet from the worker. start opens the dialog and dialogDone launches the thread;
 * run creates one exporter, and exportDevice makes a packet current before each exportFrame. The
 * data methods depend on the shared current device id, packet and counter, so these must be set
 * first. A cancel, a failed open and a write error raise the same abort flag, which also ends the
 * run for the remaining devices. A worker serves one export: the end of its progress window
 * deletes it.
 */
#include "exportworker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "abstractexporter.h"
#include "abstractexporterfactory.h"
#include "batchexportdialog.h"
#include "briocontrol.h"
#include "briodevice.h"
#include "briodevicerequester.h"
#include "filenamepatternreplacer.h"
#include "orbiscope.h"
#include "pluginmanager.h"
#include "settingssynchronizer.h"
#include "userprompt.h"
#include "zvqstring.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvversion.h"

// State shared by the dialog phase and the run. The output paths and the factory are set before
// the thread starts and are then read by it; the abort flag is atomic because the user's cancel
// sets it while the run is polling it.
struct ExportWorkerPrivate {
  ExportWorkerPrivate(BrioControl& control, Orbiscope& mainWindow) : control(control), mainWindow(mainWindow) {
    std::memset(static_cast<void*>(&currentDeviceId), 0, sizeof currentDeviceId);
  }
  BrioControl& control;
  Orbiscope& mainWindow;
  ZvDeviceId currentDeviceId;
  ZvDataPacket currentPacket;
  AbstractExporterFactory* exporterFactory = nullptr;
  AbstractExporter* exporter = nullptr;
  uint16_t packetCounter = 0;
  std::atomic<bool> abortFlag{false};
  int32_t packetCount = 0;
  ExportPathMap outputPaths;
  QPointer<QProgressDialog> progress;
  // The output frame, read from the settings once per exported device (a read costs far
  // more than a frame); nothing changes it while the window-modal progress window is open.
  bool frameOfDeviceRead = false;
  ZvDataIdentifier frameOfDevice = 0;
};

namespace {

QString idText(const ZvDeviceId& id) {
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  return zorvekToQString(text);
}

QString versionText(const ZvVersion& v) { return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.revision); }

// Builds a comma-separated list from single bits. Flags of 0x30 on a device that is not Ktan give
// "Orientation Smoother Enabled, KELM Enabled, ICC Disabled". The first two texts appear just when
// their bit is set, the other three state either case.
QString optionFlagsText(const BrioDevice& device) {
  const ZvDeviceOptionFlag flags = device.deviceOptionFlags();
  QString text;
  if (ZvDeviceId_isKtan(&device.deviceId())) {
    if (flags & 0x04) text += QStringLiteral("Beidou Enabled, ");
    if (flags & 0x08) text += QStringLiteral("Gps Disabled, ");
  }
  text += (flags & 0x20) ? QStringLiteral("Orientation Smoother Enabled, ") : QStringLiteral("Orientation Smoother Disabled, ");
  text += (flags & 0x10) ? QStringLiteral("KELM Enabled, ") : QStringLiteral("KELM Disabled, ");
  text += (flags & 0x80) ? QStringLiteral("ICC Enabled, ") : QStringLiteral("ICC Disabled, ");
  if (text.endsWith(QLatin1String(", "))) text.chop(2);
  return text;
}

QString gnssPlatformText(const BrioDevice& device) {
  if (!ZvDeviceId_isKtan(&device.deviceId())) return QString();
  static const char* const names[] = {"Portable",
                                      "",
                                      "Stationary",
                                      "Pedestrian",
                                      "Automotive",
                                      "At sea",
                                      "Airborne with <1g Acceleration",
                                      "Airborne with <2g Acceleration",
                                      "Airborne with <4g Acceleration",
                                      "Wrist worn watch"};
  const ZvGnssPlatform p = device.gnssPlatform();
  // The value is the index into the table, so it is checked against the ten entries first: 4 gives
  // "Automotive", 10 gives an empty text.
  if (p < 0 || p > 9) return QString();
  return QString::fromLatin1(names[p]);
}

// The base name of the log file of the device's master; a device without a valid master
// (the main device of a file) names its own file.
QString inputFileText(BrioControl& control, const BrioDevice& device) {
  if (!device.isValid()) return QString();
  const ZvDeviceId master = device.masterId();
  if (ZvDeviceId_isValid(&master)) {
    BrioDeviceRequester m(control, master);
    if (m.isValid()) return QFileInfo(zorvekToQString(m.device()->logFileName())).baseName();
  }
  return QFileInfo(zorvekToQString(device.logFileName())).baseName();
}

}  // namespace

// A missing setting and an unknown text both fall back to ENU. The settings are opened anew on
// each call, which is why exportDevice keeps the result for the length of a device.
ZvDataIdentifier globalOutputFrame::coordinateSystem() {
  const QString frame = QSettings().value(QStringLiteral("globalOutputFrame"), QStringLiteral("ENU")).toString();
  if (frame == QLatin1String("NWU")) return ZV_CS_NWU;
  if (frame == QLatin1String("NED")) return ZV_CS_NED;
  return ZV_CS_ENU;
}

ExportWorker::ExportWorker(BrioControl& control, Orbiscope& mainWindow)
    : QThread(&mainWindow), d(std::make_unique<ExportWorkerPrivate>(control, mainWindow)) {}

ExportWorker::~ExportWorker() {
  // A deletion that comes before the end of the run waits for it.
  d->abortFlag = true;
  wait();
}

// ---- data interface --------------------------------------------------------------------

ZvDataIdentifier ExportWorker::coordinateSystem() const {
  return d->frameOfDeviceRead ? d->frameOfDevice : globalOutputFrame::coordinateSystem();
}

QString ExportWorker::coordinateSystemString() const {
  switch (coordinateSystem()) {
    case ZV_CS_NED:
      return QStringLiteral("NED");
    case ZV_CS_NWU:
      return QStringLiteral("NWU");
    default:
      return QStringLiteral("ENU");
  }
}

QDateTime ExportWorker::ZvTimeInfoToQDateTime(const ZvTimeInfo& t) {
  if (!t.valid) return QDateTime();
  // QTime takes milliseconds, so the nanoseconds are divided down and the rest is cut off:
  // 250,999,999 becomes 250.
  return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second, int(t.nanoseconds / 1000000)),
                   Qt::UTC);
}

// An absent or short record reads as all zeros, which is not valid.
QDateTime ExportWorker::utcDateTime() const { return ZvTimeInfoToQDateTime(utc()); }

ZvTimeInfo ExportWorker::utc() const {
  ZvTimeInfo t = zeroed<ZvTimeInfo>();
  ZvDataPacket_utcTime(&d->currentPacket, &t);  // zeros when the record is absent or short
  return t;
}

uint16_t ExportWorker::packetCounter() const { return d->packetCounter; }
uint32_t ExportWorker::sampleTimeFine() const { return ZvDataPacket_sampleTimeFine(&d->currentPacket); }
bool ExportWorker::containsSampleTimeFine() const { return ZvDataPacket_containsSampleTimeFine(&d->currentPacket) != 0; }
uint64_t ExportWorker::sampleTime64() const { return ZvDataPacket_sampleTime64(&d->currentPacket); }
double ExportWorker::temperature() const { return ZvDataPacket_temperature(&d->currentPacket); }
uint16_t ExportWorker::scrTemperature() const { return ZvDataPacket_rawTemperature(&d->currentPacket); }

QList<uint16_t> ExportWorker::scrGyroTemperature() const {
  // An empty list tells an exporter that the item is absent, which three zeros could not.
  if (!ZvDataPacket_containsRawGyroscopeTemperatureData(&d->currentPacket)) return {};
  uint16_t t[3] = {0, 0, 0};
  ZvDataPacket_rawGyroscopeTemperatureData(&d->currentPacket, t);
  return {t[0], t[1], t[2]};
}

// Shared path of the plain vector items: the getter fills a vector that starts out empty, so an
// absent item comes back as an empty vector and not as zeros.
template <typename Get>
ZvVector ExportWorker::packetVector(Get get) const {
  ZvVector v = emptyVector();
  get(&d->currentPacket, &v);  // leaves the vector empty without a usable item
  return v;
}

// Tells over how many frames the packet's increments were accumulated; 0 means that they can't be
// turned into a rate. acceleration and angularVelocity divide by this number or scale their time
// step with it.
int ExportWorker::sdiFrameCount() const {
  const ZvDataPacket* p = &d->currentPacket;
  if (!ZvDataPacket_containsSdiData(p)) return 0;
  ZvRange range;
  range.first = 0;
  range.last = -1;
  ZvDataPacket_frameRange(p, &range);
  // The range holds wide frame numbers and the counter 16 bits, so the low halves are compared: a
  // last frame of 65541 matches a counter of 5. A range that ends at another packet is not used.
  if (uint16_t(range.last & 0xFFFF) != d->packetCounter) return 0;
  // The first frame of the range is the starting point, so a count of 5 means 4 steps. A count of
  // 1 or less is taken as one step, which keeps the callers from dividing by zero.
  const int n = ZvRange_count(&range) - 1;
  return n <= 0 ? 1 : n;
}

ZvVector ExportWorker::acceleration() const {
  ZvVector v = emptyVector();
  // A calibrated item, also one too short to read, is the answer.
  if (ZvDataPacket_calibratedAcceleration(&d->currentPacket, &v) ||
      ZvDataPacket_containsCalibratedAcceleration(&d->currentPacket))
    return v;
  const int n = sdiFrameCount();
  const double rate = updateRate();
  // Without a rate the increment tells no acceleration (rate 0 would write zeros).
  if (n == 0 || !(rate > 0.0)) return emptyVector();
  ZvSdiData sdi;
  ZvDataPacket_sdiData(&d->currentPacket, &sdi);
  ZvVector_construct(&v, 3, nullptr);
  // The velocity change is divided by the time it covers, n / rate. With dv 0.2, a rate of 100 and
  // n of 2 this gives 0.2 * 100 / 2 = 10.
  for (int i = 0; i < 3; ++i) v.data[i] = sdi.dv[i] * rate / n;
  return v;
}

ZvVector ExportWorker::freeAcceleration() const {
  return packetVector([](const ZvDataPacket* p, ZvVector* v) { return ZvDataPacket_freeAcceleration(p, v); });
}
ZvVector ExportWorker::accelerationHR() const { return packetVector(ZvDataPacket_accelerationHR); }
ZvVector ExportWorker::scrAcceleration() const { return packetVector(ZvDataPacket_rawAccelerationConverted); }

// Increments that are present but too short to read give zeros.
ZvVector ExportWorker::velocityIncrement() const {
  ZvSdiData sdi;
  if (!ZvDataPacket_sdiData(&d->currentPacket, &sdi) && !ZvDataPacket_containsSdiData(&d->currentPacket))
    return emptyVector();
  ZvVector v;
  ZvVector_construct(&v, 3, sdi.dv.storage);
  return v;
}

ZvVector ExportWorker::angularVelocity() const {
  ZvVector v = emptyVector();
  if (ZvDataPacket_calibratedGyroscopeData(&d->currentPacket, &v) ||
      ZvDataPacket_containsCalibratedGyroscopeData(&d->currentPacket))
    return v;
  const int n = sdiFrameCount();
  const double rate = updateRate();
  // Rate 0 would give an infinite step, which reads as standing still.
  if (n == 0 || !(rate > 0.0)) return emptyVector();
  ZvSdiData sdi;
  ZvDataPacket_sdiData(&d->currentPacket, &sdi);
  // The second argument is the time in seconds that the rotation took: 4 frames at a rate of 100
  // make 0.04.
  ZvVector_angularVelocityFromQuaternion(&v, double(n) / rate, &sdi.dq);
  return v;
}

ZvVector ExportWorker::rateOfTurnHR() const { return packetVector(ZvDataPacket_rateOfTurnHR); }
ZvVector ExportWorker::scrGyroscopeData() const { return packetVector(ZvDataPacket_rawGyroscopeDataConverted); }

ZvQuaternion ExportWorker::orientationIncrement() const {
  ZvSdiData sdi;
  // Zeros without increments, and for increments too short to read.
  ZvDataPacket_sdiData(&d->currentPacket, &sdi);
  return sdi.dq;
}

ZvVector ExportWorker::magneticField() const { return packetVector(ZvDataPacket_calibratedMagneticField); }
ZvVector ExportWorker::scrMagneticField() const { return packetVector(ZvDataPacket_rawMagneticFieldConverted); }

ZvQuaternion ExportWorker::orientationQuaternion(ZvDataIdentifier id) const {
  ZvQuaternion q{0, 0, 0, 0};
  ZvDataPacket_orientationQuaternion(&d->currentPacket, &q, id);
  return q;
}

ZvEuler ExportWorker::orientationEuler(ZvDataIdentifier id) const {
  ZvEuler e{0, 0, 0};
  ZvDataPacket_orientationEuler(&d->currentPacket, &e, id);
  return e;
}

ZvMatrix ExportWorker::orientationMatrix(ZvDataIdentifier id) const {
  ZvMatrix m{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
  ZvDataPacket_orientationMatrix(&d->currentPacket, &m, id);
  return m;
}

double ExportWorker::analogIn1() const {
  ZvAnalogInData a{0};
  ZvDataPacket_analogIn1Data(&d->currentPacket, &a);
  return a.data;
}

double ExportWorker::analogIn2() const {
  ZvAnalogInData a{0};
  ZvDataPacket_analogIn2Data(&d->currentPacket, &a);
  return a.data;
}

ZvVector ExportWorker::latitudeLongitude() const {
  ZvVector v = emptyVector();
  ZvDataPacket_latitudeLongitude(&d->currentPacket, &v);
  return v;
}

double ExportWorker::altitude() const { return ZvDataPacket_altitude(&d->currentPacket); }
bool ExportWorker::containsAltitude() const { return ZvDataPacket_containsAltitude(&d->currentPacket) != 0; }

ZvVector ExportWorker::velocity(ZvDataIdentifier id) const {
  ZvVector v = emptyVector();
  ZvDataPacket_velocity(&d->currentPacket, &v, id);
  return v;
}

int32_t ExportWorker::status() const { return int32_t(ZvDataPacket_status(&d->currentPacket)); }

double ExportWorker::pressure() const {
  if (!ZvDataPacket_containsPressure(&d->currentPacket)) return 0.0;
  ZvPressure p = zeroed<ZvPressure>();
  ZvDataPacket_pressure(&d->currentPacket, &p);
  return p.pascal;
}

int ExportWorker::pressureAge() const { return 0; }

// Returns 0 when the device is gone or when neither it nor its master has a rate; callers must
// check for that before they divide. The device is looked up by the current id on each call.
double ExportWorker::updateRate() const {
  BrioDeviceRequester r(d->control, d->currentDeviceId);
  if (!r.isValid()) return 0.0;
  const int rate = r.device()->updateRate();
  if (rate != 0) return double(rate);
  // A wireless unit streams at the rate its master is configured to.
  const ZvDeviceId master = r.device()->masterId();
  if (!ZvDeviceId_isValid(&master)) return 0.0;
  BrioDeviceRequester m(d->control, master);
  return m.isValid() ? double(m.device()->updateRate()) : 0.0;
}

double ExportWorker::updateRate(ZvDataIdentifier id) const {
  BrioDeviceRequester r(d->control, d->currentDeviceId);
  if (!r.isValid()) return 0.0;
  // A rate reported for exactly this identifier wins over the rates by kind below.
  const int rate = r.device()->updateRateForProcessedDataIdentifier(id);
  if (rate != 0) return double(rate);
  // The device's rates (a unit's are its master's), by kind; an identifier without a
  // kind of its own (0x5000: position data) takes the fastest output of its group.
  const QMap<uint16_t, uint16_t> rates = r.device()->getUpdateRates();
  const uint16_t kind = uint16_t(id & ZV_DID_KIND_MASK);
  if (rates.contains(kind)) return double(rates.value(kind));
  // An identifier with kind bits inside its group names one particular output. As that output is
  // not in the map, its rate is 0, and borrowing the rate of a neighbour would be wrong. Just a
  // bare group goes on to the search.
  if ((id & ~ZV_DID_GROUP_MASK & ZV_DID_KIND_MASK) != 0) return 0.0;
  // With outputs at 4 and 100 in the same group the answer is 100. Entries with key 0 are passed
  // over, and a group without outputs gives 0.
  int fastest = 0;
  for (auto it = rates.constBegin(); it != rates.constEnd(); ++it)
    if ((it.key() & ZV_DID_GROUP_MASK) == (id & ZV_DID_GROUP_MASK) && it.key() != 0) fastest = std::max(fastest, int(it.value()));
  return double(fastest);
}

double ExportWorker::rssi() const {
  // -128 stands for a packet without a signal strength, since 0 could be mistaken for a reading.
  if (!ZvDataPacket_containsRssi(&d->currentPacket)) return -128.0;
  return double(ZvDataPacket_rssi(&d->currentPacket));
}

// Takes bits 8 to 23 of the status word: 0x00012300 gives 0x0123. The cast drops what lies above.
uint16_t ExportWorker::clipFlags() const { return uint16_t(ZvDataPacket_status(&d->currentPacket) >> 8); }

ZvRawGnssPvtData ExportWorker::rawGnssPvtData() const {
  ZvRawGnssPvtData r = zeroed<ZvRawGnssPvtData>();
  if (ZvDataPacket_containsRawGnssPvtData(&d->currentPacket)) ZvDataPacket_rawGnssPvtData(&d->currentPacket, &r);
  return r;
}

ZvRawGnssSatInfo ExportWorker::rawGnssSatInfo() const {
  ZvRawGnssSatInfo r = zeroed<ZvRawGnssSatInfo>();
  if (ZvDataPacket_containsRawGnssSatInfo(&d->currentPacket)) ZvDataPacket_rawGnssSatInfo(&d->currentPacket, &r);
  return r;
}

ZvTriggerIndicationData ExportWorker::triggerIndicationData(ZvDataIdentifier id) const {
  ZvTriggerIndicationData r = zeroed<ZvTriggerIndicationData>();
  if (ZvDataPacket_containsTriggerIndication(&d->currentPacket, id))
    ZvDataPacket_triggerIndication(&d->currentPacket, id, &r);
  return r;
}

// Answers by key for the current device, so setCurrentDeviceId has to come first. Both the
// exporters' texts and the file name tokens in updateDialog can draw on it. An unknown key gives
// an invalid QVariant. Keys are compared without regard to case, except VersionORB and
// VersionBRIO, which must match exactly.
QVariant ExportWorker::metaData(const QString& key) const {
  BrioDeviceRequester r(d->control, d->currentDeviceId);
  const BrioDevice& device = *r.device();
  auto is = [&key](const char* name) { return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
  if (is("DeviceID")) return idText(d->currentDeviceId);
  if (key == QLatin1String("VersionORB")) return QCoreApplication::applicationVersion();
  if (key == QLatin1String("VersionBRIO")) {
    const ZvVersion v = BrioControl::version();
    ZvString text;
    ZvVersion_toString(&v, &text);
    return zorvekToQString(text);
  }
  if (is("InputFile")) return inputFileText(d->control, device);
  if (is("ProductCode")) return device.productCode();
  // An invalid device gets a default profile, so the profile keys below still return a value.
  const ZvFilterProfile profile = device.isValid() ? device.brioFilterProfile() : ZvFilterProfile();
  if (is("FilterProfileName")) return QStringLiteral("%1.%2").arg(profile.type).arg(profile.version);
  // updateDialog puts this label into a file name, where a slash would be read as a folder
  // separator.
  if (is("FilterProfile")) return QString::fromUtf8(profile.label).replace(QLatin1Char('/'), QLatin1Char('+'));
  if (is("FilterProfileVersion")) return QString::number(profile.version);
  if (is("FilterProfileType")) return QString::number(profile.type);
  if (is("StartTime")) return 0;
  if (is("FirmwareVersion")) return versionText(device.firmwareVersion());
  if (is("HardwareVersion")) return versionText(device.hardwareVersion());
  if (is("optionFlags")) return optionFlagsText(device);
  if (is("gnssPlatform")) return gnssPlatformText(device);
  return QVariant();
}

void ExportWorker::onOpenFileFailed(QIODevice::OpenMode mode, const QString& fileName) {
  d->mainWindow.onOpenFileFailed(mode, fileName);
}

void ExportWorker::setCurrentDeviceId(const ZvDeviceId& id) { d->currentDeviceId = id; }
ZvDeviceId ExportWorker::currentDeviceId() const { return d->currentDeviceId; }

void ExportWorker::setCurrentPacket(const ZvDataPacket& packet) {
  d->currentPacket = packet;
  countCurrentPacket();
}

void ExportWorker::setCurrentPacket(ZvDataPacket&& packet) {
  d->currentPacket = std::move(packet);
  countCurrentPacket();
}

// Must run once for each packet that becomes current, or counters that are made up here fall out
// of step. A packet with its own counter sets the value; one without continues from the previous
// value, and 65535 is followed by 0.
void ExportWorker::countCurrentPacket() {
  if (ZvDataPacket_containsPacketCounter(&d->currentPacket))
    d->packetCounter = ZvDataPacket_packetCounter(&d->currentPacket);
  else
    d->packetCounter = uint16_t(d->packetCounter + 1);
}

// ---- accessors -------------------------------------------------------------------------

BrioControl& ExportWorker::getControl() const { return d->control; }
void ExportWorker::setExporterFactory(AbstractExporterFactory* factory) { d->exporterFactory = factory; }
AbstractExporterFactory* ExportWorker::exporterFactory() const { return d->exporterFactory; }
BatchExportDialog* ExportWorker::dialog() const { return m_dialog; }
QProgressDialog* ExportWorker::progressDialog() const { return d->progress; }
ExportPathMap ExportWorker::outputPaths() const { return d->outputPaths; }
bool ExportWorker::isAborted() const { return d->abortFlag; }

// ---- file names ------------------------------------------------------------------------

QString ExportWorker::extendFilename(const QString& path, const QString& text) {
  // The text goes before the first dot of the name, and everything after that dot is kept as the
  // suffix: "log.tar.gz" with "_1" becomes "log_1.tar.gz". The resulting path is absolute.
  const QFileInfo info(path);
  return QDir(info.absolutePath()).filePath(info.baseName() + text + QLatin1Char('.') + info.completeSuffix());
}

// Groups the devices by path and returns true when two or more share one. The map is filled
// completely before the check and also holds the groups of one, which callers have to skip. Paths
// are compared as text.
bool ExportWorker::findDuplicateFileNames(const ExportPathMap& paths, ExportDuplicateMap& duplicates) {
  duplicates.clear();
  for (const auto& entry : paths) duplicates[entry.second].insert(entry.first);
  for (const auto& group : duplicates)
    if (group.second.size() > 1) return true;
  return false;
}

// Makes the paths differ in two steps, so that devices do not overwrite each other's files. Paths
// that already differ are left alone.
void ExportWorker::verifyFilenames(ExportPathMap& paths) {
  ExportDuplicateMap groups;
  if (!findDuplicateFileNames(paths, groups)) return;
  // One clash is enough to add the id to the name of every device, which keeps the names uniform:
  // two devices on "out.txt" get "out_" plus their own id.
  for (auto& entry : paths) entry.second = extendFilename(entry.second, QLatin1Char('_') + idText(entry.first));
  if (!findDuplicateFileNames(paths, groups)) return;
  // If the ids did not settle it, the members of each group that still clashes are numbered from 1
  // in the order of the set; devices with a path of their own keep it.
  for (const auto& group : groups) {
    if (group.second.size() < 2) continue;
    int number = 1;
    for (const ZvDeviceId& id : group.second) {
      paths[id] = extendFilename(paths[id], QLatin1Char('_') + QString::number(number++));
    }
  }
}

// ---- the dialog ------------------------------------------------------------------------

void ExportWorker::start() {
  // Hides QThread::start and launches no thread: it returns with the dialog open, and the run
  // begins in dialogDone once the user accepts. Without exporters, devices or a valid first device
  // no dialog appears.
  const QList<AbstractExporterFactory*> factories =
      d->mainWindow.pluginManager()->objects<AbstractExporterFactory>();
  if (factories.isEmpty()) {
    UserPrompt::Box box;
    box.icon = QMessageBox::Warning;
    box.title = tr("Cannot export file");
    box.text = tr("No exporters are available.");
    UserPrompt::instance().messageBox(nullptr, box);
    return;
  }
  const ZvDeviceIdArray ids = d->control.ktDeviceIds();
  if (ids.size == 0) return;
  BrioDeviceRequester first(d->control, ids[0]);
  if (!first.isValid()) return;

  const QString folder = d->mainWindow.getCurrentDirectory();
  const QString lastUsed = QSettings().value(QStringLiteral("lastUsedExporter")).toString();
  auto* dialog = new BatchExportDialog(*first.device(), &d->mainWindow);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setDevice(*first.device());
  dialog->setSpecifyInputPath(false);
  dialog->setSpecifySessionName(false);
  dialog->setExporterFactories(factories);
  dialog->setSelectedExporter(lastUsed);
  dialog->setOutputPath(folder);
  // Set before updateDialog, which returns at once without a dialog.
  m_dialog = dialog;
  connect(dialog, &QDialog::accepted, this, &ExportWorker::dialogDone);
  connect(dialog, &BatchExportDialog::selectionChanged, this, &ExportWorker::updateDialog);
  // The setters above ran before selectionChanged was connected, so the paths are filled in once
  // by hand here.
  updateDialog();
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

// Proposes an output path for each device from the selected exporter's pattern and runs again
// after each change of selection, so proposals in outputPaths are replaced.
void ExportWorker::updateDialog() {
  if (!m_dialog) return;
  AbstractExporterFactory* factory = m_dialog->exporterFactory();
  if (!factory) return;
  SettingsSynchronizer* settings = factory->settings();
  // Name format and extension are separate settings and are joined by a dot; an exporter without
  // settings leaves just the dot.
  const QString pattern =
      (settings ? settings->setting(QStringLiteral("outputFileFormat")).toString() : QString()) + QLatin1Char('.') +
      (settings ? settings->setting(QStringLiteral("outputFileExtension")).toString() : QString());
  const QDir folder(m_dialog->outputPath());
  const ZvDeviceIdArray ids = d->control.ktDeviceIds();
  const QDate today = QDate::currentDate();
  const QTime now = QTime::currentTime();
  for (ZvSize k = 0; k < ids.size; ++k) {
    // metaData answers for the current device, so the id has to be switched before the tokens are
    // collected.
    setCurrentDeviceId(ids[k]);
    const QString deviceId = metaData(QStringLiteral("DeviceID")).toString();
    QMap<QString, QVariant> tokens;
    tokens.insert(QStringLiteral("<date>"), today.toString(QStringLiteral("yyyy-MM-dd")));
    tokens.insert(QStringLiteral("<time>"),
                  QStringLiteral("%1h%2").arg(now.hour(), 2, 10, QLatin1Char('0')).arg(now.minute(), 2, 10, QLatin1Char('0')));
    // The id text is read as hexadecimal and written back with eight digits in upper case:
    // "1a2b3c" becomes "001A2B3C".
    tokens.insert(QStringLiteral("<deviceid>"),
                  QStringLiteral("%1").arg(deviceId.toULongLong(nullptr, 16), 8, 16, QLatin1Char('0')).toUpper());
    tokens.insert(QStringLiteral("<inputfile>"), metaData(QStringLiteral("InputFile")));
    tokens.insert(QStringLiteral("<seqnr>"), QStringLiteral("000"));
    tokens.insert(QStringLiteral("<productcode>"), metaData(QStringLiteral("ProductCode")));
    const QVariant profile = metaData(QStringLiteral("FilterProfile"));
    tokens.insert(QStringLiteral("<scenario>"), profile);
    tokens.insert(QStringLiteral("<filterprofile>"), profile);
    FileNamePatternReplacer replacer(tokens);
    QString previous;
    // Looks for the first free sequence number. The first candidate carries 000; if that file
    // exists, the next pass tries 001, and so on. A pattern without the number yields the same
    // candidate twice, which ends the loop with the existing path; without this test it would
    // never end.
    for (int v = 1;; ++v) {
      const QString candidate = folder.filePath(replacer.parse(pattern));
      if (candidate == previous) break;
      previous = candidate;
      replacer.setReplacement(QStringLiteral("<seqnr>"), QStringLiteral("%1").arg(v, 3, 10, QLatin1Char('0')));
      if (!QFileInfo::exists(previous)) break;
    }
    d->outputPaths[ids[k]] = previous;
  }
  // Has to follow the loop, as clashes show only when each device has its path: a pattern without
  // an id can give several devices the same name.
  verifyFilenames(d->outputPaths);
  m_dialog->setOutputFilepaths(d->outputPaths);
}

void ExportWorker::dialogDone() {
  // A second accept during a run is ignored, because the thread is reading the paths and the
  // factory that would be replaced below.
  if (!m_dialog || isRunning()) return;
  QSettings settings;
  settings.setValue(QStringLiteral("lastExportPath"), m_dialog->outputPath());
  settings.setValue(QStringLiteral("lastUsedExporter"), m_dialog->selectedExporter());
  // The dialog deletes itself on close, so everything the run needs is copied out of it now.
  d->outputPaths = m_dialog->getOutputFilepaths();
  d->exporterFactory = m_dialog->exporterFactory();

  auto* progress = new QProgressDialog(&d->mainWindow);
  progress->setWindowModality(Qt::WindowModal);
  progress->setWindowTitle(tr("Exporting..."));
  progress->setRange(0, 100);
  // The window stays until the worker's signals delete it, whatever value the progress reaches;
  // otherwise it could close before the file is finalized.
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  d->progress = progress;
  // The worker object belongs to the thread that created it, not to the one it runs, so abort
  // executes on the user interface side and just sets the flag. The run notices it before the next
  // packet.
  connect(progress, &QProgressDialog::canceled, this, &ExportWorker::abort);
  // These signals are emitted from inside run, on another thread than the receivers, so Qt queues
  // them and the widgets are touched by their own thread.
  connect(this, &ExportWorker::progressTextChanged, progress, &QProgressDialog::setLabelText);
  connect(this, &ExportWorker::progressChanged, progress, &QProgressDialog::setValue);
  connect(this, &QThread::finished, progress, &QObject::deleteLater);
  connect(this, &ExportWorker::aborted, progress, &QObject::deleteLater);
  connect(this, &ExportWorker::failed, &d->mainWindow, &Orbiscope::handleExportDeviceFailed);
  // The lifetimes form a chain: finished or aborted deletes the progress window, and its
  // destruction deletes the worker. As aborted is emitted before run has returned, the
  // destructor's wait is needed.
  connect(progress, &QObject::destroyed, this, &QObject::deleteLater);
  progress->open();
  // The qualified name is required, since a plain start() would open the dialog again.
  QThread::start(QThread::InheritPriority);
}

void ExportWorker::abort() { d->abortFlag = true; }

// ---- the run ---------------------------------------------------------------------------

void ExportWorker::run() {
  // One exporter serves all devices of the run; exportDevice hands it a new file through
  // initialize each time.
  d->exporter = d->exporterFactory ? d->exporterFactory->create(this) : nullptr;
  const ZvDeviceIdArray ids = d->control.ktDeviceIds();
  if (!d->exporter) {
    // Nothing can be written: the first device is reported.
    if (ids.size > 0) emit failed(idText(ids[0]));
    d->abortFlag = true;
  }
  for (ZvSize k = 0; k < ids.size && d->exporter; ++k) {
    // The flag is set by a cancel and by exportDevice after an error, so one failed device stops
    // the ones behind it. Files finished earlier are kept.
    if (d->abortFlag) continue;
    BrioDeviceRequester r(d->control, ids[k]);
    if (!r.isValid()) continue;
    // The packet count is fixed before the device's export starts; it bounds the loop and is the
    // base of the percentages.
    d->packetCount = int32_t(r.device()->queueLength());
    exportDevice(ids[k]);
  }
  if (d->abortFlag) emit aborted();
  // This thread runs no event loop here; Qt carries out the deferred deletion of objects living in
  // it when the thread finishes.
  if (d->exporter) d->exporter->deleteLater();
  d->exporter = nullptr;
}

void ExportWorker::exportDevice(const ZvDeviceId& id) {
  setCurrentDeviceId(id);
  d->frameOfDevice = globalOutputFrame::coordinateSystem();
  d->frameOfDeviceRead = true;
  // Resets the flag on every way out, including the early return after a failed open, so that
  // coordinateSystem goes back to reading the settings.
  struct FrameOfDeviceScope {
    ExportWorkerPrivate& d;
    ~FrameOfDeviceScope() { d.frameOfDeviceRead = false; }
  } frameScope{*d};
  const auto found = d->outputPaths.find(id);
  const QString path = found != d->outputPaths.end() ? found->second : QString();
  QFile file(path);
  emit progressChanged(0);
  emit progressTextChanged(tr("Initializing"));
  // Must be asked before initialize, which may create the file; afterwards a new file could not be
  // told from an old one.
  const bool existed = !path.isEmpty() && QFileInfo::exists(path);
  if (!d->exporter->initialize(&file)) {
    emit progressTextChanged(tr("Error opening file"));
    emit failed(idText(id));
    d->abortFlag = true;
    file.close();
    // A file that was there before is not the export's to remove.
    if (!existed && !path.isEmpty()) QFile::remove(path);
    return;
  }
  emit progressTextChanged(tr("Exporting to %2 for device %1").arg(idText(id), d->exporter->getFileTypeString()));
  {
    BrioDeviceRequester r(d->control, id);
    // Held in 64 bits because the percentage multiplies by 100: 30 million packets would give 3
    // billion, too much for 32 bits.
    const int64_t count = d->packetCount;
    int last = 0;
    // The first index whose ⌊100·i/n⌋ passes the last percentage sent: a division per
    // percentage, not per frame.
    auto firstIndexOf = [count](int64_t percent) { return (percent * count + 99) / 100; };
    // With 250 packets the first step is due at index (250 + 99) / 100 = 3, where 100 * 3 / 250 is
    // 1. With 40 packets index 1 already gives 2 percent and index 2 gives 5, so short exports
    // skip values and send no value twice.
    int64_t next = firstIndexOf(1);
    // Packets are fetched in batches under one device reference; each becomes current by a
    // swap, so the storage of every packet is reused from batch to batch.
    const int64_t batchSize = 64;
    std::vector<ZvDataPacket> batch;
    for (int64_t i = 0; count > 0 && !d->abortFlag && i < count; ++i) {
      const size_t k = size_t(i % batchSize);
      // A new batch is read at each multiple of 64, and the last one is cut to what is left: 150
      // packets are read as 64, 64 and 22.
      if (k == 0) r.device()->readDataPackets(uint64_t(i), uint64_t(std::min(batchSize, count - i)), batch);
      if (k < batch.size())
        std::swap(d->currentPacket, batch[k]);
      else  // the batch ended at an empty packet: the rest one by one
        r.device()->dataPacketByIndex(unsigned(i), d->currentPacket);
      // The swap bypasses setCurrentPacket, so the counter has to be advanced here, before the
      // exporter reads it.
      countCurrentPacket();
      d->exporter->exportFrame();
      if (i >= next) {
        last = int(100 * i / count);
        next = firstIndexOf(last + 1);
        emit progressChanged(last);
      }
    }
    emit progressTextChanged(tr("Finalizing"));
    // The exporter is finalized after a cancel too and is told so by the argument. Its result
    // counts just without a cancel, so that the user's own abort is not reported as a failure.
    const bool written = d->exporter->finalize(d->abortFlag);
    if (!written && !d->abortFlag) {
      // A write error: the file is cut, so the device failed.
      emit progressTextChanged(tr("Error writing file"));
      emit failed(idText(id));
      d->abortFlag = true;
    }
  }
  file.close();
  // Cancel and write error both leave the flag set, so a partly written file does not remain. It
  // is closed first, and just the current device's file is removed.
  if (d->abortFlag) file.remove();
}
