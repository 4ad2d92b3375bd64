// Axis tick positions and texts.
#pragma once

#include <QString>
#include <QVector>

namespace kgl {

// A "nice" step (1, 2 or 5 times a power of ten) giving at most maxTicks ticks
// over span; whole numbers of at least 1 when integer is set.
double niceStep(double span, int maxTicks, bool integer);
// Multiples of step within [lo, hi] (at most 500).
QVector<double> ticks(double lo, double hi, double step);
// v with as many decimals as step needs; locale-independent.
QString numberText(double v, double step);
// Seconds as "12.5s", "m:ss" or "h:mm:ss" (decimals as step needs).
QString timeText(double seconds, double step, double range);

}  // namespace kgl
