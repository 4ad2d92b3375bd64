/*
 * Formats a version as text such as 2.1.0 build 7 rev 12 beta, leaving out a build, repository
 * revision or extra text that is not set; a version with nothing set gives an empty string.
 */
#include "zvtypes/zvversion.h"

#include <cstdio>
#include <string>

void ZvVersion_toString(const ZvVersion* v, ZvString* out) {
  if (!v->major && !v->minor && !v->revision && !v->build && !v->repositoryRevision && v->extra.isEmpty()) {
    ZvString_assignCharArray(out, "");
    return;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d.%d.%d", v->major, v->minor, v->revision);
  std::string text = buf;
  if (v->build) {
    std::snprintf(buf, sizeof buf, " build %d", v->build);
    text += buf;
  }
  if (v->repositoryRevision) {
    std::snprintf(buf, sizeof buf, " rev %d", v->repositoryRevision);
    text += buf;
  }
  if (!v->extra.isEmpty()) {
    text += ' ';
    text += v->extra.c_str();
  }
  ZvString_assignCharArray(out, text.c_str());
}
