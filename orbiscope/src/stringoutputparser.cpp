/*
 * Feeds a block of bytes to the sentence parser and gathers what it reports as the items of one
 * data packet. The object is both the owner of the parser and its observer: parseData tries
 * successive positions, the callbacks scale the numbers and append items through setValues or
 * setUtcTime, and packet() puts them together. Items, values and time bytes sit in members that
 * the next sentence overwrites, so one instance can work on only one block at a time.
 */
#include "stringoutputparser.h"

#include "nmea_parser.h"

#include "zvtypes/zvenums.h"

#include <cmath>
#include <utility>

namespace nmea {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Registers a non-const reference to this object, which is how the const parseData can still end
// up filling the members.
StringOutputParser::StringOutputParser() : m_parser(new Parser) { m_parser->attachObserver(*this); }

// Detaches while the parser still exists: m_parser is destroyed only after this body has run.
StringOutputParser::~StringOutputParser() { m_parser->detachObserver(*this); }

ZvDataPacket StringOutputParser::parseData(ZvByteArray const& data) const {
  char const* const begin = static_cast<char const*>(data.data);
  // Null data makes end equal to begin, so the loop is not entered and the empty packet is
  // returned.
  char const* const end = begin ? begin + data.size : begin;
  // Advances byte by byte, so bytes ahead of a sentence are skipped. The first position that
  // passes the test ends the search, and later sentences in the block are not read.
  for (char const* position = begin; position < end; ++position) {
    // The parser is ours and of this class: called directly, not through the interface.
    std::pair<bool, uint64_t> const parsed = m_parser->Parser::parseMessage(position, end);
    if (parsed.first && parsed.second != 0) return packet();
  }
  return ZvDataPacket();
}

// The items point into m_values and m_time, so the packet has to be built before another sentence
// reuses those buffers.
ZvDataPacket StringOutputParser::packet() const {
  ZvDataPacket p(m_blank);
  ZvDataPacket_setItems(&p, m_items, m_itemCount);
  return p;
}

// One turn is enough for headings of 0 to 360: 350 becomes -10, while exactly 180 stays 180.
double StringOutputParser::wrapAngle(double x) {
  if (x > 180.0) return x - 360.0;
  if (x < -180.0) return x + 360.0;
  return x;
}

bool StringOutputParser::toDegrees(double degreesMinutes, char hemisphere, char positive, char negative,
                                   double& degrees) {
  // An unknown letter leaves degrees unwritten, so callers must test the result before using it.
  if (hemisphere != positive && hemisphere != negative) return false;
  double const magnitude = std::fabs(degreesMinutes);
  double const whole = std::floor(magnitude / 100.0);
  // 5213.5 splits into 52 whole degrees and 13.5 minutes, giving 52 + 13.5 / 60 = 52.225. The
  // split works on the magnitude because floor would round a negative number away from zero; the
  // sign is put back here.
  double const value = std::copysign(whole + (magnitude - 100.0 * whole) / 60.0, degreesMinutes);
  degrees = hemisphere == negative ? -value : value;
  return true;
}

// Copies the values into the slot of the next item, since callers pass locals and parameters that
// are gone by the time packet() runs. A slot holds four doubles and there are kMaxItems slots, so
// a callback must stay within both limits.
void StringOutputParser::setValues(ZvDataIdentifier kind, int coordinateSystem, double const* values, int count) {
  double* const stored = m_values[m_itemCount];
  for (int i = 0; i < count; ++i) stored[i] = values[i];
  m_items[m_itemCount++] =
      ZvDataPacketItem{kind | (coordinateSystem & ZV_DID_COORDINATE_SYSTEM_MASK) | ZV_FORMAT_FLOAT64, stored, count,
                       nullptr, 0};
}

void StringOutputParser::setVector3(ZvDataIdentifier kind, double x, double y, double z, int coordinateSystem) {
  double const v[3] = {x, y, z};
  setValues(kind, coordinateSystem, v, 3);
}

void StringOutputParser::setEuler(double roll, double pitch, double yaw) {
  setVector3(ZV_DID_EULER_ANGLES, roll, pitch, yaw, ZV_CS_NWU);
}

void StringOutputParser::setUtcTime(int hour, int minute, int second, int hundredths, int day, int month,
                                    int year) {
  ZvTimeInfo time{};
  // Hundredths to nanoseconds: 25 becomes 250000000.
  time.nanoseconds = static_cast<uint32_t>(hundredths) * 10000000u;
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint8_t>(month);
  time.day = static_cast<uint8_t>(day);
  time.hour = static_cast<uint8_t>(hour);
  time.minute = static_cast<uint8_t>(minute);
  time.second = static_cast<uint8_t>(second);
  time.valid = 1;
  time.utcOffset = 0;
  // There is a single m_time buffer, so a sentence can carry only one time item.
  ZvDataPacket_utcTimeItem(&time, m_time);
  m_items[m_itemCount++] = ZvDataPacketItem{ZV_DID_UTC_TIME, nullptr, 0, m_time, sizeof m_time};
}

// Both coordinates are converted before anything is stored, so a bad number or letter in either
// one leaves no position item at all.
void StringOutputParser::setLatitudeLongitude(Number latitude, char northSouth, Number longitude, char eastWest) {
  double position[2];
  if (!latitude.valid || !longitude.valid || !toDegrees(latitude.value, northSouth, 'N', 'S', position[0]) ||
      !toDegrees(longitude.value, eastWest, 'E', 'W', position[1]))
    return;
  setValues(ZV_DID_LAT_LON, 0, position, 2);
}

// Without this reset, items of an earlier sentence would stay in the packet and the slots would
// run out.
void StringOutputParser::onInitializeParse(char const*, char const*) { m_itemCount = 0; }

void StringOutputParser::onHCHDM(Number heading) {
  if (heading.valid) setEuler(0.0, 0.0, wrapAngle(heading.value));
}

void StringOutputParser::onHEHDT(Number heading) { onHCHDM(heading); }

void StringOutputParser::onHCHDG(Number heading, Number, Flag, Number, Flag) { onHCHDM(heading); }

// The sentence gives pitch first, whereas setEuler takes roll first. It has no heading, so yaw is
// set to zero.
void StringOutputParser::onPHTRO(Number pitch, Flag, Number roll, Flag) {
  if (pitch.valid && roll.valid) setEuler(wrapAngle(roll.value), wrapAngle(pitch.value), 0.0);
}

void StringOutputParser::onPRDID(Number pitch, Number roll, Number heading) {
  if (pitch.valid && roll.valid && heading.valid)
    setEuler(wrapAngle(roll.value), wrapAngle(pitch.value), wrapAngle(heading.value));
}

// Angles arrive in hundredths of a degree: a first value of 35000 is 350 degrees and is stored as
// a yaw of -10.
void StringOutputParser::onTSS2(Number first, Number, Number third, Number fourth) {
  if (first.valid && third.valid && fourth.valid)
    setEuler(third.value / 100.0, fourth.value / 100.0, wrapAngle(first.value / 100.0));
}

// Hundredths of a degree again, but pitch changes sign: 250 is stored as -2.5. The third number is
// not used.
void StringOutputParser::onEM1000(Number roll, Number pitch, Number, Number heading) {
  if (roll.valid && pitch.valid && heading.valid)
    setEuler(roll.value / 100.0, -(pitch.value / 100.0), wrapAngle(heading.value / 100.0));
}

void StringOutputParser::onHCMTW(Number temperature) {
  if (temperature.valid) setValues(ZV_DID_TEMPERATURE, 0, &temperature.value, 1);
}

// The quaternion is stored only when all four of its parts are valid. With it the sentence sets
// five items, exactly the capacity of m_items.
void StringOutputParser::onPSONCMS(PsoncmsValues n) {
  if (n[0].valid && n[1].valid && n[2].valid && n[3].valid) {
    double const q[4] = {n[0].value, n[1].value, n[2].value, n[3].value};
    setValues(ZV_DID_QUATERNION, ZV_CS_NWU, q, 4);
  }
  setVector3(ZV_DID_ACCELERATION, n[4].value, n[5].value, n[6].value);
  setVector3(ZV_DID_RATE_OF_TURN, n[7].value, n[8].value, n[9].value);
  setVector3(ZV_DID_MAGNETIC_FIELD, n[10].value, n[11].value, n[12].value);
  setValues(ZV_DID_TEMPERATURE, 0, &n[13].value, 1);
}

void StringOutputParser::onPTCF(Number first, Number second, Number third, Number fourth, Number fifth) {
  if (first.valid && second.valid && third.valid)
    setEuler(second.value / 100.0, third.value / 100.0, wrapAngle(first.value / 100.0));
  setVector3(ZV_DID_RATE_OF_TURN, fourth.value, fifth.value, 0.0);
}

// An input of 60 is one degree per second and is stored as about -0.01745 around z.
void StringOutputParser::onHEROT(Number rateOfTurn) {
  // Degrees per minute, turning the other way, in radians per second.
  if (rateOfTurn.valid)
    setVector3(ZV_DID_RATE_OF_TURN, 0.0, 0.0, -rateOfTurn.value / 60.0 * kPi / 180.0);
}

void StringOutputParser::onZVVEL(Number first, Number second, Number third) {
  if (!(first.valid && second.valid && third.valid)) return;
  setVector3(ZV_DID_VELOCITY, first.value, second.value, third.value, ZV_CS_NWU);
}

void StringOutputParser::onGPZDA(int hour, int minute, int second, int hundredths, int day, int month, int year) {
  setUtcTime(hour, minute, second, hundredths, day, month, year);
}

// The time is set first and on its own, so it is kept even when the position is unusable.
void StringOutputParser::onGPRMC(int hour, int minute, int second, int hundredths, int day, int month, int year,
                                 Number latitude, char northSouth, Number longitude, char eastWest) {
  setUtcTime(hour, minute, second, hundredths, day, month, year);
  setLatitudeLongitude(latitude, northSouth, longitude, eastWest);
}

void StringOutputParser::onGPGGA(int hour, int minute, int second, int hundredths, Number latitude, char northSouth,
                                 Number longitude, char eastWest, Number satellites, Number horizontalDilution,
                                 Number altitude, Number geoidSeparation) {
  // This sentence brings no date, so day, month and year are passed as zero.
  setUtcTime(hour, minute, second, hundredths, 0, 0, 0);
  if (!(latitude.valid && longitude.valid && satellites.valid && horizontalDilution.valid && altitude.valid &&
        geoidSeparation.valid))
    return;
  setLatitudeLongitude(latitude, northSouth, longitude, eastWest);
  setValues(ZV_DID_ALTITUDE_MSL, 0, &altitude.value, 1);
  // Height above the ellipsoid: above mean sea level plus the geoid's height.
  double const ellipsoid = altitude.value + geoidSeparation.value;
  // With an altitude of 100 and a separation of 45 this stores 145.
  setValues(ZV_DID_ALTITUDE_ELLIPSOID, 0, &ellipsoid, 1);
}

}  // namespace nmea
