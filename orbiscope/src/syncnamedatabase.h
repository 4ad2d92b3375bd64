// The display texts of synchronisation functions, lines and polarities, translated once.
#pragma once

#include <QMap>
#include <QString>

#include "briocallback.h"

class SyncNameDatabase {
 public:
  SyncNameDatabase();

  // The value's text, or "Unknown" for a value without one.
  const QString& functionName(ZvSyncFunction function) const;
  const QString& lineName(ZvSyncLine line) const;
  const QString& polarityName(ZvSyncPolarity polarity) const;

 private:
  QMap<ZvSyncFunction, QString> m_functions;
  QMap<ZvSyncPolarity, QString> m_polarities;
  QMap<ZvSyncLine, QString> m_lines;
  QString m_unknown;
};
