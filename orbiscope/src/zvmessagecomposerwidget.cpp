/*
 * Builds the composer's controls and turns clicks into sendMessageRequest signals. Send takes the
 * message from the field grid's model, while the two Goto buttons build theirs from fixed hex
 * text. The three paths meet in sendMessage(ZvMessage const&), the one place that emits the
 * request.
 */
#include "zvmessagecomposerwidget.h"

#include "hexbytestring.h"
#include "zvmessagemodel.h"
#include "zvmessagesendbutton.h"
#include "zvmessagewidget.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>

ZvMessageComposerWidget::ZvMessageComposerWidget(BrioDevice const&, ZvMessagesStructure const& definitions,
                                                 QWidget* parent)
    : QWidget(parent),
      m_sendButton(new ZvMessageSendButton(QStringLiteral("Send"), this)),
      m_gotoConfigButton(new QPushButton(QStringLiteral("Goto Config"), this)),
      m_gotoMeasurementButton(new QPushButton(QStringLiteral("Goto Measurement"), this)),
      m_messageWidget(nullptr),
      m_groupBox(nullptr) {
  m_sendButton->setObjectName(QStringLiteral("sendPushButton"));
  m_gotoConfigButton->setObjectName(QStringLiteral("gotoConfigPushButton"));
  m_gotoMeasurementButton->setObjectName(QStringLiteral("gotoMeasurementPushButton"));

  // The messages must be read before the next line, which builds the field grid from them.
  ZvMessageModelMessages::readMessages(m_messages);
  m_messageWidget = new ZvMessageWidget(definitions, m_messages, this);

  m_groupBox = new QGroupBox(tr("Compose message"), this);
  auto* groupLayout = new QGridLayout(m_groupBox);
  groupLayout->setContentsMargins(8, 2, 8, 8);
  groupLayout->addWidget(m_messageWidget, 0, 0);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The group box spans rows 0 to 2 and columns 1 to 7, so it stands beside the three buttons
  // stacked in column 0.
  layout->addWidget(m_groupBox, 0, 1, 3, 7);
  layout->addWidget(m_gotoConfigButton, 0, 0);
  layout->addWidget(m_gotoMeasurementButton, 1, 0);
  layout->addWidget(m_sendButton, 2, 0);

  // sendMessage has two overloads; qOverload<> picks the one without arguments, and the button's
  // checked flag is dropped.
  connect(m_sendButton, &QPushButton::clicked, this, qOverload<>(&ZvMessageComposerWidget::sendMessage));
  connect(m_gotoConfigButton, &QPushButton::clicked, this, &ZvMessageComposerWidget::sendGotoConfig);
  connect(m_gotoMeasurementButton, &QPushButton::clicked, this, &ZvMessageComposerWidget::sendGotoMeasurement);
  // Return in the grid moves the focus to Send and does not send; the message leaves on the click.
  connect(m_messageWidget, &ZvMessageWidget::dataReturnPressed, this, &ZvMessageComposerWidget::focusSendButton);
  connect(m_messageWidget, &ZvMessageWidget::completeMessageReturnPressed, this,
          &ZvMessageComposerWidget::focusSendButton);
}

ZvMessageComposerWidget::~ZvMessageComposerWidget() = default;

void ZvMessageComposerWidget::sendMessage(ZvMessage const& message) { emit sendMessageRequest(message); }

void ZvMessageComposerWidget::sendMessage() { sendMessage(m_messageWidget->getModel()->message()); }

void ZvMessageComposerWidget::sendFixedMessage(char const* text) {
  // The message is constructed with no data and id 0 first, so that generateMessage works on an
  // initialised one.
  ZvMessage message;
  ZvMessage_constructSized(&message, 0);
  ZvMessage_setMessageId(&message, 0);
  HexByteString bytes(QString::fromLatin1(text));
  unsigned char checksum = 0;
  ZvMessageModel::generateMessage(bytes, message, checksum);
  sendMessage(message);
}

void ZvMessageComposerWidget::sendGotoConfig() { sendFixedMessage("FA FF 30 00 D1"); }

void ZvMessageComposerWidget::sendGotoMeasurement() { sendFixedMessage("FA FF 10 00 F1"); }

// OtherFocusReason marks the change as made by the program, not by Tab or the mouse.
void ZvMessageComposerWidget::focusSendButton() { m_sendButton->setFocus(Qt::OtherFocusReason); }
