/*
 * Builds a file name in two passes: the tokens of the map give way to their values, then reserved
 * characters become "_". The map and the case setting persist between calls, while parse changes
 * only its own copy of the pattern.
 */
#include "filenamepatternreplacer.h"

const QString FileNamePatternReplacer::exampleDate = QStringLiteral("2012-09-28");
const QString FileNamePatternReplacer::exampleTime = QStringLiteral("13h12");
const QString FileNamePatternReplacer::exampleDeviceId = QStringLiteral("0360005B");
const QString FileNamePatternReplacer::exampleProductCode = QStringLiteral("KTa-88-4X1K7");
const QString FileNamePatternReplacer::exampleSequenceNumber = QStringLiteral("003");
const QString FileNamePatternReplacer::exampleInputFile = QStringLiteral("KT_0360005B_003");
const QString FileNamePatternReplacer::exampleFilterProfile = QStringLiteral("General");

FileNamePatternReplacer::FileNamePatternReplacer(const QMap<QString, QVariant>& replacements)
    : m_replacements(replacements) {}

FileNamePatternReplacer::~FileNamePatternReplacer() = default;

void FileNamePatternReplacer::setReplacement(const QString& token, const QVariant& value) {
  m_replacements.insert(token, value);
}

void FileNamePatternReplacer::setCaseSensitive(bool caseSensitive) {
  m_caseSensitivity = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

QString FileNamePatternReplacer::parse(const QString& pattern) const {
  QString result = pattern;
  for (auto it = m_replacements.constBegin(); it != m_replacements.constEnd(); ++it) {
    // An empty token would match between every two characters.
    if (it.key().isEmpty()) continue;
    // Each replacement works on the result of the earlier ones, so a value that contains a later
    // key is itself expanded.
    result.replace(it.key(), it.value().toString(), m_caseSensitivity);
  }
  static const QString reserved = QStringLiteral("\\/:*?\"<>|");
  // Runs after the values are in, so a date given as "2012/09/28" ends as "2012_09_28"; path
  // separators in the pattern go the same way.
  for (QChar& c : result) {
    if (reserved.contains(c)) c = QLatin1Char('_');
  }
  return result;
}

QString FileNamePatternReplacer::withExamples(const QString& text) {
  // One call with all seven texts fills the places in a single pass, so a "%1" inside an example
  // would stay as it is.
  return text.arg(exampleDate, exampleDeviceId, exampleInputFile, exampleSequenceNumber, exampleProductCode,
                  exampleFilterProfile, exampleTime);
}
