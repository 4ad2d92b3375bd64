// The pulse diagram of one synchronisation setting: the line's voltage over up to five
// sample frames, the device's actions on input pulses, the reference moments of output
// pulses, offsets and skipped frames.
#pragma once

#include <QString>
#include <QWidget>

#include "briocallback.h"

class QPainterPath;

// Most getters read straight out of m_setting, so the values shown and the values handed back are
// the same ones. Only what that struct does not supply here, such as the trigger-once and
// start-sampling flags, the period and the adjusted width, sits in members of its own.
class SyncRenderArea : public QWidget {
  Q_OBJECT

 public:
  enum ZeroPwMode { ZeroPwActiveLevel = 0, ZeroPwOneMicrosecond = 1, ZeroPwNoPulses = 2 };

  static constexpr int TEXT_HEIGHT = 16;
  static constexpr int PWM_NARROW = 2000;
  static constexpr int PWM_WIDE = 4000;
  // Widget y coordinates grow downwards, so the low level has the larger number: 135 lies 80
  // pixels beneath 55. Both must stay under the 150 pixels of minimumSizeHint.
  static constexpr int LEVEL_LOW = 135;
  static constexpr int LEVEL_HIGH = 55;
  static constexpr int ARROWLENGTH = 45;
  static constexpr int ARROWSIZE = 10;
  static constexpr int MAX_PULSES = 5;
  static constexpr int FRAME_LENGTH = 100;
  static constexpr int FRAME1_XPOS = 50;

  explicit SyncRenderArea(QWidget* parent = nullptr);

  QSize minimumSizeHint() const override { return QSize(500, 150); }

  void setZeroPwMode(ZeroPwMode mode);
  void adjustPulseWidth();

  bool triggerOnce() const { return m_triggerOnce; }
  unsigned short skipFirst() const { return m_setting.skipFirst; }
  unsigned short skipFactor() const { return m_setting.skipFactor; }
  unsigned int pulseWidth() const { return m_setting.pulseWidth; }
  int offset() const { return m_setting.offset; }
  unsigned int adjustedPulseWidth() const { return m_adjustedPulseWidth; }
  // The cast cuts off the fraction, so a period of 2.5 ms is returned as 2. Code that needs the
  // exact period has to use m_periodMs.
  int periodMs() const { return static_cast<int>(m_periodMs); }
  unsigned short clockPeriod() const { return m_setting.clockPeriod; }
  ZvSyncPolarity polarity() const { return m_setting.polarity; }
  ZvSyncFunction function() const { return m_setting.function; }
  bool startSampling() const { return m_startSampling; }
  double lowLevel() const;
  double highLevel() const;
  // Only the sign of the offset counts, so the shift is not to scale: 5 and 5000 both give 20, -1
  // gives -20 and 0 gives 0.
  int drawOffset(int offset) const { return offset == 0 ? 0 : (offset > 0 ? 20 : -20); }

 public slots:
  void setUpdateRate(int updateRate);
  void setFunctionText(const QString& functionText);
  void setFunction(ZvSyncFunction function);
  void setPolarity(ZvSyncPolarity polarity);
  void setTriggerOnce(bool repeated);
  void setSkipFirst(unsigned short skipFirst);
  void setSkipFactor(unsigned short skipFactor);
  void setPulseWidth(unsigned int pulseWidth);
  void setOffset(int offset);
  void setClockPeriod(unsigned short period);
  void setInput(bool input);
  void setStartSampling(bool startSampling);

 protected:
  void paintEvent(QPaintEvent* event) override;
  virtual void drawBackground(QPainter* painter);
  virtual void drawSyncFrames(QPainter* painter, QPainterPath* path);
  virtual void drawSinglePulse(QPainter* painter, QPainterPath* path, double x);

 private:
  double frameMicroseconds() const;
  void drawOutputPulse(QPainter* painter);
  void drawDottedFrame(QPainter* painter, QPainterPath* path, double x);
  void drawArrow(QPainter* painter, double x);
  void drawArrow(QPainter* painter, const QPoint& from, const QPoint& to, const QPen& pen, const QBrush& brush);
  void drawOffsetArrow(QPainter* painter, int offset, bool towardsAction, double x, const QPen& pen,
                       const QBrush& brush);

  ZvSyncSetting m_setting;
  QString m_functionText;
  bool m_triggerOnce = false;
  unsigned int m_adjustedPulseWidth = 0;
  // Starts at 0.0, so code that divides by the period must allow for one that has not been set
  // yet.
  double m_periodMs = 0.0;
  bool m_levelToggled = false;
  bool m_input = true;
  bool m_pwmNarrow = false;
  ZeroPwMode m_zeroPwMode = ZeroPwActiveLevel;
  bool m_startSampling = false;
};
