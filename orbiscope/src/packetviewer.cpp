/*
 * Runs a view from construction to its closing event. initialize() builds the widget and window
 * through the subclass hooks and connects the packet signal last; packetReceived() then passes on
 * packets while the viewer is initialized and its device valid. A view can end by its window
 * closing, by close() or by the device closing, and m_closing keeps these paths from posting more
 * than one closing event. m_lock guards the packet and destruction handlers. The window class
 * stores its geometry in QSettings under its title.
 */
#include "packetviewer.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPoint>
#include <QSettings>
#include <QSize>

#include "briodevicerequester.h"
#include "viewmanager.h"

// Registered once, during static initialization, so the number cannot collide with other event
// types registered in the process.
const QEvent::Type PacketViewer::ClosingEvent::m_type = QEvent::Type(QEvent::registerEventType());

PacketViewer::PacketViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)
    : BrioDeviceObserver(manager.brioControl(), deviceId, nullptr), m_viewType(viewType), m_manager(manager) {
  connect(&device(), &BrioCallback::deviceStateChange, this, &PacketViewer::handleDeviceStateChanged);
}

PacketViewer::~PacketViewer() = default;

bool PacketViewer::isViewerValid() const { return m_initialized && isDeviceValid(); }

bool PacketViewer::viewAllowed() const { return m_manager.viewAllowed(device().deviceId(), m_viewType); }

QString PacketViewer::fontPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/fonts/arial.ttf");
}

QString PacketViewer::deviceIdText(const ZvDeviceId& id) {
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  return QString::fromLatin1(text.c_str());
}

PacketViewerWindow* PacketViewer::createWindow(QWidget* widget) { return m_manager.createWindow(widget); }

// createWidget() and createWindow() may return null: the remaining steps still run, and the
// preShow() and postShow() hooks must accept a null widget. m_initialized is set before
// postInitialize(), so that hook already sees an initialized viewer.
void PacketViewer::initialize() {
  preInitialize();
  m_widget = createWidget();
  if (m_widget) {
    connect(m_widget, &QObject::destroyed, this, &PacketViewer::widgetDestroyed);
    initializeWidget(*m_widget);
    m_window = createWindow(m_widget);
    if (m_window) {
      connect(m_window, &PacketViewerWindow::aboutToClose, this, &PacketViewer::handleAboutToClose);
      connect(m_window, &QObject::destroyed, this, &PacketViewer::windowDestroyed);
      initializeWindow(*m_window);
    }
  }
  m_initialized = true;
  postInitialize();
  preShow(m_widget);
  // Showing the widget brings up its sub-window.
  if (m_widget) m_widget->setVisible(true);
  postShow(m_widget);
  connect(&device(), &BrioCallback::postProcessed, this, &PacketViewer::packetReceived);
}

// Deleting the window runs windowDestroyed() synchronously, which clears m_window and, unless
// m_closing is set, posts the closing event. A widget that never got a window is deleted directly.
void PacketViewer::destroyWindow() {
  if (m_window) {
    PacketViewerWindow* window = m_window;
    m_manager.removeWidget(window);
    delete window;  // the widget with it
  } else {
    delete m_widget;
  }
  m_window = nullptr;
  m_widget = nullptr;
}

void PacketViewer::close() {
  onAboutToClose();
  // Saved before the deletion, since title, position and size are read from the live widgets. A
  // plain delete does not go through closeEvent(), which would otherwise save them.
  if (m_window) m_window->saveSettings();
  if (m_widget || m_window) destroyWindow();
}

void PacketViewer::packetReceived(const ZvDataPacket& packet) {
  zorvek::MutexClaim claim(m_lock);
  if (!m_initialized || !isDeviceValid()) return;
  if (ZvDeviceId_isKtc(&deviceId()) && ZvDataPacket_containsFrameRange(&packet)) {
    // A unit's range runs from its previous packet to this one: interval - 1 frames
    // were lost in between (the interval is below 2^16).
    ZvRange range{0, -1};
    ZvDataPacket_frameRange(&packet, &range);
    const int32_t interval = ZvRange_interval(&range);
    // An interval of 4 reports 3 lost frames, before the packet itself is processed. An interval
    // of 1 or less reports none, so the unsigned cast never sees a negative number.
    if (interval > 1) processMissedPackets(static_cast<unsigned long>(interval - 1));
  }
  processPacket(packet);
}

void PacketViewer::widgetDestroyed(QObject* object) {
  zorvek::MutexClaim claim(m_lock);
  m_initialized = false;
  // By the time destroyed() is emitted the subclass part of the object is gone, so hooks may use
  // the pointer for identity only.
  onWidgetDestroyed(object);
  m_widget = nullptr;
}

void PacketViewer::windowDestroyed(QObject* object) {
  zorvek::MutexClaim claim(m_lock);
  m_initialized = false;
  onWindowDestroyed(object);
  m_window = nullptr;
  if (!m_closing) {
    m_closing = true;
    m_manager.postClosingEvent(m_viewType, deviceId());
  }
}

void PacketViewer::handleAboutToClose() {
  // The window is deleted some time after its close event. Disconnecting first keeps packets from
  // reaching the subclass once onAboutToClose() has run.
  disconnect(&device(), &BrioCallback::postProcessed, this, &PacketViewer::packetReceived);
  onAboutToClose();
}

void PacketViewer::onDeviceClosed(const ZvDeviceId& id) {
  zorvek::MutexClaim claim(m_lock);
  m_initialized = false;
  if (m_closing) return;
  // Set before destroyWindow(), so that windowDestroyed() posts nothing and the one event is
  // posted below. That slot claims m_lock again on the same thread while it is held here.
  m_closing = true;
  onAboutToClose();
  if (m_window) m_window->saveSettings();
  if (m_widget || m_window) destroyWindow();
  m_manager.postClosingEvent(m_viewType, id);
}

void PacketViewer::handleDeviceStateChanged(const ZvDeviceId& id, BrioDeviceState::Type newState,
                                            BrioDeviceState::Type oldState) {
  if (!isViewerValid()) return;
  BrioDeviceRequester requester(control(), id);
  // Both the start and the end of a recording empty the view; other state changes leave its data
  // alone.
  if (requester.device()->recordingStarted(newState, oldState) || BrioDevice::recordingStopped(newState, oldState))
    clear();
}

// Window.

namespace {

const QPoint kDefaultPosition(0, 0);
const QSize kDefaultSize(400, 400);
constexpr int kLargestSide = 16384;

}  // namespace

PacketViewerWindow::PacketViewerWindow(QWidget* widget, QWidget* parent, Qt::WindowFlags flags)
    : QMdiSubWindow(parent, flags), m_widget(widget) {
  setWidget(widget);
  // Without this attribute closing would only hide the sub-window, and the viewer's
  // windowDestroyed() would not run.
  setAttribute(Qt::WA_DeleteOnClose);
}

void PacketViewerWindow::saveSettings(QWidget* widget) {
  // The title is the key, so untitled widgets would all share "_pos" and "_size". Widgets with
  // equal titles do share their entries.
  if (!widget || widget->windowTitle().isEmpty()) return;
  QSettings settings;
  const QString title = widget->windowTitle();
  settings.setValue(title + QStringLiteral("_pos"), widget->pos());
  settings.setValue(title + QStringLiteral("_size"), widget->size());
}

void PacketViewerWindow::loadSettings(QWidget* widget) {
  if (!widget) return;
  QSettings settings;
  const QString title = widget->windowTitle();
  // Anything stored that is not a point, or not a size of 1 to 16384 a side, gives the
  // default.
  const QVariant pos = settings.value(title + QStringLiteral("_pos"));
  const QVariant size = settings.value(title + QStringLiteral("_size"));
  QSize s = size.type() == QVariant::Size ? size.toSize() : kDefaultSize;
  // One bad side replaces the whole size: 0 x 300 becomes 400 x 400, while 16384 is still
  // accepted. The position is judged separately.
  if (s.width() < 1 || s.height() < 1 || s.width() > kLargestSide || s.height() > kLargestSide) s = kDefaultSize;
  const QPoint p = pos.type() == QVariant::Point ? pos.toPoint() : kDefaultPosition;
  widget->resize(s);
  widget->move(p);
}

void PacketViewerWindow::saveSettings() {
  saveSettings(m_widget);
  saveSettings(this);
}

void PacketViewerWindow::loadSettings() {
  loadSettings(m_widget);
  loadSettings(this);
}

void PacketViewerWindow::closeEvent(QCloseEvent* event) {
  // Emitted first, so the viewer stops its packets while the widget and window still exist.
  emit aboutToClose();
  saveSettings();
  QMdiSubWindow::closeEvent(event);
}
