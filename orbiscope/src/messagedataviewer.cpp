/*
 * Passes a device's data packets on to a message widget inside a view window. createWidget() gets
 * the widget from the subclass and keeps a plain pointer to it, which is tested before use because
 * it is reset to null when the widget is destroyed. The subclasses choose the widget type and the
 * title.
 */
#include "messagedataviewer.h"

#include <QApplication>
#include <QIcon>
#include <QMdiSubWindow>

#include <algorithm>

#include "briodevice.h"
#include "zvmessagedataviewerwidget.h"

MessageDataViewer::MessageDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)
    : PacketViewer(manager, deviceId, viewType) {}

void MessageDataViewer::initializeWindow(QMdiSubWindow& window) {
  window.setWindowIcon(QApplication::windowIcon());
  window.setMinimumSize(300, 400);
  // Enlarges a small window but never shrinks a large one: 500 x 900 becomes 640 x 900.
  window.resize(std::max(window.width(), 640), std::max(window.height(), 640));
}

QWidget* MessageDataViewer::createWidget() {
  m_messageWidget = doCreateWidget();
  return m_messageWidget;
}

void MessageDataViewer::processPacket(const ZvDataPacket& packet) {
  if (m_messageWidget) m_messageWidget->insert(packet);
}

void MessageDataViewer::onAboutToClose() {
  if (m_messageWidget) m_messageWidget->clear();
}

template <typename W>
ZvMessageDataViewerWidget* MessageDataViewer::titled(const QString& title) {
  auto* widget = new W(*this);
  widget->setWindowTitle(title.arg(deviceIdText(device().deviceId()), 0, QLatin1Char(' ')));
  return widget;
}

ZvMessageDataViewerWidget* DeviceMessageDataViewer::doCreateWidget() {
  return titled<ZvDeviceMessageDataViewerWidget>(tr("Device Data View for KT %1"));
}

ZvMessageDataViewerWidget* BRIOMessageDataViewer::doCreateWidget() {
  return titled<ZvBRIOMessageDataViewerWidget>(tr("BRIO Data View for KT %1"));
}
