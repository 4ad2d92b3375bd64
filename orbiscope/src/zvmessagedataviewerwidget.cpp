/*
 * Builds two terminals that share a base holding a guarded pointer to the view, the message
 * definitions and the composer. A message from the composer goes to the device wrapper, while
 * device signals and packets flow back into the pane tables. The device terminal fills its panes
 * from the wrapper's signals alone; the interface terminal lists each request and reply itself,
 * and takes packets through insert(). Both remember the wrapper they connected to, so that clear()
 * can detach from it even after the view stops offering a valid device. clear() is final: nothing
 * reconnects afterwards.
 */
#include "zvmessagedataviewerwidget.h"

#include "briocontrol.h"
#include "briodevice.h"
#include "messagedataviewer.h"
#include "rawmessagetablewidget.h"
#include "rawmessageviewerwidget.h"
#include "zvmessagecomposerwidget.h"
#include "zvmessagetablewidget.h"
#include "zvmessageviewerwidget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr uint8_t kGotoConfigMid = 0x30;
constexpr uint8_t kGotoMeasurementMid = 0x10;
constexpr int kStringProtocol = 1;

// The message id from the header, or -1 without a header.
int headerMid(ZvMessage const& message) {
  uint8_t const* header = ZvMessage_getConstHeader(&message);
  // Byte 2 follows the preamble and the bus id. The -1 matches neither goto constant, so a message
  // without a header takes the general send path.
  return header ? header[2] : -1;
}

}  // namespace

ZvMessageDataViewerWidget::ZvMessageDataViewerWidget(MessageDataViewer const& viewer, QWidget* parent,
                                                     Qt::WindowFlags flags)
    : QWidget(parent, flags), m_viewer(&viewer) {
  // Read here because the derived constructors hand this structure to the composer and the panes
  // they build.
  m_messagesStructure.read();
}

ZvMessageDataViewerWidget::~ZvMessageDataViewerWidget() = default;

BrioDevice* ZvMessageDataViewerWidget::device() const {
  return m_viewer && m_viewer->isDeviceValid() ? m_viewer->devicePtr() : nullptr;
}

// Skips the validity test, so it can return a wrapper for which device() gives null.
BrioDevice* ZvMessageDataViewerWidget::devicePtr() const { return m_viewer ? m_viewer->devicePtr() : nullptr; }

// Call it from a derived constructor, before the layout and the connections use m_composer. With
// no valid device it reads the invalid one through m_viewer without a null test, so the view must
// still exist.
void ZvMessageDataViewerWidget::makeComposer() {
  BrioDevice* d = device();
  BrioDevice const& shown = d ? *d : m_viewer->control().getInvalidDevice();
  m_composer = new ZvMessageComposerWidget(shown, m_messagesStructure, this);
}

// ---------------------------------------------------------------------------------------

ZvDeviceMessageDataViewerWidget::ZvDeviceMessageDataViewerWidget(MessageDataViewer const& viewer, QWidget* parent,
                                                                 Qt::WindowFlags flags)
    : ZvMessageDataViewerWidget(viewer, parent, flags) {
  makeComposer();
  m_sentPane = new ZvMessageViewerWidget(tr("Sent to device"), messagesStructure(), this);
  m_receivedPane = new ZvMessageViewerWidget(tr("Received from device"), messagesStructure(), this);
  m_rawPane = new RawMessageViewerWidget(tr("Received from device"), this);
  m_stack = new QStackedWidget(this);
  // The order of these two calls fixes the page numbers the button handlers rely on: 0 for the
  // message table, 1 for the string output.
  m_stack->addWidget(m_receivedPane);
  m_stack->addWidget(m_rawPane);

  m_normalButton = new QRadioButton(tr("Normal output"), this);
  m_stringButton = new QRadioButton(tr("String output"), this);
  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  // The layout moves both buttons into the row, and as siblings there they exclude each other.
  rowLayout->addWidget(m_normalButton);
  rowLayout->addWidget(m_stringButton);
  rowLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  auto* lower = new QWidget(this);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->addWidget(row);
  lowerLayout->addWidget(m_stack);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(m_sentPane);
  splitter->addWidget(lower);
  splitter->setSizes({50, 50});

  auto* layout = new QGridLayout(this);
  layout->addWidget(m_composer, 0, 0);
  layout->addWidget(splitter, 1, 0);

  // Without a valid device nothing is connected, so nothing arrives.
  m_connectedDevice = device();
  // The guarded pointer turns null if the wrapper is destroyed, so clear() can test it before
  // disconnecting.
  if (BrioDevice* d = m_connectedDevice.data()) {
    connect(d, &BrioCallback::messageReceivedFromDevice, this, &ZvDeviceMessageDataViewerWidget::handleMessageReceived);
    connect(d, &BrioCallback::messageDetected, this, &ZvDeviceMessageDataViewerWidget::handleMessageDetected);
    connect(d, &BrioCallback::messageSentToDevice, this, &ZvDeviceMessageDataViewerWidget::handleMessageSent);
  }
  connect(m_composer, &ZvMessageComposerWidget::sendMessageRequest, this,
          &ZvDeviceMessageDataViewerWidget::handleMessageSendRequest);
  connect(m_normalButton, &QRadioButton::clicked, this, &ZvDeviceMessageDataViewerWidget::handleNormalMessageButtonToggled);
  connect(m_stringButton, &QRadioButton::clicked, this, &ZvDeviceMessageDataViewerWidget::handleRawMessageButtonToggled);

  BrioDevice* d = device();
  // click() emits clicked, which setChecked() would not, so the matching handler also picks the
  // start page. This has to come after the two button connections.
  if (d && d->stringOutputType() != 0)
    m_stringButton->click();
  else
    m_normalButton->click();
}

// Nothing is added to the sent pane here; a row appears when the wrapper emits
// messageSentToDevice. The two goto messages call the wrapper's own state methods instead of going
// out as raw bytes.
void ZvDeviceMessageDataViewerWidget::handleMessageSendRequest(ZvMessage const& message) {
  BrioDevice* d = device();
  if (!d) return;
  int const mid = headerMid(message);
  if (mid == kGotoConfigMid)
    d->gotoConfig();
  else if (mid == kGotoMeasurementMid)
    d->gotoMeasurement();
  else
    d->sendRawMessage(message);
}

void ZvDeviceMessageDataViewerWidget::handleMessageReceived(ZvDeviceId, ZvMessage message) {
  if (isCleared()) return;
  m_receivedPane->table()->insert(message);
}

void ZvDeviceMessageDataViewerWidget::handleMessageSent(ZvDeviceId, ZvMessage message) {
  if (isCleared()) return;
  m_sentPane->table()->insert(message);
}

// Blocks of other protocols are dropped here. Rows for the normal output page come through
// handleMessageReceived instead.
void ZvDeviceMessageDataViewerWidget::handleMessageDetected(ZvDeviceId, ZvProtocolType protocol, ZvByteArray bytes) {
  if (!isCleared() && protocol == kStringProtocol) m_rawPane->table()->insert(bytes);
}

void ZvDeviceMessageDataViewerWidget::handleNormalMessageButtonToggled(bool) {
  if (m_stack->currentIndex() != 0) m_stack->setCurrentIndex(0);
}

void ZvDeviceMessageDataViewerWidget::handleRawMessageButtonToggled(bool) {
  if (m_stack->currentIndex() != 1) m_stack->setCurrentIndex(1);
}

void ZvDeviceMessageDataViewerWidget::clear() {
  // The null signal and null method remove every connection from the wrapper to this terminal in
  // one call. m_connectedDevice is used because device() gives null once the wrapper is no longer
  // valid.
  if (m_connectedDevice) disconnect(m_connectedDevice.data(), nullptr, this, nullptr);
  m_connectedDevice.clear();
  disconnect(m_composer, &ZvMessageComposerWidget::sendMessageRequest, this,
             &ZvDeviceMessageDataViewerWidget::handleMessageSendRequest);
  // Sets the cleared flag before the tables are emptied, so a late signal cannot add rows to them
  // again.
  forgetViewer();
  m_sentPane->table()->clear();
  m_receivedPane->table()->clear();
  m_rawPane->table()->clear();
}

// ---------------------------------------------------------------------------------------

ZvBRIOMessageDataViewerWidget::ZvBRIOMessageDataViewerWidget(MessageDataViewer const& viewer, QWidget* parent,
                                                             Qt::WindowFlags flags)
    : ZvMessageDataViewerWidget(viewer, parent, flags) {
  makeComposer();
  m_sentPane = new ZvMessageViewerWidget(tr("Sent to device"), messagesStructure(), this);
  m_replyPane = new ZvMessageViewerWidget(tr("Reply from device"), messagesStructure(), this);
  m_dataPane = new ZvMessageViewerWidget(tr("Data packets"), messagesStructure(), this);
  m_otherPane = new ZvMessageViewerWidget(tr("Other messages (e.g. errors)"), messagesStructure(), this);

  auto* across = new QSplitter(Qt::Horizontal, this);
  across->setChildrenCollapsible(false);
  across->addWidget(m_sentPane);
  across->addWidget(m_replyPane);
  auto* down = new QSplitter(Qt::Vertical, this);
  down->setChildrenCollapsible(false);
  down->addWidget(across);
  down->addWidget(m_dataPane);
  down->addWidget(m_otherPane);
  // The sizes act as relative weights: the data packets get about ten times the height of the rows
  // above and below, as far as minimum sizes allow.
  down->setSizes({50, 500, 50});

  auto* layout = new QGridLayout(this);
  layout->addWidget(m_composer, 0, 0);
  layout->addWidget(down, 1, 0);

  // Only the non-data signal is connected. Data packets arrive through insert(), called from
  // outside, so they need no connection here.
  m_connectedDevice = device();
  if (BrioDevice* d = m_connectedDevice.data())
    connect(d, &BrioCallback::nonDataMessage, this, &ZvBRIOMessageDataViewerWidget::handleNonDataMessage);
  connect(m_composer, &ZvMessageComposerWidget::sendMessageRequest, this,
          &ZvBRIOMessageDataViewerWidget::handleMessageSendRequest);
}

void ZvBRIOMessageDataViewerWidget::insert(ZvDataPacket const& packet) {
  if (!isCleared()) m_dataPane->table()->insert(packet);
}

void ZvBRIOMessageDataViewerWidget::handleNonDataMessage(ZvDeviceId, ZvMessage message) {
  if (isCleared()) return;
  m_otherPane->table()->insert(message);
}

// Unlike the device terminal, this one records the request itself. The early return comes before
// reply is constructed, so every path that constructs it also reaches the destruct at the end.
void ZvBRIOMessageDataViewerWidget::handleMessageSendRequest(ZvMessage const& message) {
  BrioDevice* d = device();
  if (!d) return;
  ZvMessage reply;
  ZvMessage_constructSized(&reply, 0);
  ZvMessage_setMessageId(&reply, 0);
  // Listed before the send, so the request shows even when the device gives no usable reply.
  m_sentPane->table()->insert(message);
  int const mid = headerMid(message);
  if (mid == kGotoConfigMid) {
    // The goto calls leave reply unfilled, so the reply pane gets no row for them. A general
    // message adds one only if sendCustomMessage reports success.
    d->gotoConfig();
  } else if (mid == kGotoMeasurementMid) {
    d->gotoMeasurement();
  } else if (d->sendCustomMessage(message, true, reply, 0)) {
    m_replyPane->table()->insert(reply);
  }
  ZvMessage_destruct(&reply);
}

void ZvBRIOMessageDataViewerWidget::clear() {
  if (m_connectedDevice) disconnect(m_connectedDevice.data(), nullptr, this, nullptr);
  m_connectedDevice.clear();
  // The composer stays visible as a child widget, but its requests no longer lead anywhere.
  disconnect(m_composer, &ZvMessageComposerWidget::sendMessageRequest, this,
             &ZvBRIOMessageDataViewerWidget::handleMessageSendRequest);
  forgetViewer();
  // The flag set by forgetViewer() also makes insert() ignore later packets, so the data pane
  // stays empty.
  for (ZvMessageViewerWidget* pane : {m_sentPane, m_replyPane, m_dataPane, m_otherPane}) pane->table()->clear();
}
