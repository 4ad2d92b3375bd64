/*
 * Converts text between QString and ZvString through UTF-8, and compares the two kinds by decoding
 * the ZvString first.
 */
#include "zvqstring.h"

#include <QByteArray>

ZvString qToZorvekString(const QString& text) {
  ZvString result;
  if (text.isEmpty()) return result;
  const QByteArray bytes = text.toUtf8();
  // The count includes the terminating zero that QByteArray keeps behind its data: "abc" passes 4.
  ZvString_assign(&result, ZvSize(bytes.size()) + 1, bytes.constData());
  return result;
}

QString zorvekToQString(const ZvString& text) {
  if (text.isEmpty()) return QString();
  return QString::fromUtf8(text.c_str(), int(text.length()));
}

bool operator==(const ZvString& a, const QString& b) { return zorvekToQString(a) == b; }
bool operator==(const QString& a, const ZvString& b) { return b == a; }
