/*
 * Keeps the set of observers and passes the values of parsed sentences on to them. A notify method
 * wraps its arguments in a lambda that calls the matching handler, and forEachObserver() runs that
 * lambda over the set as it stood before the first call. An observer attached by a handler is
 * therefore first called at the next notification, while one detached by a handler may still be
 * called in the current round and must stay alive until the notification returns.
 */
#include "nmea_parsersubject.h"

#include <algorithm>
#include <vector>

namespace nmea {

// The binary search finds the first entry not below the observer's address. Inserting there keeps
// the order that later searches rely on, and the equality test makes a second attach of the same
// observer change nothing.
void ParserSubject::attachObserver(IParserObserver& observer) {
  auto const at = std::lower_bound(m_observers.begin(), m_observers.end(), &observer);
  if (at == m_observers.end() || *at != &observer) m_observers.insert(at, &observer);
}

// An observer that is not attached is left alone: the search then ends at another entry or past
// the last one, and neither is erased.
void ParserSubject::detachObserver(IParserObserver& observer) {
  auto const at = std::lower_bound(m_observers.begin(), m_observers.end(), &observer);
  if (at != m_observers.end() && *at == &observer) m_observers.erase(at);
}

template <typename F>
void ParserSubject::forEachObserver(F const& f) const {
  // Count and array address are read before a handler runs, because a handler that attaches may
  // move the vector's storage.
  size_t const n = m_observers.size();
  IParserObserver* const* const observers = m_observers.data();
  if (n == 1) {  // the usual case: one observer, nothing to copy
    // The set is not read again after the call, so the handler may even detach itself here.
    IParserObserver& only = *observers[0];
    f(only);
    return;
  }
  // The copy lives on the stack for the usual handful of observers.
  constexpr size_t kInline = 8;
  // An empty set also comes this way: n is 0 and neither loop runs. With three observers the first
  // three slots are filled and the other five stay unset and unread.
  if (n <= kInline) {
    IParserObserver* copy[kInline];
    for (size_t i = 0; i < n; ++i) copy[i] = observers[i];
    for (size_t i = 0; i < n; ++i) f(*copy[i]);
    return;
  }
  // From nine observers on, the copy goes to the heap.
  std::vector<IParserObserver*> const copy(observers, observers + n);
  for (IParserObserver* o : copy) f(*o);
}

void ParserSubject::notifyHCHDM(Number heading) const {
  forEachObserver([&](IParserObserver& o) { o.onHCHDM(heading); });
}

void ParserSubject::notifyHCHDG(Number heading, Number deviation, Flag deviationEast, Number variation,
                                Flag variationEast) const {
  forEachObserver([&](IParserObserver& o) { o.onHCHDG(heading, deviation, deviationEast, variation, variationEast); });
}

void ParserSubject::notifyPHTRO(Number pitch, Flag bowUp, Number roll, Flag portUp) const {
  forEachObserver([&](IParserObserver& o) { o.onPHTRO(pitch, bowUp, roll, portUp); });
}

void ParserSubject::notifyPRDID(Number pitch, Number roll, Number heading) const {
  forEachObserver([&](IParserObserver& o) { o.onPRDID(pitch, roll, heading); });
}

void ParserSubject::notifyPSONCMS(PsoncmsValues values) const {
  forEachObserver([&](IParserObserver& o) { o.onPSONCMS(values); });
}

void ParserSubject::notifyHCMTW(Number temperature) const {
  forEachObserver([&](IParserObserver& o) { o.onHCMTW(temperature); });
}

void ParserSubject::notifyTSS2(Number first, Number second, Number third, Number fourth) const {
  forEachObserver([&](IParserObserver& o) { o.onTSS2(first, second, third, fourth); });
}

void ParserSubject::notifyEM1000(Number roll, Number pitch, Number heave, Number heading) const {
  forEachObserver([&](IParserObserver& o) { o.onEM1000(roll, pitch, heave, heading); });
}

void ParserSubject::notifyHEHDT(Number heading) const {
  forEachObserver([&](IParserObserver& o) { o.onHEHDT(heading); });
}

void ParserSubject::notifyHEROT(Number rateOfTurn) const {
  forEachObserver([&](IParserObserver& o) { o.onHEROT(rateOfTurn); });
}

void ParserSubject::notifyInitializeParse(char const* begin, char const* end) const {
  forEachObserver([&](IParserObserver& o) { o.onInitializeParse(begin, end); });
}

void ParserSubject::notifyPTCF(Number first, Number second, Number third, Number fourth, Number fifth) const {
  forEachObserver([&](IParserObserver& o) { o.onPTCF(first, second, third, fourth, fifth); });
}

void ParserSubject::notifyZVVEL(Number first, Number second, Number third) const {
  forEachObserver([&](IParserObserver& o) { o.onZVVEL(first, second, third); });
}

void ParserSubject::notifyGPGGA(int hour, int minute, int second, int hundredths, Number latitude, char northSouth,
                                Number longitude, char eastWest, Number satellites, Number horizontalDilution,
                                Number altitude, Number geoidSeparation) const {
  forEachObserver([&](IParserObserver& o) {
    o.onGPGGA(hour, minute, second, hundredths, latitude, northSouth, longitude, eastWest, satellites,
              horizontalDilution, altitude, geoidSeparation);
  });
}

void ParserSubject::notifyGPZDA(int hour, int minute, int second, int hundredths, int day, int month,
                                int year) const {
  forEachObserver([&](IParserObserver& o) { o.onGPZDA(hour, minute, second, hundredths, day, month, year); });
}

void ParserSubject::notifyGPRMC(int hour, int minute, int second, int hundredths, int day, int month, int year,
                                Number latitude, char northSouth, Number longitude, char eastWest) const {
  forEachObserver([&](IParserObserver& o) {
    o.onGPRMC(hour, minute, second, hundredths, day, month, year, latitude, northSouth, longitude, eastWest);
  });
}

}  // namespace nmea
