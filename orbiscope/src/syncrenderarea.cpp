/*
 * Draws a schematic pulse diagram of one synchronization entry. The setters store a value and
 * request a repaint, and those that affect the pulse width also recompute the width that is drawn.
 * paintEvent draws the background and then walks a row of frames of equal length, adding pulses,
 * flat stretches and dotted gaps to a single path. The current level and the PWM width alternate
 * during that walk, so the frames must be drawn from left to right, starting from a reset state.
 */
#include "syncrenderarea.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr ZvSyncFunction kAreaPwm = 10, kAreaPps = 14, kAreaNoFunction = 16;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

SyncRenderArea::SyncRenderArea(QWidget* parent) : QWidget(parent) {
  m_setting.line = 13;
  m_setting.function = kAreaNoFunction;
  m_setting.polarity = 1;
  m_setting.pulseWidth = 1000;
  setBackgroundRole(QPalette::Base);
  adjustPulseWidth();
}

// The time one drawn frame stands for: one second for function 14, otherwise the update period. At
// 100 Hz the period is 10 ms and the frame 10000 µs.
double SyncRenderArea::frameMicroseconds() const {
  return m_setting.function == kAreaPps ? 1000000.0 : 1000.0 * m_periodMs;
}

// Finds the width to draw, keeping it below the frame length so that the falling edge stays
// visible. In a frame of 10000 µs a width of 1000 is kept and 20000 becomes 9999. A width of 0
// depends on the zero-width mode.
void SyncRenderArea::adjustPulseWidth() {
  if (m_setting.pulseWidth != 0) {
    const double limit = frameMicroseconds();
    if (limit > m_setting.pulseWidth)
      m_adjustedPulseWidth = m_setting.pulseWidth;
    else  // a frame of no length (rate 0 or below) draws no width
      m_adjustedPulseWidth = limit >= 1.0 ? static_cast<unsigned int>(limit - 1.0) : 0u;
  } else if (m_zeroPwMode == ZeroPwOneMicrosecond) {
    m_adjustedPulseWidth = 1;
  } else if (m_zeroPwMode == ZeroPwNoPulses) {
    m_adjustedPulseWidth = 0;
  } else {
    // Uses 1000 µs for each pixel of the widget. A widget 500 pixels wide gives 500000 µs, far
    // beyond a 10000 µs frame, so the level stays active past the frame's end.
    m_adjustedPulseWidth = 1000u * static_cast<unsigned int>(std::max(0, width()));
  }
  update();
}

void SyncRenderArea::setZeroPwMode(ZeroPwMode mode) {
  m_zeroPwMode = mode;
  adjustPulseWidth();
}

void SyncRenderArea::setUpdateRate(int updateRate) {
  // A rate of 0 or below has no period: frames then have no length.
  m_periodMs = updateRate > 0 ? (1.0 / updateRate) * 1000.0 : 0.0;
  adjustPulseWidth();
}

void SyncRenderArea::setFunctionText(const QString& functionText) {
  m_functionText = functionText;
  update();
}
void SyncRenderArea::setFunction(ZvSyncFunction function) {
  m_setting.function = function;
  update();
}
void SyncRenderArea::setPolarity(ZvSyncPolarity polarity) {
  m_setting.polarity = polarity;
  update();
}
// Despite the parameter's name, true means a single action: an output then shows one pulse, and an
// input gets one arrow.
void SyncRenderArea::setTriggerOnce(bool repeated) {
  m_triggerOnce = repeated;
  adjustPulseWidth();
}
void SyncRenderArea::setSkipFirst(unsigned short skipFirst) {
  m_setting.skipFirst = skipFirst;
  update();
}
void SyncRenderArea::setSkipFactor(unsigned short skipFactor) {
  m_setting.skipFactor = skipFactor;
  update();
}
void SyncRenderArea::setPulseWidth(unsigned int pulseWidth) {
  m_setting.pulseWidth = pulseWidth;
  adjustPulseWidth();
}
void SyncRenderArea::setOffset(int offset) {
  m_setting.offset = offset;
  update();
}
void SyncRenderArea::setClockPeriod(unsigned short period) {
  m_setting.clockPeriod = period;
  update();
}
void SyncRenderArea::setInput(bool input) {
  m_input = input;
  update();
}
void SyncRenderArea::setStartSampling(bool startSampling) {
  m_startSampling = startSampling;
  update();
}

// The idle level. Polarity 2 swaps it with the active level, and polarity 3 swaps them after every
// toggle, so the result can change while a diagram is being drawn.
double SyncRenderArea::lowLevel() const {
  const bool inverted = m_setting.polarity == 2 || (m_setting.polarity == 3 && m_levelToggled);
  return inverted ? LEVEL_HIGH : LEVEL_LOW;
}

double SyncRenderArea::highLevel() const {
  const bool inverted = m_setting.polarity == 2 || (m_setting.polarity == 3 && m_levelToggled);
  return inverted ? LEVEL_LOW : LEVEL_HIGH;
}

void SyncRenderArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Both flags flip during drawing. Without the reset, the next repaint could start at the other
  // level or with the other PWM width.
  m_levelToggled = false;
  m_pwmNarrow = false;
  if (m_setting.function == kAreaNoFunction || m_setting.polarity == 0) return;
  drawBackground(&painter);
  drawOutputPulse(&painter);
}

void SyncRenderArea::drawBackground(QPainter* painter) {
  const QColor dark = palette().color(QPalette::Active, QPalette::Dark);
  if (!m_input) {
    const int s = drawOffset(m_setting.offset);
    QPen dashed(dark, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    QPen dotted(dark, 1, Qt::DotLine, Qt::RoundCap, Qt::RoundJoin);
    for (int i = 0; i < MAX_PULSES; ++i) {
      const int x = FRAME1_XPOS + FRAME_LENGTH * i;
      painter->setPen(dashed);
      painter->drawLine(QPointF(x - s, TEXT_HEIGHT), QPointF(x - s, height() - 1));
      drawOffsetArrow(painter, m_setting.offset, false, x, dotted, QBrush(dark));
    }
    painter->setPen(QPen(dark));
  } else {
    painter->setPen(QPen(palette().color(QPalette::WindowText)));
  }
  painter->drawText(QRect(0, 0, 200, TEXT_HEIGHT), Qt::AlignCenter, m_functionText);
}

void SyncRenderArea::drawOutputPulse(QPainter* painter) {
  painter->setPen(QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  QPainterPath path(QPointF(0, lowLevel()));
  path.lineTo(FRAME1_XPOS, lowLevel());
  drawSyncFrames(painter, &path);
  // The pen is set again because dotted frames change the painter's pen. The path comes last and
  // without a brush, so it is stroked and not filled.
  painter->setPen(QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(path);
}

// First chooses how many frames to draw, then what each one shows. When there is a single action,
// or the level never returns, one frame is enough, or two if a skipped one comes first.
void SyncRenderArea::drawSyncFrames(QPainter* painter, QPainterPath* path) {
  int frameCount;
  const bool noWidth = m_setting.pulseWidth == 0;
  if (m_input) {
    frameCount = MAX_PULSES;
  } else if (m_triggerOnce) {
    frameCount = (noWidth && m_zeroPwMode == ZeroPwNoPulses) ? 0 : (m_setting.skipFirst != 0 ? 2 : 1);
  } else if (!noWidth) {
    frameCount = MAX_PULSES;
  } else if (m_zeroPwMode == ZeroPwNoPulses) {
    frameCount = 0;
  } else if (m_zeroPwMode == ZeroPwOneMicrosecond) {
    frameCount = MAX_PULSES;
  } else {
    frameCount = m_setting.skipFirst != 0 ? 2 : 1;
  }
  double x = FRAME1_XPOS;
  // Counts the frames since the last pulse; 0 means the next frame acts. With a skip factor of 2,
  // c goes 1, 2 and then back to 0, which gives one pulse followed by two skipped frames.
  int c = 0;
  const int firstActing = m_setting.skipFirst != 0 ? 1 : 0;
  for (int i = 0; i < frameCount; ++i) {
    if (m_startSampling) {
      if (i == 2) {
        drawSinglePulse(painter, path, x);
        drawArrow(painter, x);
      } else {
        path->lineTo(x + FRAME_LENGTH, lowLevel());
        if (i >= 3) drawArrow(painter, x);
      }
    } else if (i == 0 && m_setting.skipFirst > 1) {
      drawDottedFrame(painter, path, x);
      c = 0;
    } else if (i == 0 && m_setting.skipFirst == 1) {
      path->lineTo(x + FRAME_LENGTH, lowLevel());
      // A skip factor above 2 does not fit the few frames, so the third one is dotted and stands
      // for the whole gap. Resetting c lets the next frame act.
      c = 0;
    } else if (i == 2 && m_setting.skipFactor > 2) {
      drawDottedFrame(painter, path, x);
      c = 0;
    } else if (c != 0) {
      // An input signal still arrives in a skipped frame, so its pulse is drawn, but without the
      // arrow that marks an action. An output stays flat.
      if (m_input)
        drawSinglePulse(painter, path, x);
      else
        path->lineTo(x + FRAME_LENGTH, lowLevel());
      ++c;
      if (c > m_setting.skipFactor) c = 0;
    } else {
      drawSinglePulse(painter, path, x);
      if (m_input && (i == firstActing || !m_triggerOnce)) drawArrow(painter, x);
      c = 1;
      if (c > m_setting.skipFactor) c = 0;
    }
    x += FRAME_LENGTH;
  }
  // Extends the line to the right edge at the level reached last, whether idle or active.
  if (path->currentPosition().x() < width()) path->lineTo(width() - 1, path->currentPosition().y());
}

void SyncRenderArea::drawSinglePulse(QPainter*, QPainterPath* path, double x) {
  const double a = highLevel(), idle = lowLevel();
  const double frame = frameMicroseconds();
  if (m_setting.function == kAreaPwm) {
    path->lineTo(x, a);
    const double w = m_pwmNarrow ? PWM_NARROW : PWM_WIDE;
    const double x1 = frame > 0 ? x + FRAME_LENGTH * w / frame : x;
    path->lineTo(x1, a);
    path->lineTo(x1, idle);
    path->lineTo(x + FRAME_LENGTH, idle);
    m_pwmNarrow = !m_pwmNarrow;
  } else if (m_setting.polarity == 3) {
    // With polarity 3 each event is one edge. The level holds to the end of the frame, and the
    // flip below makes it the idle level of the frames that follow.
    path->lineTo(x, a);
    path->lineTo(x + FRAME_LENGTH, a);
    m_levelToggled = !m_levelToggled;
  } else {
    path->lineTo(x, a);
    // Scales time to pixels: 1000 µs of a 10000 µs frame covers a tenth of FRAME_LENGTH. A frame
    // without length gives a width of zero and avoids the division.
    const double x1 = frame > 0 ? x + FRAME_LENGTH * m_adjustedPulseWidth / frame : x;
    path->lineTo(x1, a);
    if (m_setting.pulseWidth != 0 || m_zeroPwMode != ZeroPwActiveLevel) path->lineTo(x1, idle);
    if (x1 < x + FRAME_LENGTH) path->lineTo(x + FRAME_LENGTH, idle);
  }
}

void SyncRenderArea::drawDottedFrame(QPainter* painter, QPainterPath* path, double x) {
  const double idle = lowLevel();
  path->lineTo(x + 20, idle);
  painter->setPen(QPen(Qt::red, 2, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
  painter->drawLine(QPoint(static_cast<int>(x + 20), static_cast<int>(idle)),
                    QPoint(static_cast<int>(x + 80), static_cast<int>(idle)));
  painter->setPen(QPen(palette().color(QPalette::Active, QPalette::Dark), 2));
  // The third frame shows the skip factor and the first one skipFirst. They are told apart by
  // position, so this holds only while FRAME1_XPOS plus two frame lengths is 250.
  const int n = static_cast<int>(x) == 250 ? m_setting.skipFactor : m_setting.skipFirst;
  painter->drawText(QPointF(x + 40, idle - 5), tr("n=%1").arg(n));
  // Moves without drawing, so the solid path leaves a gap where the dots are.
  path->moveTo(x + 80, idle);
  path->lineTo(x + FRAME_LENGTH, idle);
  painter->setPen(QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
}

void SyncRenderArea::drawArrow(QPainter* painter, double x) {
  const QColor dark = palette().color(QPalette::Active, QPalette::Dark);
  const int s = drawOffset(m_setting.offset);
  const int xi = static_cast<int>(x);
  drawArrow(painter, QPoint(xi + s, TEXT_HEIGHT), QPoint(xi + s, ARROWLENGTH),
            QPen(dark, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin), QBrush(dark));
  drawOffsetArrow(painter, m_setting.offset, true, x, QPen(dark, 1, Qt::DotLine, Qt::RoundCap, Qt::RoundJoin),
                  QBrush(dark));
}

void SyncRenderArea::drawArrow(QPainter* painter, const QPoint& from, const QPoint& to, const QPen& pen,
                               const QBrush& brush) {
  painter->save();
  painter->setPen(pen);
  painter->drawLine(from, to);
  const double dx = to.x() - from.x(), dy = to.y() - from.y();
  const double length = std::hypot(dx, dy);
  if (length > 0) {
    double theta = std::acos(dx / length);
    // acos covers only half a turn, so the sign of dy picks the other half, with y growing
    // downwards. For an arrow straight down theta is 3π/2, and both corners of the head lie above
    // the tip.
    if (dy >= 0) theta = 2 * kPi - theta;
    const QPointF p1 = QPointF(to) + QPointF(std::sin(theta - kPi / 3) * ARROWSIZE, std::cos(theta - kPi / 3) * ARROWSIZE);
    const QPointF p2 =
        QPointF(to) + QPointF(std::sin(theta - 2 * kPi / 3) * ARROWSIZE, std::cos(theta - 2 * kPi / 3) * ARROWSIZE);
    painter->setBrush(brush);
    const QPointF head[] = {QPointF(to), p1, p2};
    painter->drawPolygon(head, 3, Qt::OddEvenFill);
  }
  painter->restore();
}

void SyncRenderArea::drawOffsetArrow(QPainter* painter, int offset, bool towardsAction, double x, const QPen& pen,
                                     const QBrush& brush) {
  if (offset == 0) return;
  // The arrow shows just the direction, with a fixed length of 20 pixels; the label gives the
  // amount. An offset of 50 points right when towardsAction is set and left otherwise.
  const int d = offset > 0 ? 20 : -20;
  const int xi = static_cast<int>(x);
  const int head = towardsAction ? xi + d : xi - d;
  drawArrow(painter, QPoint(xi, 30), QPoint(head, 30), pen, brush);
  QString text = QString::number(offset) + QStringLiteral("_µs");
  // Measured with an underscore in place of the space, which is put back before drawing.
  const QRect measured = painter->fontMetrics().boundingRect(text);
  text.replace(QLatin1Char('_'), QLatin1Char(' '));
  const int left = head > xi ? head - measured.width() - 5 : head + 5;
  const QRect box(left, 24 - measured.height() + 1, measured.width(), measured.height());
  const QPen before = painter->pen();
  painter->setPen(Qt::red);
  painter->drawText(box, 0, text);
  painter->setPen(before);
}
