// The message composer above a terminal's panes: the field grid in a group box with
// "Goto Config", "Goto Measurement" and "Send" beside it. It sends nothing itself:
// every request leaves as sendMessageRequest, which the terminal routes.
#pragma once

#include "zvmessagemodelmessages.h"

#include "zvtypes/zvmessage.h"

#include <QWidget>

class BrioDevice;
class QGroupBox;
class QPushButton;
class ZvMessageSendButton;
class ZvMessageWidget;
class ZvMessagesStructure;

class ZvMessageComposerWidget : public QWidget {
  Q_OBJECT

public:
  // Nothing is called on device (it may be the invalid device); definitions must
  // outlive the composer.
  ZvMessageComposerWidget(BrioDevice const& device, ZvMessagesStructure const& definitions,
                          QWidget* parent = nullptr);
  ~ZvMessageComposerWidget() override;

  ZvMessageWidget* messageWidget() const { return m_messageWidget; }

public slots:
  void sendMessage(ZvMessage const& message);

signals:
  void sendMessageRequest(ZvMessage const& message);

private slots:
  void sendMessage();
  void sendGotoConfig();
  void sendGotoMeasurement();
  void focusSendButton();

private:
  void sendFixedMessage(char const* text);

  ZvMessageSendButton* m_sendButton;
  QPushButton* m_gotoConfigButton;
  QPushButton* m_gotoMeasurementButton;
  ZvMessageModelMessages m_messages;
  ZvMessageWidget* m_messageWidget;
  QGroupBox* m_groupBox;
};
