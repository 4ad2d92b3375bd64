/*
 * Decides whether a path may name an output file by running its rules in a fixed order, where the
 * first broken rule sets the result. Length and characters are judged on the whole path, the
 * remaining rules on each part between slashes.
 */
#include "filepathvalidator.h"

#include <QStringList>
#include <QVector>

namespace {

bool isReservedCharacter(QChar c) {
  static const QString reserved = QStringLiteral("<>:\"|?*");
  return c.unicode() < 0x20 || reserved.contains(c);
}

bool isReservedWord(const QString& part) {
  static const QStringList words = [] {
    QStringList list = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                        QStringLiteral("NUL")};
    for (int i = 1; i <= 9; ++i) {
      list << QStringLiteral("COM%1").arg(i) << QStringLiteral("LPT%1").arg(i);
    }
    return list;
  }();
  // Without a dot indexOf() gives -1, and left(-1) returns the whole part. "nul.tar.gz" is reduced
  // to "nul" and matches; "console" does not.
  const QString stem = part.left(part.indexOf(QLatin1Char('.')));
  return words.contains(stem, Qt::CaseInsensitive);
}

}  // namespace

int FilePathValidator::validateFilePath(const QString& path) {
  if (path.isEmpty()) return -1;
  if (path.size() >= 260) return 0;
  for (QChar c : path) {
    if (isReservedCharacter(c)) return 0;
  }
  const QStringList parts = path.split(QLatin1Char('/'));
  for (const QString& part : parts) {
    if (isReservedWord(part)) return -1;
  }
  for (const QString& part : parts) {
    // A leading, trailing or doubled slash gives empty parts: "/a//b" splits into "", "a", "" and
    // "b". Skipping them also keeps back() from being called on an empty string.
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) continue;
    const QChar last = part.back();
    if (last == QLatin1Char('.') || last == QLatin1Char(' ')) return -1;
  }
  return 1;
}
