/*
 * Gives each data query a neutral answer, so a host overrides just what it can supply and an
 * exporter can call the rest without a crash or an error path. The answers use no stored state and
 * do not depend on the order of calls. Most numbers fall back to 0, which a reader cannot tell
 * from a measured 0; where a contains method exists, it settles the question.
 */
#include "orbiscopeplugininterface.h"

#include <cstring>

OrbiscopePluginInterface::~OrbiscopePluginInterface() = default;

// Nothing ties this value to the string below, so a host that changes one has to override both.
ZvDataIdentifier OrbiscopePluginInterface::coordinateSystem() const { return ZV_CS_NWU; }
QString OrbiscopePluginInterface::coordinateSystemString() const { return QStringLiteral("NWU"); }

QDateTime OrbiscopePluginInterface::utcDateTime() const { return QDateTime(); }
ZvTimeInfo OrbiscopePluginInterface::utc() const { return zeroed<ZvTimeInfo>(); }
uint16_t OrbiscopePluginInterface::packetCounter() const { return 0; }
uint32_t OrbiscopePluginInterface::sampleTimeFine() const { return 0; }
// Tells a reader that the 0 of sampleTimeFine means absence, since 0 is also an ordinary counter
// value.
bool OrbiscopePluginInterface::containsSampleTimeFine() const { return false; }
uint64_t OrbiscopePluginInterface::sampleTime64() const { return 0; }

double OrbiscopePluginInterface::temperature() const { return 0.0; }
uint16_t OrbiscopePluginInterface::scrTemperature() const { return 0; }
// The list is empty, so a reader has to check its size before indexing.
QList<uint16_t> OrbiscopePluginInterface::scrGyroTemperature() const { return {}; }

// The vector has a null data pointer and no elements; its size must be checked before an element
// is read.
ZvVector OrbiscopePluginInterface::acceleration() const { return emptyVector(); }
ZvVector OrbiscopePluginInterface::freeAcceleration() const { return emptyVector(); }
ZvVector OrbiscopePluginInterface::accelerationHR() const { return emptyVector(); }
ZvVector OrbiscopePluginInterface::scrAcceleration() const { return emptyVector(); }
ZvVector OrbiscopePluginInterface::velocityIncrement() const { return emptyVector(); }

ZvVector OrbiscopePluginInterface::angularVelocity() const { return emptyVector(); }
ZvVector OrbiscopePluginInterface::rateOfTurnHR() const { return emptyVector(); }
ZvVector OrbiscopePluginInterface::scrGyroscopeData() const { return emptyVector(); }
// All four parts are 0, so the norm is 0 and this is no rotation, not even the identity, which has
// a real part of 1. Normalizing it would divide by zero.
ZvQuaternion OrbiscopePluginInterface::orientationIncrement() const { return ZvQuaternion{0, 0, 0, 0}; }

ZvVector OrbiscopePluginInterface::magneticField() const { return emptyVector(); }
ZvVector OrbiscopePluginInterface::scrMagneticField() const { return emptyVector(); }

ZvQuaternion OrbiscopePluginInterface::orientationQuaternion(ZvDataIdentifier) const {
  return ZvQuaternion{0, 0, 0, 0};
}
// Unlike the zero quaternion, three zero angles are a valid orientation, so absence does not show
// in the value.
ZvEuler OrbiscopePluginInterface::orientationEuler(ZvDataIdentifier) const { return ZvEuler{0, 0, 0}; }
ZvMatrix OrbiscopePluginInterface::orientationMatrix(ZvDataIdentifier) const {
  return ZvMatrix{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
}

double OrbiscopePluginInterface::analogIn1() const { return 0.0; }
double OrbiscopePluginInterface::analogIn2() const { return 0.0; }
ZvVector OrbiscopePluginInterface::latitudeLongitude() const { return emptyVector(); }
// The largest finite double stands for absence because 0 is a real altitude.
double OrbiscopePluginInterface::altitude() const { return kNoAltitude; }
bool OrbiscopePluginInterface::containsAltitude() const { return false; }
ZvVector OrbiscopePluginInterface::velocity(ZvDataIdentifier) const { return emptyVector(); }

int32_t OrbiscopePluginInterface::status() const { return 0; }
double OrbiscopePluginInterface::pressure() const { return 0.0; }
int OrbiscopePluginInterface::pressureAge() const { return 0; }
double OrbiscopePluginInterface::updateRate() const { return 0.0; }
// A subclass that overrides just one updateRate hides the other from calls made through the
// subclass type.
double OrbiscopePluginInterface::updateRate(ZvDataIdentifier) const { return 0.0; }
double OrbiscopePluginInterface::rssi() const { return 0.0; }

bool OrbiscopePluginInterface::triggerIndication(int) const { return false; }
uint16_t OrbiscopePluginInterface::clipFlags() const { return 0; }
ZvRawGnssPvtData OrbiscopePluginInterface::rawGnssPvtData() const { return zeroed<ZvRawGnssPvtData>(); }
ZvRawGnssSatInfo OrbiscopePluginInterface::rawGnssSatInfo() const { return zeroed<ZvRawGnssSatInfo>(); }
ZvTriggerIndicationData OrbiscopePluginInterface::triggerIndicationData(ZvDataIdentifier) const {
  return zeroed<ZvTriggerIndicationData>();
}

QString OrbiscopePluginInterface::filterProfile() const { return QString(); }
// An invalid variant differs from a key stored with empty text, though toString gives an empty
// string for both.
QVariant OrbiscopePluginInterface::metaData(const QString&) const { return QVariant(); }
void OrbiscopePluginInterface::onOpenFileFailed(QIODevice::OpenMode, const QString&) {}
