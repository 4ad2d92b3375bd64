// The message terminals of the two message views. The device terminal lists what the
// device wrapper reports as sent and received, and the string-output blocks; the
// interface terminal sends through the device programming interface and lists the
// replies, the live data packets and the other messages.
#pragma once

#include "zvmessagesstructure.h"

#include "zvtypes/zvarray.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvmessage.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

#include <QPointer>
#include <QWidget>

class BrioDevice;
class MessageDataViewer;
class QRadioButton;
class QStackedWidget;
class RawMessageViewerWidget;
class ZvMessageComposerWidget;
class ZvMessageViewerWidget;

class ZvMessageDataViewerWidget : public QWidget {
  Q_OBJECT

public:
  explicit ZvMessageDataViewerWidget(MessageDataViewer const& viewer, QWidget* parent = nullptr,
                                     Qt::WindowFlags flags = {});
  ~ZvMessageDataViewerWidget() override;

  // The view's device wrapper while the view exists and its device is valid, else null.
  BrioDevice* device() const;
  BrioDevice* devicePtr() const;
  ZvMessagesStructure const& messagesStructure() const { return m_messagesStructure; }
  ZvMessageComposerWidget* composer() const { return m_composer; }

  virtual void insert(ZvDataPacket const& packet) = 0;
  virtual void clear() = 0;

protected:
  // The composer, given the view's device or the invalid device.
  void makeComposer();
  // After clear() the terminal no longer reaches its view, and what was queued before
  // (device signals, packets) is dropped.
  void forgetViewer() {
    m_viewer.clear();
    m_cleared = true;
  }
  bool isCleared() const { return m_cleared; }

  ZvMessageComposerWidget* m_composer = nullptr;

private:
  // Guarded: a view deleted before its widget counts as one without a valid device.
  QPointer<MessageDataViewer const> m_viewer;
  ZvMessagesStructure m_messagesStructure;
  bool m_cleared = false;
};

class ZvDeviceMessageDataViewerWidget : public ZvMessageDataViewerWidget {
  Q_OBJECT

public:
  explicit ZvDeviceMessageDataViewerWidget(MessageDataViewer const& viewer, QWidget* parent = nullptr,
                                           Qt::WindowFlags flags = {});

  void insert(ZvDataPacket const&) override {}
  void clear() override;

  ZvMessageViewerWidget* sentPane() const { return m_sentPane; }
  ZvMessageViewerWidget* receivedPane() const { return m_receivedPane; }
  RawMessageViewerWidget* rawPane() const { return m_rawPane; }
  QStackedWidget* stack() const { return m_stack; }
  QRadioButton* normalOutputButton() const { return m_normalButton; }
  QRadioButton* stringOutputButton() const { return m_stringButton; }

private slots:
  void handleMessageSendRequest(ZvMessage const& message);
  void handleMessageReceived(ZvDeviceId id, ZvMessage message);
  void handleMessageSent(ZvDeviceId id, ZvMessage message);
  void handleMessageDetected(ZvDeviceId id, ZvProtocolType protocol, ZvByteArray bytes);
  void handleNormalMessageButtonToggled(bool);
  void handleRawMessageButtonToggled(bool);

private:
  ZvMessageViewerWidget* m_sentPane;
  ZvMessageViewerWidget* m_receivedPane;
  RawMessageViewerWidget* m_rawPane;
  QStackedWidget* m_stack;
  QRadioButton* m_normalButton;
  QRadioButton* m_stringButton;
  QPointer<BrioDevice> m_connectedDevice;
};

class ZvBRIOMessageDataViewerWidget : public ZvMessageDataViewerWidget {
  Q_OBJECT

public:
  explicit ZvBRIOMessageDataViewerWidget(MessageDataViewer const& viewer, QWidget* parent = nullptr,
                                         Qt::WindowFlags flags = {});

  void insert(ZvDataPacket const& packet) override;
  void clear() override;

  ZvMessageViewerWidget* sentPane() const { return m_sentPane; }
  ZvMessageViewerWidget* replyPane() const { return m_replyPane; }
  ZvMessageViewerWidget* dataPane() const { return m_dataPane; }
  ZvMessageViewerWidget* otherPane() const { return m_otherPane; }

private slots:
  void handleNonDataMessage(ZvDeviceId id, ZvMessage message);
  void handleMessageSendRequest(ZvMessage const& message);

private:
  ZvMessageViewerWidget* m_sentPane;
  ZvMessageViewerWidget* m_replyPane;
  ZvMessageViewerWidget* m_dataPane;
  ZvMessageViewerWidget* m_otherPane;
  QPointer<BrioDevice> m_connectedDevice;
};
