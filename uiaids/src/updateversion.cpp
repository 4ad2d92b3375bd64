/*
 * Reads dotted version text into numeric parts and orders versions by those parts, writing the
 * caller's version only once the whole text has passed.
 */
#include "updateversion.h"

#include <QStringList>

bool parseVersionText(const QString& text, ZvVersion* version) {
  const QStringList parts = text.trimmed().split(QLatin1Char('.'));
  if (parts.size() < 2 || parts.size() > 4) return false;
  int32_t numbers[4] = {0, 0, 0, 0};
  for (int i = 0; i < parts.size(); ++i) {
    bool ok = false;
    const QString& part = parts[i];
    // split keeps empty parts, so "1..2" is refused here. Nine digits reach at most 999999999,
    // which fits int32_t.
    if (part.isEmpty() || part.size() > 9) return false;
    for (QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    numbers[i] = part.toInt(&ok);
    if (!ok) return false;
  }
  version->major = numbers[0];
  version->minor = numbers[1];
  version->revision = numbers[2];
  version->build = numbers[3];
  version->repositoryRevision = 0;
  version->extra = ZvString();
  return true;
}

int compareVersions(const ZvVersion& a, const ZvVersion& b) {
  const int32_t left[4] = {a.major, a.minor, a.revision, a.build};
  const int32_t right[4] = {b.major, b.minor, b.revision, b.build};
  // The first differing part decides, by number and not by text: 1.10 comes after 1.9.
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}
