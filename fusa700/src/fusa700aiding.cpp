/*
 * Copies, loads and stores the aiding values of one sample in groups led by a validity flag. The
 * flag is handled before its values, because it decides whether they are copied or which keys must
 * exist. A cleared flag therefore leaves older values in place, and readers have to test it first.
 */
#include "fusa700aiding.h"

#include "paramio.h"

namespace zorvek {

Fusa700Aiding::~Fusa700Aiding() = default;

Fusa700Aiding& Fusa700Aiding::operator=(const Fusa700Aiding& other) {
  if (this == &other) return *this;
  magValid = other.magValid;
  // Without a new field the previous reading stays in mag, marked as stale by magValid.
  if (magValid) mag = other.mag;
  gnssValid = other.gnssValid;
  if (gnssValid) {
    gnss_pos = other.gnss_pos;
    gnss_vel = other.gnss_vel;
    gnss_heightMsl = other.gnss_heightMsl;
    gnss_pAcc = other.gnss_pAcc;
    gnss_sAcc = other.gnss_sAcc;
  }
  baroValid = other.baroValid;
  baro = other.baro;
  initialHeading = other.initialHeading;
  hasInitialHeading = other.hasInitialHeading;
  return *this;
}

// The vectors are fixed-length, so the "no elements" cases of the persisted form never arise.
void Fusa700Aiding::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  // Read first: with the flag false the "mag" key is not looked up.
  paramio::get(tree, prefix, "magValid", magValid);
  if (magValid) paramio::get(tree, prefix, "mag", mag);
  paramio::get(tree, prefix, "gnssValid", gnssValid);
  if (gnssValid) {
    try {
      paramio::get(tree, prefix, "gnss.pos", gnss_pos);
    } catch (const std::exception&) {
      // Replaces whatever standard exception the lookup raised, so callers see one code for a
      // missing or malformed position.
      throw ZvException(271, "gnss.pos", false);
    }
    paramio::get(tree, prefix, "gnss.vel", gnss_vel);
    paramio::get(tree, prefix, "gnss.heightMsl", gnss_heightMsl);
    paramio::get(tree, prefix, "gnss.pAcc", gnss_pAcc);
    paramio::get(tree, prefix, "gnss.sAcc", gnss_sAcc);
  }
  paramio::get(tree, prefix, "baroValid", baroValid);
  if (baroValid) paramio::get(tree, prefix, "baro", baro);
  paramio::get(tree, prefix, "initialHeading", initialHeading);
  paramio::get(tree, prefix, "hasInitialHeading", hasInitialHeading);
}

void Fusa700Aiding::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  paramio::put(tree, prefix, "magValid", magValid);
  paramio::put(tree, prefix, "mag", mag);
  paramio::put(tree, prefix, "gnssValid", gnssValid);
  if (gnssValid) {
    paramio::put(tree, prefix, "gnss.pos", gnss_pos);
    paramio::put(tree, prefix, "gnss.vel", gnss_vel);
    paramio::put(tree, prefix, "gnss.heightMsl", gnss_heightMsl);
    paramio::put(tree, prefix, "gnss.pAcc", gnss_pAcc);
    paramio::put(tree, prefix, "gnss.sAcc", gnss_sAcc);
  }
  paramio::put(tree, prefix, "baroValid", baroValid);
  if (baroValid) paramio::put(tree, prefix, "baro", baro);
  paramio::put(tree, prefix, "initialHeading", initialHeading);
  paramio::put(tree, prefix, "hasInitialHeading", hasInitialHeading);
}

}  // namespace zorvek
