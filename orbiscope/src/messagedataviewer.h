// The two message views: a device's message terminal as a data view, opened, counted
// and closed per device like the others.
#pragma once

#include "packetviewer.h"

class ZvMessageDataViewerWidget;

class MessageDataViewer : public PacketViewer {
  Q_OBJECT

 public:
  MessageDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType);

  // Clearing the views and recording leave the messages.
  void clear() override {}
  ZvMessageDataViewerWidget* messageWidget() const { return m_messageWidget; }

 protected:
  void initializeWindow(QMdiSubWindow& window) override;
  void postShow(QWidget*) override {}
  QWidget* createWidget() override;
  void processPacket(const ZvDataPacket& packet) override;
  void onWidgetDestroyed(QObject*) override { m_messageWidget = nullptr; }
  void onAboutToClose() override;
  virtual ZvMessageDataViewerWidget* doCreateWidget() = 0;
  // The terminal widget of type W titled by title with the device id.
  template <typename W>
  ZvMessageDataViewerWidget* titled(const QString& title);

 private:
  ZvMessageDataViewerWidget* m_messageWidget = nullptr;
};

class DeviceMessageDataViewer : public MessageDataViewer {
 public:
  using MessageDataViewer::MessageDataViewer;

 protected:
  void preShow(QWidget*) override {}
  void postShow(QWidget*) override {}
  ZvMessageDataViewerWidget* doCreateWidget() override;
};

class BRIOMessageDataViewer : public MessageDataViewer {
  Q_OBJECT

 public:
  using MessageDataViewer::MessageDataViewer;

 protected:
  void preShow(QWidget*) override {}
  void postShow(QWidget*) override {}
  ZvMessageDataViewerWidget* doCreateWidget() override;
};
