// A page over the settings page base alone, through which tests read, change and write
// a device's record with the base's own exchange.
#pragma once

#include <QStringList>

#include <functional>
#include <vector>

#include "ktsettingsoptionspage.h"
#include "spexmanager.h"
#include "zorvekdeviceapi/zvsimulator.h"

// Changes a device's record through the page base's own read and block write.
class RecordWriter : public KtSettingsOptionsPage {
 public:
  explicit RecordWriter(BrioDevice& d) : KtSettingsOptionsPage(d) {}
  QString name() const override { return QStringLiteral("Writer"); }
  QString trName() const override { return name(); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return category(); }
  bool store() { return storeSpex(); }
  bool write(const std::function<void(zorvek::Spex&)>& change) {
    loadSettings();
    if (!spex()) return false;
    change(*spex()->spex());
    return storeSpex();
  }
  std::vector<unsigned char> encrypted() const {
    std::vector<unsigned char> out(static_cast<size_t>(spex()->getEncryptedSpexData(nullptr)));
    spex()->getEncryptedSpexData(out.data());
    return out;
  }
  // The unscrambled record as the device holds it now.
  std::vector<unsigned char> plain() {
    loadSettings();
    if (!spex()) return {};
    const zorvek::Spex* s = spex()->spex();
    return std::vector<unsigned char>(s->pointerToData(), s->pointerToData() + s->dataSize());
  }

 protected:
  void doApply() override {}
  void doUpdateFromDevice() override {}
};

// The simulator's call log, oldest line first.
inline QStringList simulatorCallLog() {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  QStringList out;
  for (const ZvString& l : log) out << QString::fromUtf8(l.c_str());
  return out;
}
