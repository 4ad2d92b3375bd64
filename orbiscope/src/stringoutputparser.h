// Turns the first sentence of a block of string-output bytes into a data packet
// (orientation, rates, acceleration, magnetic field, temperature, velocity, time
// and position), for the live-data road of binary packets.
#pragma once

#include "nmea_common.h"

#include "zvtypes/zvarray.h"
#include "zvtypes/zvdatapacket.h"

#include <memory>

namespace nmea {

class Parser;

class StringOutputParser : public virtual IParserObserver {
public:
  StringOutputParser();
  ~StringOutputParser() override;
  StringOutputParser(StringOutputParser const&) = delete;
  StringOutputParser& operator=(StringOutputParser const&) = delete;

  // The packet of the first sentence start found in data; empty when that sentence
  // was not valid, is not known, or there is none.
  ZvDataPacket parseData(ZvByteArray const& data) const;

  void onInitializeParse(char const* begin, char const* end) override;
  void onHCHDM(Number heading) override;
  void onHCHDG(Number heading, Number deviation, Flag deviationEast, Number variation, Flag variationEast) override;
  void onPHTRO(Number pitch, Flag bowUp, Number roll, Flag portUp) override;
  void onHCMTW(Number temperature) override;
  void onPRDID(Number pitch, Number roll, Number heading) override;
  void onPSONCMS(PsoncmsValues values) override;
  void onTSS2(Number first, Number second, Number third, Number fourth) override;
  void onEM1000(Number roll, Number pitch, Number heave, Number heading) override;
  void onHEHDT(Number heading) override;
  void onHEROT(Number rateOfTurn) override;
  void onPTCF(Number first, Number second, Number third, Number fourth, Number fifth) override;
  void onZVVEL(Number first, Number second, Number third) override;
  void onGPGGA(int hour, int minute, int second, int hundredths, Number latitude, char northSouth, Number longitude,
               char eastWest, Number satellites, Number horizontalDilution, Number altitude,
               Number geoidSeparation) override;
  void onGPZDA(int hour, int minute, int second, int hundredths, int day, int month, int year) override;
  void onGPRMC(int hour, int minute, int second, int hundredths, int day, int month, int year, Number latitude,
               char northSouth, Number longitude, char eastWest) override;

  // x folded once into -180..180 (x - 360 above 180, x + 360 below -180).
  static double wrapAngle(double x);
  // A latitude or longitude written as degrees times 100 plus minutes, in signed
  // degrees; false for a hemisphere letter that is neither of the two given.
  static bool toDegrees(double degreesMinutes, char hemisphere, char positive, char negative, double& degrees);

private:
  // The items of the sentence just read, in the order they were set; they go into the
  // packet together.
  static constexpr int kMaxItems = 5;  // PSONCMS: orientation, three vectors, temperature

  void setValues(ZvDataIdentifier kind, int coordinateSystem, double const* values, int count);
  void setVector3(ZvDataIdentifier kind, double x, double y, double z, int coordinateSystem = 0);
  void setEuler(double roll, double pitch, double yaw);
  void setUtcTime(int hour, int minute, int second, int hundredths, int day, int month, int year);
  // Writes the position when both numbers and their hemisphere letters are usable.
  void setLatitudeLongitude(Number latitude, char northSouth, Number longitude, char eastWest);
  ZvDataPacket packet() const;

  std::unique_ptr<Parser> m_parser;  // the only owner
  ZvDataPacketItem m_items[kMaxItems] = {};
  double m_values[kMaxItems][4] = {};  // float64 values of the items
  uint8_t m_time[12] = {};              // the bytes of a UTC time item
  int m_itemCount = 0;
  ZvDataPacket m_blank;  // copied for each packet: cheaper than constructing one
};

}  // namespace nmea
