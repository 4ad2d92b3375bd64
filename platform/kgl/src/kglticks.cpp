/*
 * Picks round axis steps, lists their multiples in a range and formats them as plain numbers or
 * clock times. The same step goes to all three stages, since it sets both the tick spacing and the
 * number of decimals shown.
 */
#include "kglticks.h"

#include <cmath>

namespace kgl {

double niceStep(double span, int maxTicks, bool integer) {
  if (!(span > 0) || !std::isfinite(span)) return 1.0;
  if (maxTicks < 1) maxTicks = 1;
  const double raw = span / maxTicks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  // Span 0.7 with 5 ticks gives raw 0.14, mag 0.1 and norm 1.4, so the step is 0.2.
  double step = (norm <= 1.0 ? 1.0 : norm <= 2.0 ? 2.0 : norm <= 5.0 ? 5.0 : 10.0) * mag;
  if (integer && step < 1.0) step = 1.0;
  return step;
}

QVector<double> ticks(double lo, double hi, double step) {
  QVector<double> out;
  if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi) || hi < lo) return out;
  // The small tolerance keeps a tick lying on lo when the division lands just above a whole
  // number.
  const double first = std::ceil(lo / step - 1e-9);
  for (int i = 0; i < 500; ++i) {
    const double v = (first + i) * step;
    if (v > hi + step * 1e-9) break;
    out.append(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  }
  return out;
}

static int decimalsFor(double step) {
  if (!(step > 0)) return 0;
  const int d = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return d < 0 ? 0 : d;
}

QString numberText(double v, double step) {
  if (std::fabs(v) < step * 1e-9) v = 0.0;
  if (std::fabs(v) >= 1e7 || (step > 0 && step < 1e-6)) return QString::number(v, 'g', 6);
  return QString::number(v, 'f', decimalsFor(step));
}

QString timeText(double seconds, double step, double range) {
  if (range < 60.0) return numberText(seconds, step) + QLatin1Char('s');
  const bool negative = seconds < 0;
  double s = std::fabs(seconds);
  const int decimals = decimalsFor(step);
  const double scale = std::pow(10.0, decimals);
  // Rounding before the split lets carries reach the minutes: 59.96 with step 0.1 becomes 60.0 and
  // reads "1:00.0".
  s = std::round(s * scale) / scale;
  long long whole = static_cast<long long>(std::floor(s));
  const double frac = s - whole;
  const long long h = whole / 3600, m = (whole / 60) % 60, sec = whole % 60;
  QString text = h > 0 ? QString::asprintf("%lld:%02lld:%02lld", h, m, sec)
                       : QString::asprintf("%lld:%02lld", m, sec);
  if (decimals > 0) text += QString::number(frac, 'f', decimals).mid(1);
  return negative ? QLatin1Char('-') + text : text;
}

}  // namespace kgl
