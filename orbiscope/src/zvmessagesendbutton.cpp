/*
 * Buttons that turn on auto-default and add a return symbol to their caption on gaining focus, and
 * undo both on losing it.
 */
#include "zvmessagesendbutton.h"

ReturnKeyPushButton::ReturnKeyPushButton(QString const& caption, QWidget* parent)
    : QPushButton(caption, parent), m_caption(caption) {
  setFocusPolicy(Qt::StrongFocus);
}

void ReturnKeyPushButton::focusInEvent(QFocusEvent* event) {
  QPushButton::focusInEvent(event);
  setAutoDefault(true);
  // Built from m_caption rather than text(), so repeated focus events cannot append the symbol
  // twice.
  setText(m_caption + QStringLiteral(" (") + QChar(0x23CE) + QLatin1Char(')'));
}

void ReturnKeyPushButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  setAutoDefault(false);
  setText(m_caption);
}

ZvMessageSendButton::ZvMessageSendButton(QString const& caption, QWidget* parent)
    : ReturnKeyPushButton(caption, parent) {}

EditDataPushButton::EditDataPushButton(QString const& caption, QWidget* parent)
    : ReturnKeyPushButton(caption, parent) {}
