// Push buttons of the message composer that show the return key in their caption
// while they hold the focus, when Return presses them.
#pragma once

#include <QPushButton>
#include <QString>

class ReturnKeyPushButton : public QPushButton {
public:
  ReturnKeyPushButton(QString const& caption, QWidget* parent);

protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

private:
  QString m_caption;
};

class ZvMessageSendButton : public ReturnKeyPushButton {
  Q_OBJECT

public:
  ZvMessageSendButton(QString const& caption, QWidget* parent = nullptr);
};

class EditDataPushButton : public ReturnKeyPushButton {
public:
  EditDataPushButton(QString const& caption, QWidget* parent = nullptr);
};
