/*
 * Supplies the destructors and the empty default handlers of the interfaces, so that an observer
 * overrides only the sentences it cares about.
 */
#include "nmea_common.h"

namespace nmea {

Common::~Common() = default;

// Being virtual, it lets an observer be deleted through a pointer to this interface.
IParserObserver::~IParserObserver() = default;
// The handlers have empty bodies instead of being pure virtual; a sentence nobody overrides is
// dropped silently.
void IParserObserver::onInitializeParse(char const*, char const*) {}
void IParserObserver::onHCHDM(Number) {}
void IParserObserver::onHCHDG(Number, Number, Flag, Number, Flag) {}
void IParserObserver::onPHTRO(Number, Flag, Number, Flag) {}
void IParserObserver::onHCMTW(Number) {}
void IParserObserver::onPRDID(Number, Number, Number) {}
void IParserObserver::onPSONCMS(PsoncmsValues) {}
void IParserObserver::onTSS2(Number, Number, Number, Number) {}
void IParserObserver::onEM1000(Number, Number, Number, Number) {}
void IParserObserver::onHEHDT(Number) {}
void IParserObserver::onHEROT(Number) {}
void IParserObserver::onPTCF(Number, Number, Number, Number, Number) {}
void IParserObserver::onZVVEL(Number, Number, Number) {}
void IParserObserver::onGPGGA(int, int, int, int, Number, char, Number, char, Number, Number, Number, Number) {}
void IParserObserver::onGPZDA(int, int, int, int, int, int, int) {}
void IParserObserver::onGPRMC(int, int, int, int, int, int, int, Number, char, Number, char) {}

IParser::~IParser() = default;

}  // namespace nmea
