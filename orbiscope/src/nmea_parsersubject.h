// The observer registry of the sentence parser. Each notification runs over a copy
// of the set, so a handler may attach or detach observers without disturbing it.
#pragma once

#include "nmea_common.h"

#include <vector>

namespace nmea {

class ParserSubject : public virtual IParser {
public:
  void attachObserver(IParserObserver& observer) override;
  void detachObserver(IParserObserver& observer) override;

  virtual void notifyHCHDM(Number heading) const;
  virtual void notifyHCHDG(Number heading, Number deviation, Flag deviationEast, Number variation,
                           Flag variationEast) const;
  virtual void notifyPHTRO(Number pitch, Flag bowUp, Number roll, Flag portUp) const;
  virtual void notifyPRDID(Number pitch, Number roll, Number heading) const;
  virtual void notifyPSONCMS(PsoncmsValues values) const;
  virtual void notifyHCMTW(Number temperature) const;
  virtual void notifyTSS2(Number first, Number second, Number third, Number fourth) const;
  virtual void notifyEM1000(Number roll, Number pitch, Number heave, Number heading) const;
  virtual void notifyHEHDT(Number heading) const;
  virtual void notifyHEROT(Number rateOfTurn) const;
  virtual void notifyInitializeParse(char const* begin, char const* end) const;
  virtual void notifyPTCF(Number first, Number second, Number third, Number fourth, Number fifth) const;
  virtual void notifyZVVEL(Number first, Number second, Number third) const;
  virtual void notifyGPGGA(int hour, int minute, int second, int hundredths, Number latitude, char northSouth,
                           Number longitude, char eastWest, Number satellites, Number horizontalDilution,
                           Number altitude, Number geoidSeparation) const;
  virtual void notifyGPZDA(int hour, int minute, int second, int hundredths, int day, int month, int year) const;
  virtual void notifyGPRMC(int hour, int minute, int second, int hundredths, int day, int month, int year,
                           Number latitude, char northSouth, Number longitude, char eastWest) const;

private:
  // Calls f on every observer of a copy of the set, in the set's order.
  template <typename F>
  void forEachObserver(F const& f) const;

  // Ordered by address, each observer once.
  std::vector<IParserObserver*> m_observers;
};

}  // namespace nmea
