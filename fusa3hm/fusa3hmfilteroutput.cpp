#include "fusa3hmfilteroutput.h"

namespace zorvek {

Fusa3hmFilterOutput::Fusa3hmFilterOutput() {
  for (Vector3* v : {&freeAcc, &freeDv, &calAcc, &calGyr, &mag, &bGyr, &accuracyMeasure}) ZvVector_setZero(v);
  saoInit();
}

Fusa3hmFilterOutput::Fusa3hmFilterOutput(const Fusa3hmFilterOutput& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

// Field by field: the same as the generic walk over the registrations (the record has
// no defaults), without its temporaries, since the filter copies its output every step.
Fusa3hmFilterOutput& Fusa3hmFilterOutput::operator=(const Fusa3hmFilterOutput& other) {
  if (this == &other) return *this;
  q_ls = other.q_ls;
  freeAcc = other.freeAcc;
  freeDv = other.freeDv;
  calAcc = other.calAcc;
  calGyr = other.calGyr;
  mag = other.mag;
  validMag = other.validMag;
  validity = other.validity;
  bGyr = other.bGyr;
  accuracyMeasure = other.accuracyMeasure;
  clipFlags.flags = other.clipFlags.flags;
  return *this;
}

void Fusa3hmFilterOutput::saoInit() {
  addToMap("q_ls", q_ls);
  addToMap("freeAcc", freeAcc);
  addToMap("freeDv", freeDv);
  addToMap("calGyr", calGyr);
  addToMap("calAcc", calAcc);
  addToMap("mag", mag);
  addToMap("validMag", validMag);
  addToMap("validity", validity);
  addToMap("bGyr", bGyr);
  addToMap("accuracyMeasure", accuracyMeasure);
  addSubObject("", clipFlags);
}

}  // namespace zorvek
