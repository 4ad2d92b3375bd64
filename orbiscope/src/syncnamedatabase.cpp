/*
 * Builds three maps from numeric synchronisation values to display texts and answers lookups from
 * them. All texts are translated in the constructor, so a translator installed later does not
 * affect an existing instance. The maps do not change after that, which lets the lookups return
 * references instead of copies; such a reference must not outlive the database.
 */
#include "syncnamedatabase.h"

#include <QObject>

namespace {

// Returns a reference to the stored text or to the fallback, so the fallback must be a lasting
// object such as m_unknown and not a temporary. A miss adds nothing to the map.
template <typename Key>
const QString& lookup(const QMap<Key, QString>& map, Key key, const QString& fallback) {
  const auto it = map.constFind(key);
  return it == map.constEnd() ? fallback : it.value();
}

}  // namespace

SyncNameDatabase::SyncNameDatabase() : m_unknown(QObject::tr("Unknown")) {
  // The position in this array is the function's value, so the order must not change: entry 7 is
  // "Sample and Send (In)". The macro only marks a text for the translation tools; the translation
  // itself happens in the tr call of the loop below.
  const char* functions[] = {QT_TRANSLATE_NOOP("QObject", "Start Recording (In)"),
                             QT_TRANSLATE_NOOP("QObject", "Stop Recording (In)"),
                             QT_TRANSLATE_NOOP("QObject", "Reset Timer (In)"),
                             QT_TRANSLATE_NOOP("QObject", "Trigger Indication (In)"),
                             QT_TRANSLATE_NOOP("QObject", "Interval Transition Measurement (Out)"),
                             QT_TRANSLATE_NOOP("QObject", "Interval Transition Recording (Out)"),
                             QT_TRANSLATE_NOOP("QObject", "Go to Operational (Out)"),
                             QT_TRANSLATE_NOOP("QObject", "Sample and Send (In)"),
                             QT_TRANSLATE_NOOP("QObject", "Send Latest (In)"),
                             QT_TRANSLATE_NOOP("QObject", "Clock Bias Estimation (In)"),
                             QT_TRANSLATE_NOOP("QObject", "Pulse With Modulation (Out)"),
                             QT_TRANSLATE_NOOP("QObject", "Start Sampling (In)"),
                             QT_TRANSLATE_NOOP("QObject", "Start Recording (Out)"),
                             QT_TRANSLATE_NOOP("QObject", "Stop Recording (Out)"),
                             QT_TRANSLATE_NOOP("QObject", "1PPS Time-pulse")};
  for (int i = 0; i < 15; ++i) m_functions.insert(i, QObject::tr(functions[i], "Synchronization function"));
  // Value 15 has no text and reads as "Unknown", so "None" cannot simply be appended to the array
  // and is inserted under 16.
  m_functions.insert(16, QObject::tr("None", "Synchronization function"));

  // Values are written out here because they have a gap: 6 has no entry and is shown as "Unknown".
  const struct {
    ZvSyncLine value;
    const char* text;
  } lines[] = {{0, QT_TRANSLATE_NOOP("QObject", "In 1")},
               {1, QT_TRANSLATE_NOOP("QObject", "In 2")},
               {2, QT_TRANSLATE_NOOP("QObject", "Bidirectional 1 <- In")},
               {3, QT_TRANSLATE_NOOP("QObject", "Clock In")},
               {4, QT_TRANSLATE_NOOP("QObject", "CTS In")},
               {5, QT_TRANSLATE_NOOP("QObject", "GNSS Clock In")},
               {7, QT_TRANSLATE_NOOP("QObject", "ReqData Message")},
               {8, QT_TRANSLATE_NOOP("QObject", "GNSS 1PPS")},
               {9, QT_TRANSLATE_NOOP("QObject", "Out 1")},
               {10, QT_TRANSLATE_NOOP("QObject", "Out 2")},
               {11, QT_TRANSLATE_NOOP("QObject", "Sync Out")},
               {12, QT_TRANSLATE_NOOP("QObject", "RTS Out")},
               {13, QT_TRANSLATE_NOOP("QObject", "None")}};
  for (const auto& l : lines) m_lines.insert(l.value, QObject::tr(l.text, "Synchronization line"));

  // Numbering starts at 1, so a polarity of 0 is also shown as "Unknown".
  const struct {
    ZvSyncPolarity value;
    const char* text;
  } polarities[] = {{1, QT_TRANSLATE_NOOP("QObject", "Rising Edge")},
                    {2, QT_TRANSLATE_NOOP("QObject", "Falling Edge")},
                    {3, QT_TRANSLATE_NOOP("QObject", "Falling & Rising Edge")}};
  for (const auto& p : polarities) m_polarities.insert(p.value, QObject::tr(p.text, "Synchronization line polarity"));
}

const QString& SyncNameDatabase::functionName(ZvSyncFunction function) const {
  return lookup(m_functions, function, m_unknown);
}

const QString& SyncNameDatabase::lineName(ZvSyncLine line) const { return lookup(m_lines, line, m_unknown); }

const QString& SyncNameDatabase::polarityName(ZvSyncPolarity polarity) const {
  return lookup(m_polarities, polarity, m_unknown);
}
