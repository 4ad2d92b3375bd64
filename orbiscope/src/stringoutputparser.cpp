#include "stringoutputparser.h"

#include "nmea_parser.h"

#include "zvtypes/zvenums.h"
#include "zvtypes/zvrotation.h"

#include <cmath>
#include <utility>

namespace nmea {

namespace {

constexpr double kPi = 3.14159265358979323846;

void setVector3(ZvDataPacket* p, void (*setter)(ZvDataPacket*, ZvVector const*), double x, double y, double z) {
  ZvVector3 const v(x, y, z);
  setter(p, &v);
}

}  // namespace

StringOutputParser::StringOutputParser() : m_parser(new Parser) {
  ZvDataPacket_construct(&m_packet);
  m_parser->attachObserver(*this);
}

StringOutputParser::~StringOutputParser() {
  m_parser->detachObserver(*this);
  ZvDataPacket_destruct(&m_packet);
}

ZvDataPacket StringOutputParser::parseData(ZvByteArray const& data) const {
  char const* const begin = static_cast<char const*>(data.data);
  char const* const end = begin ? begin + data.size : begin;
  for (char const* position = begin; position < end; ++position) {
    std::pair<bool, uint64_t> const parsed = m_parser->parseMessage(position, end);
    if (parsed.first && parsed.second != 0) {
      // The packet is not read again before the next reset, so its items move out.
      ZvDataPacket result(std::move(m_packet));
      ZvDataPacket_construct(&m_packet);
      return result;
    }
  }
  ZvDataPacket empty;
  ZvDataPacket_construct(&empty);
  return empty;
}

double StringOutputParser::wrapAngle(double x) {
  if (x > 180.0) return x - 360.0;
  if (x < -180.0) return x + 360.0;
  return x;
}

bool StringOutputParser::toDegrees(double degreesMinutes, char hemisphere, char positive, char negative,
                                   double& degrees) {
  if (hemisphere != positive && hemisphere != negative) return false;
  double const magnitude = std::fabs(degreesMinutes);
  double const whole = std::floor(magnitude / 100.0);
  double const value = std::copysign(whole + (magnitude - 100.0 * whole) / 60.0, degreesMinutes);
  degrees = hemisphere == negative ? -value : value;
  return true;
}

void StringOutputParser::setEuler(double roll, double pitch, double yaw) {
  ZvEuler const euler{roll, pitch, yaw};
  ZvDataPacket_setOrientationEuler(&m_packet, &euler, ZV_CS_NWU);
}

void StringOutputParser::setUtcTime(int hour, int minute, int second, int hundredths, int day, int month,
                                    int year) {
  ZvTimeInfo time{};
  time.nanoseconds = static_cast<uint32_t>(hundredths) * 10000000u;
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint8_t>(month);
  time.day = static_cast<uint8_t>(day);
  time.hour = static_cast<uint8_t>(hour);
  time.minute = static_cast<uint8_t>(minute);
  time.second = static_cast<uint8_t>(second);
  time.valid = 1;
  time.utcOffset = 0;
  ZvDataPacket_setUtcTime(&m_packet, &time);
}

void StringOutputParser::setLatitudeLongitude(Number latitude, char northSouth, Number longitude, char eastWest) {
  double position[2];
  if (!latitude.valid || !longitude.valid || !toDegrees(latitude.value, northSouth, 'N', 'S', position[0]) ||
      !toDegrees(longitude.value, eastWest, 'E', 'W', position[1]))
    return;
  ZvVector v;
  ZvVector_constructView(&v, 2, position, ZV_DATA_BORROWED);
  ZvDataPacket_setLatitudeLongitude(&m_packet, &v);
}

void StringOutputParser::onInitializeParse(char const*, char const*) {
  // A packet without items is already the fresh one.
  if (ZvDataPacket_empty(&m_packet)) return;
  ZvDataPacket fresh;
  ZvDataPacket_construct(&fresh);
  ZvDataPacket_copy(&m_packet, &fresh);
  ZvDataPacket_destruct(&fresh);
}

void StringOutputParser::onHCHDM(Number heading) {
  if (heading.valid) setEuler(0.0, 0.0, wrapAngle(heading.value));
}

void StringOutputParser::onHEHDT(Number heading) { onHCHDM(heading); }

void StringOutputParser::onHCHDG(Number heading, Number, Flag, Number, Flag) { onHCHDM(heading); }

void StringOutputParser::onPHTRO(Number pitch, Flag, Number roll, Flag) {
  if (pitch.valid && roll.valid) setEuler(wrapAngle(roll.value), wrapAngle(pitch.value), 0.0);
}

void StringOutputParser::onPRDID(Number pitch, Number roll, Number heading) {
  if (pitch.valid && roll.valid && heading.valid)
    setEuler(wrapAngle(roll.value), wrapAngle(pitch.value), wrapAngle(heading.value));
}

void StringOutputParser::onTSS2(Number first, Number, Number third, Number fourth) {
  if (first.valid && third.valid && fourth.valid)
    setEuler(third.value / 100.0, fourth.value / 100.0, wrapAngle(first.value / 100.0));
}

void StringOutputParser::onEM1000(Number roll, Number pitch, Number, Number heading) {
  if (roll.valid && pitch.valid && heading.valid)
    setEuler(roll.value / 100.0, -(pitch.value / 100.0), wrapAngle(heading.value / 100.0));
}

void StringOutputParser::onHCMTW(Number temperature) {
  if (temperature.valid) ZvDataPacket_setTemperature(&m_packet, temperature.value);
}

void StringOutputParser::onPSONCMS(PsoncmsValues n) {
  if (n[0].valid && n[1].valid && n[2].valid && n[3].valid) {
    ZvQuaternion const q{n[0].value, n[1].value, n[2].value, n[3].value};
    ZvDataPacket_setOrientationQuaternion(&m_packet, &q, ZV_CS_NWU);
  }
  setVector3(&m_packet, ZvDataPacket_setCalibratedAcceleration, n[4].value, n[5].value, n[6].value);
  setVector3(&m_packet, ZvDataPacket_setCalibratedGyroscopeData, n[7].value, n[8].value, n[9].value);
  setVector3(&m_packet, ZvDataPacket_setCalibratedMagneticField, n[10].value, n[11].value, n[12].value);
  ZvDataPacket_setTemperature(&m_packet, n[13].value);
}

void StringOutputParser::onPTCF(Number first, Number second, Number third, Number fourth, Number fifth) {
  if (first.valid && second.valid && third.valid)
    setEuler(second.value / 100.0, third.value / 100.0, wrapAngle(first.value / 100.0));
  setVector3(&m_packet, ZvDataPacket_setCalibratedGyroscopeData, fourth.value, fifth.value, 0.0);
}

void StringOutputParser::onHEROT(Number rateOfTurn) {
  // Degrees per minute, turning the other way, in radians per second.
  if (rateOfTurn.valid)
    setVector3(&m_packet, ZvDataPacket_setCalibratedGyroscopeData, 0.0, 0.0, -rateOfTurn.value / 60.0 * kPi / 180.0);
}

void StringOutputParser::onZVVEL(Number first, Number second, Number third) {
  if (!(first.valid && second.valid && third.valid)) return;
  ZvVector3 const v(first.value, second.value, third.value);
  ZvDataPacket_setVelocity(&m_packet, &v, ZV_CS_NWU);
}

void StringOutputParser::onGPZDA(int hour, int minute, int second, int hundredths, int day, int month, int year) {
  setUtcTime(hour, minute, second, hundredths, day, month, year);
}

void StringOutputParser::onGPRMC(int hour, int minute, int second, int hundredths, int day, int month, int year,
                                 Number latitude, char northSouth, Number longitude, char eastWest) {
  setUtcTime(hour, minute, second, hundredths, day, month, year);
  setLatitudeLongitude(latitude, northSouth, longitude, eastWest);
}

void StringOutputParser::onGPGGA(int hour, int minute, int second, int hundredths, Number latitude, char northSouth,
                                 Number longitude, char eastWest, Number satellites, Number horizontalDilution,
                                 Number altitude, Number geoidSeparation) {
  setUtcTime(hour, minute, second, hundredths, 0, 0, 0);
  if (!(latitude.valid && longitude.valid && satellites.valid && horizontalDilution.valid && altitude.valid &&
        geoidSeparation.valid))
    return;
  setLatitudeLongitude(latitude, northSouth, longitude, eastWest);
  ZvDataPacket_setAltitudeMsl(&m_packet, altitude.value);
  // Height above the ellipsoid: above mean sea level plus the geoid's height.
  ZvDataPacket_setAltitude(&m_packet, altitude.value + geoidSeparation.value);
}

}  // namespace nmea
