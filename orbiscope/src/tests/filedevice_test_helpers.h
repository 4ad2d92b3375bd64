// The fixture of the file loading and playback tests: clean settings, a temporary
// folder for recordings, the scripted prompt and the playback manager under test.
#pragma once

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "devicemodel_test_helpers.h"
#include "fileplaybackmanager.h"
#include "userprompt_test_helpers.h"

class FileDeviceFixture : public DeviceModelFixture {
 protected:
  void SetUp() override {
    // Settings of this process only: other test programs clear theirs meanwhile.
    static QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    DeviceModelFixture::SetUp();
    QSettings().clear();
    ASSERT_TRUE(folder.isValid());
    prompt = std::make_unique<ScriptedUserPrompt>();
  }
  void TearDown() override {
    manager.reset();
    prompt.reset();
    DeviceModelFixture::TearDown();
  }
  // A recording of ms milliseconds of the device on the port, made on the manual clock,
  // stopped once expectedPackets have arrived (from each unit, for a wireless master,
  // which records with its radio on). prepare may change the device first.
  // midway runs with the unit ids once half of the time has been recorded.
  QString record(const char* port, uint64_t id, int ms, const char* name, int expectedPackets,
                 const std::function<void(ZvDevice*)>& prepare = {},
                 const std::function<void(const std::vector<ZvDeviceId>&)>& midway = {}) {
    const QString path = QDir(folder.path()).filePath(QString::fromLatin1(name));
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    EXPECT_TRUE(open(port));
    const ZvDeviceId deviceId = briotestId(id);
    if (prepare) prepare(ZvControl_device(control->zvControl(), &deviceId));
    std::vector<ZvDeviceId> unitIds;
    if (ZvDevice* master = ZvControl_device(control->zvControl(), &deviceId);
        master && ZvDevice_isMasterDevice(master)) {
      // The units join once the radio is on.
      EXPECT_TRUE(ZvDevice_enableRadio(master, 11));
      ZvSimulator_advance(250);
      ZvDevicePtrArray units;
      ZvDevice_children(master, &units);
      for (ZvDevice* u : units) {
        EXPECT_TRUE(briotestWait([u] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
        unitIds.push_back(ZvDevice_deviceId(u));
      }
    }
    {
      BrioDeviceRequester r(*control, briotestId(id));
      BrioDevice& d = *r.device();
      const QByteArray utf8 = path.toUtf8();
      EXPECT_EQ(d.createLogFile(ZvString(utf8.constData())), ZV_RESULT_OK);
      EXPECT_TRUE(d.gotoMeasurement());
      // The packets of the device itself or of each unit.
      std::vector<std::unique_ptr<BrioDeviceRequester>> sources;
      if (unitIds.empty()) sources.push_back(std::make_unique<BrioDeviceRequester>(*control, deviceId));
      for (const ZvDeviceId& u : unitIds) sources.push_back(std::make_unique<BrioDeviceRequester>(*control, u));
      std::vector<int> packets(sources.size(), 0);
      QObject counter;
      for (size_t i = 0; i < sources.size(); ++i)
        QObject::connect(sources[i]->device(), &BrioCallback::postProcessed, &counter,
                         [&packets, i](const ZvDataPacket&) { ++packets[i]; });
      EXPECT_TRUE(d.startRecording());
      for (int t = 0; t < ms; t += 100) {
        if (midway && t == ms / 200 * 100) {
          // What arrived so far reaches the handlers first.
          QCoreApplication::processEvents();
          midway(unitIds);
        }
        ZvSimulator_advance(100);
      }
      // The device answers a request after the data it sent before it, and the host's
      // reader records data as it reads it: once the answer is in, the file holds all of
      // the recorded time, however far behind the host was.
      ZvMessage ask, answer;
      ZvMessage_constructSized(&ask, 0);
      ZvMessage_setMessageId(&ask, 0x00);
      ZvMessage_setBusId(&ask, 0xFF);
      EXPECT_TRUE(ZvDevice_sendCustomMessage(ZvControl_device(control->zvControl(), &deviceId), &ask, 1, &answer, 30000));
      EXPECT_TRUE(briotestWait(
          [&] { return std::all_of(packets.begin(), packets.end(), [&](int n) { return n >= expectedPackets; }); },
          20000));
      EXPECT_TRUE(d.stopRecording());
      EXPECT_TRUE(briotestWait([&] { return d.brioDeviceState() == BrioDeviceState::Measuring; }, 10000));
      EXPECT_TRUE(d.gotoConfig());
      d.closeLogFile();
    }
    control->close();
    QCoreApplication::processEvents();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
    return path;
  }
  QTemporaryDir folder;
  std::unique_ptr<ScriptedUserPrompt> prompt;
  std::unique_ptr<FilePlaybackManager> manager;
};
