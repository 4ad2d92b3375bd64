// File names from patterns with angle-bracket tokens such as "<deviceid>".
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include "addinbase_global.h"

class ADDINBASE_EXPORT FileNamePatternReplacer {
 public:
  // Keys are the tokens with their brackets. Matching starts case-insensitive.
  explicit FileNamePatternReplacer(const QMap<QString, QVariant>& replacements = {});
  ~FileNamePatternReplacer();

  void setReplacement(const QString& token, const QVariant& value);
  void setCaseSensitive(bool caseSensitive);
  bool isCaseSensitive() const { return m_caseSensitivity == Qt::CaseSensitive; }

  // Replaces every token of the map, in ascending key order, by its value's text,
  // then each of \ / : * ? " < > | by "_" (so an unknown token stays as text with
  // "_" for its brackets).
  QString parse(const QString& pattern) const;

  // Example values shown in the help of pattern fields.
  static const QString exampleDate;
  static const QString exampleTime;
  static const QString exampleDeviceId;
  static const QString exampleProductCode;
  static const QString exampleSequenceNumber;
  static const QString exampleInputFile;
  static const QString exampleFilterProfile;
  // The text with %1 to %7 filled with the examples of date, device id, input file,
  // sequence number, product code, filter profile and time, in this order.
  static QString withExamples(const QString& text);

 private:
  QMap<QString, QVariant> m_replacements;
  Qt::CaseSensitivity m_caseSensitivity = Qt::CaseInsensitive;
};
