// The base of every data view: one device, one view type, a content widget in its own
// MDI sub-window. It feeds the device's packets to the subclass on the GUI thread and
// tells the view manager, through a posted event, when it has closed.
#pragma once

#include <QEvent>
#include <QMdiSubWindow>
#include <QPointer>
#include <QString>

#include "briodevicestate.h"
#include "deviceobserver.h"
#include "viewtype.h"
#include "zorvek_mutex.h"

class PacketViewerWindow;
class ViewManager;

class PacketViewer : public BrioDeviceObserver {
  Q_OBJECT

 public:
  // Posted to the view manager when a viewer has closed.
  class ClosingEvent : public QEvent {
   public:
    ClosingEvent(ViewType viewType, const ZvDeviceId& deviceId)
        : QEvent(type()), m_viewType(viewType), m_deviceId(deviceId) {}
    ViewType viewType() const { return m_viewType; }
    const ZvDeviceId& deviceId() const { return m_deviceId; }
    static QEvent::Type type() { return m_type; }

   private:
    static const QEvent::Type m_type;
    ViewType m_viewType;
    ZvDeviceId m_deviceId;
  };

  PacketViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType);
  ~PacketViewer() override;

  // Forgets the data shown.
  virtual void clear() = 0;
  // Builds, shows and connects the view; called once by the view manager.
  virtual void initialize();
  // Saves the geometry and deletes the window with the widget.
  void close();

  QWidget* getWidget() { return m_widget; }
  const QWidget* getWidget() const { return m_widget; }
  PacketViewerWindow* window() const { return m_window; }
  bool isInitialized() const { return m_initialized; }
  bool isViewerValid() const;
  // Set once the viewer has posted its closing event.
  bool isClosing() const { return m_closing; }
  ViewType viewType() const { return m_viewType; }
  bool viewAllowed() const;
  ViewManager& viewManager() const { return m_manager; }

  // The font file the graph widgets are given.
  static QString fontPath();
  // A device id as the view titles show it; empty when the id has no text.
  static QString deviceIdText(const ZvDeviceId& id);

 public slots:
  void packetReceived(const ZvDataPacket& packet);
  void widgetDestroyed(QObject* object);
  void windowDestroyed(QObject* object);
  void handleAboutToClose();
  void handleDeviceStateChanged(const ZvDeviceId& deviceId, BrioDeviceState::Type newState,
                                BrioDeviceState::Type oldState);

 protected:
  virtual void preInitialize() {}
  virtual void initializeWidget(QWidget&) {}
  virtual void initializeWindow(QMdiSubWindow&) {}
  virtual void postInitialize() {}
  virtual void preShow(QWidget*) {}
  virtual void postShow(QWidget*) {}
  virtual QWidget* createWidget() = 0;
  virtual PacketViewerWindow* createWindow(QWidget* widget);
  virtual void processPacket(const ZvDataPacket& packet) = 0;
  // count frames were lost before the packet that follows.
  virtual void processMissedPackets(unsigned long) {}
  virtual void onWidgetDestroyed(QObject*) {}
  virtual void onWindowDestroyed(QObject*) {}
  void onDeviceClosed(const ZvDeviceId& deviceId) override;
  virtual void onAboutToClose() {}

 private:
  // Removes the window from the MDI area and deletes it with the widget.
  void destroyWindow();

  zorvek::Mutex m_lock;
  bool m_initialized = false;
  bool m_closing = false;
  const ViewType m_viewType;
  ViewManager& m_manager;
  PacketViewerWindow* m_window = nullptr;
  QWidget* m_widget = nullptr;
};

// The MDI sub-window around a viewer's widget. Deletes itself when closed; keeps the
// position and size of the widget and of itself under "<window title>_pos" and
// "<window title>_size".
class PacketViewerWindow : public QMdiSubWindow {
  Q_OBJECT

 public:
  explicit PacketViewerWindow(QWidget* widget, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  QWidget* contentWidget() const { return m_widget.data(); }

  // One widget's keys; nothing for a null widget, and nothing saved for an empty title.
  static void saveSettings(QWidget* widget);
  static void loadSettings(QWidget* widget);
  // The content widget first, then the window.
  void saveSettings();
  void loadSettings();

 signals:
  void aboutToClose();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPointer<QWidget> m_widget;
};
