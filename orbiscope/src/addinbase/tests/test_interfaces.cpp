// The settings store, the options page base and the data interface's defaults.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cfloat>
#include <cstring>

#include "abstractoptionspage.h"
#include "orbiscopeplugininterface.h"
#include "qtapp_environment.h"
#include "settingssynchronizer.h"

namespace {

// The store belongs to parent. Only "ext" has a description, so the tests can also ask for one
// that a held key lacks.
SettingsSynchronizer* makeStore(QObject* parent) {
  return new SettingsSynchronizer({{QStringLiteral("ext"), QStringLiteral("txt")},
                                   {QStringLiteral("enabled"), true},
                                   {QStringLiteral("rate"), 5}},
                                  {{QStringLiteral("ext"), QStringLiteral("The extension")}}, parent);
}

TEST(SettingsSynchronizer, ValuesDefaultsAndDescriptions) {
  QObject owner;
  SettingsSynchronizer* store = makeStore(&owner);
  EXPECT_EQ(store->setting(QStringLiteral("ext")), QVariant(QStringLiteral("txt")));
  EXPECT_EQ(store->defaultSetting(QStringLiteral("rate")), QVariant(5));
  EXPECT_EQ(store->description(QStringLiteral("ext")), QStringLiteral("The extension"));
  EXPECT_EQ(store->description(QStringLiteral("rate")), QString());
  EXPECT_FALSE(store->setting(QStringLiteral("absent")).isValid());
  EXPECT_FALSE(store->defaultSetting(QStringLiteral("absent")).isValid());
  // An invalid QVariant converts to false, so a flag the store does not hold reads as off.
  EXPECT_FALSE(store->setting(QStringLiteral("absent")).toBool());
  // The order comes from the map and not from makeStore, which names "ext" first.
  EXPECT_EQ(store->keys(), (QStringList{QStringLiteral("enabled"), QStringLiteral("ext"), QStringLiteral("rate")}));
  QPointer<SettingsSynchronizer> watch(store);
  {
    QObject other;
    // Moves the store from owner to other, whose end at the closing brace deletes it. Qt takes it
    // off the old parent's list, so owner does not delete it a second time.
    store->setParent(&other);
  }
  EXPECT_TRUE(watch.isNull());  // destroyed with its parent
}

TEST(SettingsSynchronizer, SetSettingSignalsOnlyChanges) {
  QObject owner;
  SettingsSynchronizer* store = makeStore(&owner);
  // The spy collects over the whole test, so the counts below are running totals: 0, 1, 1, 2, 3.
  QSignalSpy spy(store, &SettingsSynchronizer::settingUpdated);
  store->setSetting(QStringLiteral("ext"), QStringLiteral("txt"));  // equal
  EXPECT_EQ(spy.count(), 0);
  store->setSetting(QStringLiteral("ext"), QStringLiteral("csv"));
  ASSERT_EQ(spy.count(), 1);
  // The first index picks the emission, the second its argument: key, then value.
  EXPECT_EQ(spy[0][0].toString(), QStringLiteral("ext"));
  EXPECT_EQ(spy[0][1].toString(), QStringLiteral("csv"));
  store->setSetting(QStringLiteral("ext"), QStringLiteral("csv"));
  EXPECT_EQ(spy.count(), 1);
  store->setSetting(QStringLiteral("added"), 3);  // absent keys are added
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(store->setting(QStringLiteral("added")), QVariant(3));
  // A new key enters the current values only and so never gains a default.
  EXPECT_FALSE(store->defaultSetting(QStringLiteral("added")).isValid());
  EXPECT_TRUE(store->keys().contains(QStringLiteral("added")));
  store->setSetting(QStringLiteral("enabled"), false);
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(store->setting(QStringLiteral("enabled")), QVariant(false));
  EXPECT_EQ(store->defaultSetting(QStringLiteral("enabled")), QVariant(true));  // defaults stay
}

// Supplies the four texts and leaves refreshUi and apply as the base has them, so the test below
// exercises the base's slots.
class Page : public AbstractOptionsPage {
 public:
  using AbstractOptionsPage::AbstractOptionsPage;
  QString name() const override { return QStringLiteral("Page"); }
  QString trName() const override { return name(); }
  QString category() const override { return QStringLiteral("Exporters"); }
  QString trCategory() const override { return category(); }
};

TEST(AbstractOptionsPage, IsAFrameWithEmptySlots) {
  QWidget parent;
  // Not deleted here: the parent widget on the stack takes the page with it.
  auto* page = new Page(&parent);
  EXPECT_EQ(page->parentWidget(), &parent);
  EXPECT_NE(qobject_cast<QFrame*>(page), nullptr);
  QSignalSpy spy(page, &AbstractOptionsPage::itemChanged);
  // Called by name, which returns true only when the meta-object knows the method. Within one
  // thread the call is direct, so the spy is up to date right after it.
  EXPECT_TRUE(QMetaObject::invokeMethod(page, "refreshUi"));
  EXPECT_TRUE(QMetaObject::invokeMethod(page, "apply"));
  EXPECT_EQ(spy.count(), 0);
  emit page->itemChanged();
  EXPECT_EQ(spy.count(), 1);
}

// Compares raw bytes, padding included: a record with zero fields but stray padding bytes would
// fail, so T has to be cleared as a whole.
template <typename T>
bool allZero(const T& record) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i]) return false;
  }
  return true;
}

TEST(OrbiscopePluginInterface, BaseDefaults) {
  OrbiscopePluginInterface host;
  // Calls through the const reference compile only while the getters stay const. onOpenFileFailed
  // is called on host itself.
  const OrbiscopePluginInterface& base = host;
  EXPECT_EQ(base.coordinateSystem(), 8);
  EXPECT_EQ(base.coordinateSystemString(), QStringLiteral("NWU"));
  EXPECT_FALSE(base.utcDateTime().isValid());
  EXPECT_TRUE(allZero(base.utc()));
  EXPECT_EQ(base.packetCounter(), 0);
  EXPECT_EQ(base.sampleTime64(), 0u);
  EXPECT_FALSE(base.containsSampleTimeFine());
  EXPECT_TRUE(base.scrGyroTemperature().isEmpty());
  // A missing vector has size 0 and null data, so a reader must look at the size before the
  // elements.
  for (ZvVector v : {base.acceleration(), base.freeAcceleration(), base.accelerationHR(), base.scrAcceleration(),
                     base.velocityIncrement(), base.angularVelocity(), base.rateOfTurnHR(),
                     base.scrGyroscopeData(), base.magneticField(), base.scrMagneticField(),
                     base.latitudeLongitude(), base.velocity(0)}) {
    EXPECT_EQ(v.size, 0u);
    EXPECT_EQ(v.data, nullptr);
  }
  const ZvQuaternion dq = base.orientationIncrement();
  EXPECT_TRUE(dq.w == 0 && dq.x == 0 && dq.y == 0 && dq.z == 0);
  const ZvEuler euler = base.orientationEuler(8);
  EXPECT_TRUE(euler.roll == 0 && euler.pitch == 0 && euler.yaw == 0);
  const ZvMatrix m = base.orientationMatrix(0);
  // A missing matrix is marked likewise, by zero rows and columns and null data.
  EXPECT_TRUE(m.rows == 0 && m.cols == 0 && m.data == nullptr);
  // DBL_MAX marks a missing altitude, as 0 would be a real height; containsAltitude() tells the
  // two apart. The next line fixes the same double as a literal.
  EXPECT_EQ(base.altitude(), DBL_MAX);
  EXPECT_EQ(base.altitude(), 1.7976931348623157e308);
  EXPECT_FALSE(base.containsAltitude());
  EXPECT_EQ(base.updateRate(), 0.0);
  EXPECT_EQ(base.updateRate(0x5000), 0.0);
  EXPECT_EQ(base.pressureAge(), 0);
  EXPECT_TRUE(allZero(base.rawGnssPvtData()));
  EXPECT_TRUE(allZero(base.rawGnssSatInfo()));
  EXPECT_TRUE(allZero(base.triggerIndicationData(0x4000)));
  EXPECT_TRUE(base.filterProfile().isEmpty());
  // Missing metadata is an invalid QVariant, which a caller can tell from a text that is present
  // but empty.
  EXPECT_FALSE(base.metaData(QStringLiteral("ProductCode")).isValid());
  // Passes simply by returning; a host without a user interface need not override it.
  host.onOpenFileFailed(QIODevice::WriteOnly, QStringLiteral("x"));  // does nothing
}

}  // namespace
