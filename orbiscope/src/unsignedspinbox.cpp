/*
 * Keeps an unsigned 64-bit value between two bounds and mirrors it as decimal text in the line
 * edit. The setters, the steps and a finished edit all end in store(), which is reached only when
 * the value really changes, so valueChanged stays quiet for a repeated value. Both bounds start at
 * 0, so a range has to be set before any value but 0 can be held.
 */
#include "unsignedspinbox.h"

#include <QLineEdit>

#include <algorithm>
#include <limits>

namespace {

// Writes out only on success; a number above 18446744073709551615 fails in toULongLong.
bool parseUnsigned(QString const& text, uint64_t& out) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;  // no sign, blank or grouping
  bool ok = false;
  qulonglong const value = text.toULongLong(&ok, 10);
  if (ok) out = value;
  return ok;
}

}  // namespace

UnsignedSpinBox::UnsignedSpinBox(QWidget* parent) : QAbstractSpinBox(parent), m_value(0), m_minimum(0), m_maximum(0) {
  // The spin box takes Return itself, so its line edit never reports it: the spin box's
  // own signal comes on Return and on loss of focus.
  connect(this, &QAbstractSpinBox::editingFinished, this, &UnsignedSpinBox::handleEditingFinished);
}

void UnsignedSpinBox::store(uint64_t value) {
  m_value = value;
  lineEdit()->setText(QString::number(value));
  emit valueChanged(value);
}

void UnsignedSpinBox::setValue(uint64_t value) {
  uint64_t const clamped = std::max(std::min(value, m_maximum), m_minimum);
  if (clamped == m_value) return;
  store(clamped);
}

void UnsignedSpinBox::setMinimum(uint64_t minimum) {
  // Both bounds are settled before setValue() runs, because it clamps with them: with a range of 0
  // to 10, a minimum of 20 gives the range 20 to 20 and the value 20.
  m_minimum = minimum;
  if (m_maximum <= minimum) m_maximum = minimum;
  if (m_maximum < m_value)
    setValue(m_maximum);
  else if (m_value < minimum)
    setValue(minimum);
}

void UnsignedSpinBox::setMaximum(uint64_t maximum) {
  if (m_minimum >= maximum) m_minimum = maximum;
  m_maximum = maximum;
  if (maximum < m_value)
    setValue(maximum);
  else if (m_value < m_minimum)
    setValue(m_minimum);
}

void UnsignedSpinBox::setRange(uint64_t low, uint64_t high) {
  m_minimum = low;
  m_maximum = high < low ? low : high;
  if (m_maximum < m_value)
    setValue(m_maximum);
  else if (m_value < low)
    store(low);
}

void UnsignedSpinBox::stepBy(int steps) {
  if (steps < 0) {
    // Widening to 64 bits first lets even the lowest int be negated. A step below 0 stops at 0,
    // and setValue() then lifts it to the minimum.
    uint64_t const count = static_cast<uint64_t>(-static_cast<int64_t>(steps));
    setValue(m_value < count ? 0 : m_value - count);
    return;
  }
  uint64_t const count = static_cast<uint64_t>(steps);
  uint64_t const limit = std::numeric_limits<uint64_t>::max();
  // Compares before adding, so the sum can't wrap around.
  uint64_t const raised = m_value > limit - count ? limit : m_value + count;
  uint64_t const next = std::max(std::min(raised, m_maximum), m_minimum);
  if (next != m_value) store(next);
}

QAbstractSpinBox::StepEnabled UnsignedSpinBox::stepEnabled() const {
  StepEnabled enabled = StepNone;
  if (m_value < m_maximum) enabled |= StepUpEnabled;
  if (m_value > m_minimum) enabled |= StepDownEnabled;
  return enabled;
}

QValidator::State UnsignedSpinBox::validate(QString& text, int&) const {
  uint64_t value = 0;
  return parseUnsigned(text, value) ? QValidator::Acceptable : QValidator::Invalid;
}

void UnsignedSpinBox::handleEditingFinished() {
  uint64_t typed = 0;
  if (parseUnsigned(lineEdit()->text(), typed)) setValue(typed);
  // setValue() leaves the text alone when the value stays the same: with value and maximum at 100,
  // a typed 250 clamps to 100 and only this line puts 100 back.
  lineEdit()->setText(QString::number(m_value));
}
