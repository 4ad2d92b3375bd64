// The world of one device per kind (tests/worlds/device_kinds.zva) for the settings tests.
#pragma once

#include <QComboBox>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "settings_test_helpers.h"

inline std::string kindsWorldPath() { return ZV_SETTINGS_TEST_DIR "/worlds/device_kinds.zva"; }

class KindsFixture : public SettingsFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    ASSERT_EQ(ZvSimulator_loadWorld(kindsWorldPath().c_str(), &w), ZV_RESULT_OK);
    adjustKinds(w);
  }
  void TearDown() override {
    others.clear();
    SettingsFixture::TearDown();
  }
  // Opens a further port and requests its device, keeping the devices asked before.
  BrioDevice& another(const char* port, uint64_t number) {
    EXPECT_TRUE(open(port)) << port;
    others.push_back(std::make_unique<BrioDeviceRequester>(*control, briotestId(number)));
    EXPECT_TRUE(others.back()->isValid()) << port;
    return *others.back()->device();
  }
  // Requests the device of a port opened before.
  BrioDevice& again(uint64_t number) {
    requester = std::make_unique<BrioDeviceRequester>(*control, briotestId(number));
    EXPECT_TRUE(requester->isValid());
    return *requester->device();
  }
  std::vector<std::unique_ptr<BrioDeviceRequester>> others;
  // Changes the kinds world before it is installed.
  virtual void adjustKinds(ZvSimWorld&) {}
  static ZvSimDeviceConfig* find(ZvSimWorld& w, const char* port) {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::string(w.devices[i].port) == port) return &w.devices[i];
    return nullptr;
  }
  // Replaces the rate list of a kind on a device of the world.
  static void setRates(ZvSimDeviceConfig& d, uint16_t kind, std::initializer_list<uint16_t> rates) {
    setRates(d, kind, std::vector<uint16_t>(rates));
  }
  static void setRates(ZvSimDeviceConfig& d, uint16_t kind, const std::vector<uint16_t>& rates) {
    int slot = -1;
    for (int i = 0; i < d.rateListCount; ++i)
      if (d.rateKinds[i] == kind) slot = i;
    if (slot < 0) slot = d.rateListCount++;
    d.rateKinds[slot] = kind;
    d.rateCounts[slot] = 0;
    for (uint16_t r : rates) d.rateLists[slot][d.rateCounts[slot]++] = r;
  }
};

// Numbers of the kinds world.
constexpr uint64_t kKindAhrs = 0x02680001;   // sim:0, KtaVex AHRS
constexpr uint64_t kKindVera = 0x02880002;   // sim:1, KTa-N Vera
constexpr uint64_t kKindImu = 0x0258000A;    // sim:10
constexpr uint64_t kKindNor = 0x0260000B;    // sim:11, KtaNor without receiver
constexpr uint64_t kKindRix = 0x0270000C;    // sim:12
constexpr uint64_t kKindVexGnss = 0x026C000D;  // sim:13, KtaVex receiver
constexpr uint64_t kKindKtb2 = 0x0120000E;   // sim:14

template <typename T>
T* child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

inline QStringList itemTexts(QComboBox* c) {
  QStringList t;
  for (int i = 0; i < c->count(); ++i) t << c->itemText(i);
  return t;
}

inline ZvCanOutputConfiguration canRecord(int format, int dataId, uint32_t id, uint16_t frequency) {
  ZvCanOutputConfiguration r;
  r.frameFormat = format;
  r.canDataIdentifier = dataId;
  r.canId = id;
  r.frequency = frequency;
  return r;
}

// True when a line of the simulator's call log since it was last cleared begins with text.
inline bool callLogHas(const char* text) {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  for (const ZvString& line : log)
    if (std::string(line.c_str()).rfind(text, 0) == 0) return true;
  return false;
}
