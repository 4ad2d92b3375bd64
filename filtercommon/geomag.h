// The World Magnetic Model: the spherical-harmonic main field to degree and order 12
// with linear secular variation, evaluated on the WGS-84 ellipsoid, with three
// built-in coefficient sets (epochs 2005, 2010 and 2015).
#pragma once

#include <cstdint>

#include "zorvek_vector.h"

// One coefficient record: degree, order, g, h (nT) and their rates (nT per year).
struct WmmCoefficient {
  uint8_t n;
  uint8_t m;
  double g;
  double h;
  double gDot;
  double hDot;
};

// One coefficient set; the epoch is the start year.
struct WmmTable {
  uint64_t count;
  int startYear;
  int endYear;
  const WmmCoefficient* coefficients;
};

extern const WmmTable g_wmmTable20052010;
extern const WmmTable g_wmmTable20102015;
extern const WmmTable g_wmmTable20152020;
// The three sets in this order, closed by an entry whose count is 0.
extern const WmmTable g_wmmTables[];

struct EarthMagFieldEstimation {
  // Bits of the options of earthMagModel.
  enum Options : unsigned int {
    None = 0,
    FieldVector = 1,        // fill fieldVector
    RelativeIntensity = 2   // intensity relative to 48913 nT
  };

  double declination = 0.0;    // degrees, positive east
  double inclination = 0.0;    // degrees, elevation above the horizontal (negative downward)
  double intensity = 0.0;      // nT, or relative to 48913 nT
  double gridVariation = 0.0;  // degrees, or -999 below 55 degrees of latitude
  zorvek::Vector fieldVector;  // north, east, down (X, Y, Z); 3 elements, sized by the caller
};

inline EarthMagFieldEstimation::Options operator|(EarthMagFieldEstimation::Options a,
                                                 EarthMagFieldEstimation::Options b) {
  return static_cast<EarthMagFieldEstimation::Options>(static_cast<unsigned int>(a) |
                                                       static_cast<unsigned int>(b));
}

// The set used for a year: among the sets covering it the latest start, else the
// nearest one (its secular variation is then extrapolated).
const WmmTable* wmmTableForYear(int year);
// year + (day of year - 1) / (days of the year); a month outside 1 to 12 counts as January.
double wmmDecimalYear(int year, int month, int day);

// The field at a date and a position (latitude deg, longitude deg, altitude m). A
// position without exactly 3 elements throws and leaves the result untouched.
void earthMagModel(int year, int month, int day, const zorvek::Vector& position,
                   EarthMagFieldEstimation& result, EarthMagFieldEstimation::Options options);
double estimateDeclination(int year, int month, int day, double latitude, double longitude,
                           double altitude);
double estimateDipAngle(int year, int month, int day, double latitude, double longitude,
                        double altitude);

// The synthesis routine.
class E0000 {
 public:
  // position: latitude deg, longitude deg, altitude km; time in decimal years.
  void run(int maxDegree, const WmmTable* table, const zorvek::Vector3& position, double time,
           double* declination, double* inclination, double* intensity, double* gridVariation);
};
