/*
 * Shows and edits a device's test record: noise figures, calibration residuals, test date and
 * tester. doUpdateFromDevice fills the fields from the record; doApply checks them, writes them
 * into the record and has it stored. The date is kept as a 16-bit day number, which dateText
 * writes in the locale's long format and serialFromText reads back. Both walk the tokens that
 * tokenize makes of the locale's pattern, so a change there affects writing and reading alike.
 */
#include "basictestreportktspage.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <algorithm>
#include <cstring>

#include "briodevice.h"
#include "measurementpauser.h"
#include "spexmanager.h"

namespace {

// Tester codes in list order.
const int kTesterCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 97, 98, 99};

// One element of a date pattern: a run of d, M or y (count letters), or literal text.
struct DateToken {
  QChar letter;  // null for literal text
  int count = 0;
  QString text;
};

// Qt's date pattern syntax: d to dddd, M to MMMM, yy and yyyy, text in single quotes
// with '' for a quote.
QVector<DateToken> tokenize(const QString& pattern) {
  QVector<DateToken> out;
  const auto literal = [&out](const QString& t) {
    if (t.isEmpty()) return;
    // Neighbouring literal pieces are joined, so the reader compares them in one go: "d 'de' MMMM"
    // gives d, " de " and MMMM.
    if (!out.isEmpty() && out.last().letter.isNull())
      out.last().text += t;
    else
      out.push_back({QChar(), 0, t});
  };
  for (int i = 0; i < pattern.size();) {
    const QChar c = pattern[i];
    if (c == QLatin1Char('\'')) {
      int j = i + 1;
      QString text;
      while (j < pattern.size()) {
        if (pattern[j] == QLatin1Char('\'')) {
          // A doubled quote inside quoted text stands for one quote and does not end the text.
          if (j + 1 < pattern.size() && pattern[j + 1] == QLatin1Char('\'')) {
            text += QLatin1Char('\'');
            j += 2;
            continue;
          }
          break;
        }
        text += pattern[j++];
      }
      // Two quotes with nothing between them mean a quote character. The test on j keeps a lone
      // quote at the end of the pattern, which also has no text, from counting as one.
      literal(i + 1 == j && j < pattern.size() ? QStringLiteral("'") : text);
      // Steps over the closing quote; without one this lands past the end and the loop stops.
      i = j + 1;
      continue;
    }
    if (c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y')) {
      int j = i;
      while (j < pattern.size() && pattern[j] == c) ++j;
      int run = j - i;
      while (run > 0) {
        // Longer runs are split: ddddd gives dddd and d. For y only 4 and 2 are fields, so yyy
        // gives yy and a literal y.
        int n = std::min(run, 4);
        if (c == QLatin1Char('y')) n = n >= 4 ? 4 : (n >= 2 ? 2 : 0);
        if (n == 0) {
          literal(QString(c));
          run -= 1;
        } else {
          out.push_back({c, n, QString()});
          run -= n;
        }
      }
      i = j;
      continue;
    }
    literal(QString(c));
    ++i;
  }
  return out;
}

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// The longest of names (1-based) that text holds at pos, case-insensitively; 0 for none.
int matchName(const QString& text, int& pos, const QStringList& names) {
  // The longest match wins, so a name that is the beginning of another one does not cut it short.
  // Empty names never match, as a name must be longer than the best so far, which starts at 0.
  int best = 0, bestLength = 0;
  for (int i = 0; i < names.size(); ++i) {
    const QString& n = names[i];
    if (n.size() > bestLength && text.midRef(pos, n.size()).compare(n, Qt::CaseInsensitive) == 0)
      best = i + 1, bestLength = n.size();
  }
  // Moves on only by what matched, so pos stays put when the result is 0.
  pos += bestLength;
  return best;
}

// Up to max decimal digits at pos; -1 for none.
int readDigits(const QString& text, int& pos, int max) {
  // The limit max, at most 4 in the calls here, keeps v far from overflow. The count n separates
  // "no digit", -1, from a real 0.
  int v = 0, n = 0;
  while (n < max && pos < text.size() && text[pos].isDigit()) v = v * 10 + text[pos++].digitValue(), ++n;
  return n == 0 ? -1 : v;
}

// QDate follows the real calendar, where February 1900 has 28 days, and would thus refuse a day
// that the date system numbers.
int daysIn1900System(int month, int year) {
  if (month == 2 && year == 1900) return 29;  // the date system's own 29 February
  return QDate(year, month, 1).daysInMonth();
}

}  // namespace

BasicTestReportKtsPage::BasicTestReportKtsPage(BrioDevice& device, QWidget* parent)
    : KtSettingsOptionsPage(device, parent) {
  QGridLayout* grid = setUpRecordForm(QStringLiteral("BasicTestReportKtsPage"));
  resize(422, 332);
  const auto addLabel = [this, grid](const char* name, const QString& text, int row, int column, int span) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QLatin1String(name));
    grid->addWidget(l, row, column, 1, span);
    return l;
  };
  m_accUnit = addLabel("accUnitLabel", QStringLiteral("UnitAcc"), 0, 1, 3);
  QLabel* acc = addLabel("accLabel", tr("Accelerometers"), 1, 0, 1);
  m_accNoise = vectorRow("accNoise", 1);
  m_gyrUnit = addLabel("gyrUnitLabel", QStringLiteral("UnitGyr"), 2, 1, 3);
  QLabel* gyr = addLabel("gyrLabel", tr("Rate Gyros"), 3, 0, 1);
  m_gyrNoise = vectorRow("gyrNoise", 3);
  grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 4);
  m_magUnit = addLabel("magUnitLabel", QStringLiteral("UnitMag"), 4, 1, 3);
  QLabel* mag = addLabel("magLabel", tr("Magnetometer"), 5, 0, 1);
  m_magNoise = vectorRow("magNoise", 5);
  grid->addWidget(separatorLine(this, QStringLiteral("line")), 6, 0);
  grid->addWidget(separatorLine(this, QStringLiteral("line_2")), 6, 1, 1, 3);
  // The names of this row's label, fields and lines begin with the text that doUpdateFromDevice
  // passes to showSection; keep them in step.
  addLabel("staticCalResidualsLabel", tr("Static Cal Residuals"), 8, 0, 1);
  m_residuals = vectorRow("staticCalResiduals", 8);
  grid->addWidget(separatorLine(this, QStringLiteral("staticCalResidualsLine0")), 9, 0);
  grid->addWidget(separatorLine(this, QStringLiteral("staticCalResidualsLine1")), 9, 1, 1, 3);
  // The doubled ampersand shows as one; a single one would mark a shortcut letter.
  QLabel* date = addLabel("dateLabel", tr("Test && Calibration Date"), 10, 0, 1);
  date->setMinimumWidth(110);
  m_testDate = recordField(QStringLiteral("testDateLineEdit"));
  grid->addWidget(m_testDate, 10, 1, 1, 2);
  grid->addWidget(separatorLine(this, QStringLiteral("line_5")), 11, 0);
  grid->addWidget(separatorLine(this, QStringLiteral("line_6")), 11, 1, 1, 3);
  addLabel("personLabel", tr("Test Person ID"), 12, 0, 1);
  m_tester = new QComboBox(this);
  m_tester->setObjectName(QStringLiteral("testPersonComboBox"));
  grid->addWidget(m_tester, 12, 1);
  grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 13, 1);
  acc->setBuddy(m_accNoise[0]);
  gyr->setBuddy(m_gyrNoise[0]);
  mag->setBuddy(m_magNoise[0]);
  date->setBuddy(m_testDate);

  // setTabOrder links two widgets at a time, so last carries the chain from field to field, row by
  // row, and then on to the date and the tester. It is null only before the first field.
  QWidget* last = nullptr;
  for (const Row* row : {&m_accNoise, &m_gyrNoise, &m_magNoise, &m_residuals})
    for (QLineEdit* e : *row) {
      if (last) setTabOrder(last, e);
      last = e;
    }
  setTabOrder(last, m_testDate);
  setTabOrder(m_testDate, m_tester);

  m_tester->clear();
  // The code goes in as item data because it differs from the list position at the end: 97 stands
  // at index 23. The list is filled before the change signals are connected, so filling does not
  // mark the page.
  for (int code : kTesterCodes)
    m_tester->addItem(QStringLiteral("%1 - %2").arg(code).arg(tr("Tester %1").arg(code)), code);
  // Edits mark the page, so that the dialog's Apply reaches it.
  connectChangedSignals(this);
}

BasicTestReportKtsPage::Row BasicTestReportKtsPage::vectorRow(const char* key, int row) {
  Row r;
  // Residual fields are numbered and the others named by axis: staticCalResiduals0LineEdit, but
  // accNoiseXLineEdit.
  const bool axes = std::strcmp(key, "staticCalResiduals") != 0;
  const char* suffixes[] = {axes ? "X" : "0", axes ? "Y" : "1", axes ? "Z" : "2"};
  for (int i = 0; i < 3; ++i) {
    QLineEdit* e = recordField(QLatin1String(key) + QLatin1String(suffixes[i]) + QLatin1String("LineEdit"));
    // The cast needs the grid to be this page's layout already, so rows can be made only after
    // setUpRecordForm. Column 0 is left to the label.
    static_cast<QGridLayout*>(layout())->addWidget(e, row, i + 1);
    r[static_cast<size_t>(i)] = e;
  }
  return r;
}

QString BasicTestReportKtsPage::dateText(uint16_t serial, const QLocale& locale) {
  unsigned char day = 0, month = 0;
  unsigned short year = 0;
  convertExcelSerialDateToDMY(serial, day, month, year);
  // Worked out from the serial because QDate lacks the date system's 29 February 1900. Serial
  // 41180, 28 September 2012, gives 41186 % 7 = 5, a Friday.
  const int weekday = (serial + 6) % 7;  // 0 Sunday; QLocale counts 1 Monday to 7 Sunday
  const int qtWeekday = weekday == 0 ? 7 : weekday;
  QString out;
  for (const DateToken& t : tokenize(locale.dateFormat(QLocale::LongFormat))) {
    if (t.letter.isNull()) {
      out += t.text;
    } else if (t.letter == QLatin1Char('d')) {
      if (t.count == 1) out += QString::number(day);
      else if (t.count == 2) out += twoDigits(day);
      else out += locale.dayName(qtWeekday, t.count == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
    } else if (t.letter == QLatin1Char('M')) {
      if (t.count == 1) out += QString::number(month);
      else if (t.count == 2) out += twoDigits(month);
      else out += locale.monthName(month, t.count == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
    } else {
      out += t.count == 2 ? twoDigits(year % 100) : QString::number(year);
    }
  }
  return out;
}

// Accepts year-month-day digits in any locale, or the locale's long format. Each refusal returns
// before *serial is written, and serial may be null when only the check is wanted.
bool BasicTestReportKtsPage::serialFromText(const QString& input, const QLocale& locale, uint16_t* serial) {
  const QString text = input.trimmed();
  int day = -1, month = -1, year = -1;
  static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
  const QRegularExpressionMatch m = iso.match(text);
  if (m.hasMatch()) {
    year = m.captured(1).toInt(), month = m.captured(2).toInt(), day = m.captured(3).toInt();
  } else {
    QStringList longMonths, shortMonths, longDays, shortDays;
    // The lists start at month 1 and weekday 1, so the position that matchName returns is the
    // month's number.
    for (int i = 1; i <= 12; ++i)
      longMonths << locale.monthName(i, QLocale::LongFormat), shortMonths << locale.monthName(i, QLocale::ShortFormat);
    for (int i = 1; i <= 7; ++i)
      longDays << locale.dayName(i, QLocale::LongFormat), shortDays << locale.dayName(i, QLocale::ShortFormat);
    int pos = 0;
    // With the pattern "dddd, MMMM d, yyyy", "Friday, September 28, 2012" is eaten piece by piece:
    // weekday, ", ", month 9, a blank, 28, ", " and 2012. pos moves along with each token.
    for (const DateToken& t : tokenize(locale.dateFormat(QLocale::LongFormat))) {
      if (t.letter.isNull()) {
        // Literal text must agree exactly, unlike the names, where case does not matter.
        if (text.midRef(pos, t.text.size()) != t.text) return false;
        pos += t.text.size();
      } else if (t.letter == QLatin1Char('d')) {
        if (t.count <= 2) {
          day = readDigits(text, pos, 2);
          if (day < 0) return false;
        } else if (!matchName(text, pos, t.count == 3 ? shortDays : longDays)) {
          return false;  // the weekday is read but not checked
        }
      } else if (t.letter == QLatin1Char('M')) {
        month = t.count <= 2 ? readDigits(text, pos, 2) : matchName(text, pos, t.count == 3 ? shortMonths : longMonths);
        // Catches both kinds of failure: -1 from readDigits and 0 from matchName.
        if (month <= 0) return false;
      } else {
        year = readDigits(text, pos, t.count);
        if (year < 0) return false;
        if (t.count == 2) year += 1900;
      }
    }
    // Text left over after the last token refuses the whole input.
    if (pos != text.size()) return false;
  }
  // Also catches a part that the pattern did not contain and that is still -1. It has to come
  // before the casts below, which would cut large numbers down to a plausible day or month.
  if (month < 1 || month > 12 || year < 1899 || year > 2079 || day < 1) return false;
  if (day > daysIn1900System(month, year)) return false;
  const int s = convertDMYToExcelSerialDate(static_cast<unsigned char>(day), static_cast<unsigned char>(month),
                                            static_cast<unsigned short>(year));
  // The year 2079 passes the check above, but 16 bits end within it, at serial 65535 on 4 June.
  if (s < 0 || s > 0xFFFF) return false;
  // The date system begins on 31 December 1899 (serial 0).
  unsigned char d = 0, mo = 0;
  unsigned short y = 0;
  convertExcelSerialDateToDMY(static_cast<unsigned short>(s), d, mo, y);
  // The way back must give the same day. Of 1899, which the year check lets through, only 31
  // December has a serial.
  if (d != day || mo != month || y != year) return false;
  if (serial) *serial = static_cast<uint16_t>(s);
  return true;
}

void BasicTestReportKtsPage::doUpdateFromDevice() {
  if (SpexManager* spex = this->spex()) {
    if (spex->hasNoiseDensityAcc()) {
      m_accUnit->setText(tr("Noise density"));
      setVectorText(m_accNoise, spex->noiseDensityAcc());
    }
    if (spex->hasNoiseDensityGyr()) {
      m_gyrUnit->setText(tr("Noise density"));
      setVectorText(m_gyrNoise, spex->noiseDensityGyr());
    }
    // Sigma noise comes after noise density and uses the same row, so a record that has both shows
    // sigma noise under its heading.
    if (spex->hasSigmaNoiseAcc()) {
      m_accUnit->setText(tr("1 sigma noise"));
      setVectorText(m_accNoise, spex->sigmaNoiseAcc());
    }
    if (spex->hasSigmaNoiseGyr()) {
      m_gyrUnit->setText(tr("1 sigma noise"));
      setVectorText(m_gyrNoise, spex->sigmaNoiseGyr());
    }
    if (spex->hasSigmaNoiseMag()) {
      m_magUnit->setText(tr("1 sigma noise"));
      setVectorText(m_magNoise, spex->sigmaNoiseMag());
    }
    const bool residuals = spex->hasStaticCalResiduals();
    if (residuals) setVectorText(m_residuals, spex->staticCalResiduals());
    showSection(QStringLiteral("staticCalResiduals"), residuals);
    // setText also clears the field's modified flag, by which doApply later tells an edited date
    // from a filled one.
    m_testDate->setText(dateText(spex->testAndCalDate(), QLocale()));
    // setText leaves the cursor at the end; moving it to 0 shows the start of a date too long for
    // the field.
    m_testDate->setCursorPosition(0);
    // Filling is no edit.
    const QSignalBlocker quiet(m_tester);
    const int code = spex->testPersonId();
    int index = m_tester->findData(code);
    // A code outside the list gets an item with its bare number, so that Apply writes the same
    // code back. The item stays, and the next update finds it.
    if (index < 0) {
      m_tester->addItem(QString::number(code), code);
      index = m_tester->count() - 1;
    }
    m_tester->setCurrentIndex(index);
  }
  // Comes last, so that nothing set off by the filling leaves the page marked as changed.
  setHaveChanges(false);
}

void BasicTestReportKtsPage::doApply() {
  const QString title = tr("Write Settings");
  QStringList bad = unparsableFields(this);
  // The date is no number, so it is taken off the list of unreadable fields and judged by
  // serialFromText instead.
  bad.removeAll(m_testDate->objectName());
  uint16_t serial = 0;
  // A date nobody touched is not parsed, so a locale format that cannot be read back does not
  // block Apply.
  const bool dateEdited = m_testDate->isModified();
  if (dateEdited && !serialFromText(m_testDate->text(), QLocale(), &serial)) bad << m_testDate->objectName();
  // Leaves before the measurement is paused or the record touched, so one unreadable field keeps
  // all the others from being written.
  if (!refuseUnreadable(title, bad)) return;
  // Lives until the end of the function and so beyond storeSpex.
  BrioDeviceMeasurementPauser pause(device(), true);
  if (SpexManager* spex = this->spex()) {
    zorvek::Spex* record = spex->spex();
    // A vector is set only where the record already has one, so Apply adds no noise or residual
    // entry that was absent.
    if (record->hasNoiseDensityAcc()) record->setNoiseDensityAcc(vectorText(m_accNoise, record->noiseDensityAcc()));
    if (record->hasNoiseDensityGyr()) record->setNoiseDensityGyr(vectorText(m_gyrNoise, record->noiseDensityGyr()));
    if (record->hasSigmaNoiseAcc()) record->setSigmaNoiseAcc(vectorText(m_accNoise, record->sigmaNoiseAcc()));
    if (record->hasSigmaNoiseGyr()) record->setSigmaNoiseGyr(vectorText(m_gyrNoise, record->sigmaNoiseGyr()));
    if (record->hasSigmaNoiseMag()) record->setSigmaNoiseMag(vectorText(m_magNoise, record->sigmaNoiseMag()));
    if (record->hasStaticCalResiduals())
      record->setStaticCalResiduals(vectorText(m_residuals, record->staticCalResiduals()));
    // An unedited field writes the record's own day back.
    record->setTestAndCalDate(dateEdited ? serial : record->testAndCalDate());
    record->setTestPersonId(static_cast<uint16_t>(m_tester->currentData().toUInt()));
  }
  // Without a record nothing is sent: the base reports it.
  setHaveChanges(!storeSpex());
}
