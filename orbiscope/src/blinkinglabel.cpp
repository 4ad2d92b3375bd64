/*
 * Puts a QLabel inside a plain widget and blinks by hiding and showing that inner label, while the
 * outer widget stays in its place. The timer is made by the first start(), so it is null until
 * then and isBlinking() tests for that.
 */
#include "blinkinglabel.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>

BlinkingLabel::BlinkingLabel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), m_label(new QLabel(this)) {
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_label, 0, 0);
}

BlinkingLabel::BlinkingLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags) : BlinkingLabel(parent, flags) {
  setBlinkingText(text);
}

void BlinkingLabel::setText(const QString& text) { m_label->setText(text); }

void BlinkingLabel::setBlinkingText(const QString& text) {
  m_label->setText(text);
  // Set on the outer widget, because a hidden label takes no room in the layout and the width
  // could shrink at each blink.
  setMinimumWidth(QFontMetrics(font()).boundingRect(text).width() + 5);
}

void BlinkingLabel::setAlignment(Qt::Alignment alignment) { m_label->setAlignment(alignment); }

bool BlinkingLabel::isBlinking() const { return m_timer && m_timer->isActive(); }

void BlinkingLabel::setVisibleOnStop(bool visible) {
  if (visible == m_visibleOnStop) return;
  m_visibleOnStop = visible;
  // While blinking, the choice is only stored; stop() applies it.
  if (!isBlinking()) m_label->setVisible(visible);
}

void BlinkingLabel::start() {
  if (!m_timer) {
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &BlinkingLabel::toggleVisibility);
  }
  m_label->show();
  m_timer->start();
}

void BlinkingLabel::stop() {
  if (!isBlinking()) return;
  m_timer->stop();
  m_label->setVisible(m_visibleOnStop);
}

// isHidden, not isVisible: the label toggles also while its window is not shown.
void BlinkingLabel::toggleVisibility() { m_label->setHidden(!m_label->isHidden()); }
