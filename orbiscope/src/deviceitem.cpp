/*
 * Shows one device as a row of a tree model and turns the device's signals into model updates. The
 * constructor makes the information rows without placing them, createDeviceItems hangs those that
 * apply into the tree, and refresh copies the device's current values into them. State and
 * progress signals only tell the model that column 2 or 3 of this device has changed. The delegate
 * at the end paints numeric ids as hexadecimal text.
 */
#include "deviceitem.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSignalMapper>
#include <QStyle>
#include <QStyleOptionButton>

#include "briodevice.h"
#include "devicemodel.h"

namespace {

QString text(const ZvString& s) { return QString::fromUtf8(s.c_str()); }

QString versionText(const ZvVersion& v) {
  ZvString s;
  ZvVersion_toString(&v, &s);
  return text(s);
}

}  // namespace

DeviceItem::DeviceItem(const QString& key, const QVariant& value, const ZvDeviceId& id, DeviceModel& model)
    : BrioDeviceObserver(model.brioControl(), id, nullptr),
      DeviceListTreeItem(key, value, ReadOnly, model),
      m_deviceInformationGroup(ownRow(new DeviceListTreeItem(tr("Device Information"), model))),
      m_productCode(ownRow(new DeviceListTreeItem(tr("Product Code"), tr("fakeProductCode"), ReadOnly, model))),
      m_comPort(ownRow(new DeviceListTreeItem(tr("Communication Port"), 0, ReadOnly, model))),
      m_baudRate(ownRow(new DeviceListTreeItem(tr("Baudrate"), tr("N/A"), ReadOnly, model))),
      m_firmwareRevision(ownRow(new DeviceListTreeItem(tr("Firmware Revision"), tr("N/A"), ReadOnly, model))),
      m_hardwareRevision(ownRow(new DeviceListTreeItem(tr("Hardware Revision"), tr("N/A"), ReadOnly, model))) {
  // The row's value becomes the id's text here, whatever value the caller passed in.
  setDeviceId(id, QString());
  BrioDevice* wrapper = &device();
  connect(wrapper, &BrioCallback::deviceStateChange, this, &DeviceItem::handleDeviceStateChanged);
  connect(wrapper, &BrioDevice::progressChanged, this, &DeviceItem::handleProgressChanged);
  connect(wrapper, &BrioDevice::progressCompleted, this, &DeviceItem::handleProgressCompleted);
  connect(wrapper, &BrioDevice::flushingAborted, this, &DeviceItem::handleFlushingAborted);
}

DeviceItem::~DeviceItem() {
  // Placed rows go with the tree below this row (and may be gone already); the rows
  // never placed are destroyed here.
  for (DeviceListTreeItem* row : m_ownRows)
    if (!row->parentItem()) delete row;
}

// Rows that have a parent by now belong to the tree and leave m_ownRows, so the destructor no
// longer looks at them. Rows still without a parent stay listed, because nothing else would delete
// them.
void DeviceItem::setParent(DeviceListTreeItem* parent) {
  DeviceListTreeItem::setParent(parent);
  for (auto it = m_ownRows.begin(); it != m_ownRows.end();) {
    if ((*it)->parentItem()) it = m_ownRows.erase(it);
    else ++it;
  }
}

DeviceListTreeItem* DeviceItem::ownRow(DeviceListTreeItem* row) {
  m_ownRows.append(row);
  return row;
}

// The order of the calls is the order of the rows. A live master on a serial port gets all five
// rows, one on USB gets four because a baud rate does not apply, and a device read from a file or
// one that is not a master gets three. Rows left out stay in m_ownRows.
void DeviceItem::createDeviceItems(const ZvDeviceId&, DeviceModel& model) {
  model.appendChild(this, m_deviceInformationGroup);
  model.appendChild(m_deviceInformationGroup, m_productCode);
  const BrioDevice& d = device();
  if (!d.isReadingFromFile() && d.isMasterDevice()) {
    model.appendChild(m_deviceInformationGroup, m_comPort);
    if (!control().deviceUsesUsb(deviceId())) model.appendChild(m_deviceInformationGroup, m_baudRate);
  }
  model.appendChild(m_deviceInformationGroup, m_firmwareRevision);
  model.appendChild(m_deviceInformationGroup, m_hardwareRevision);
}

// Sets the rows that were not placed as well; they exist as long as this item does, so no check is
// needed. The model is told once, after the last value is in.
void DeviceItem::refresh() {
  const BrioDevice& d = device();
  m_productCode->setValue(d.productCode());
  m_comPort->setValue(text(d.portName()));
  m_baudRate->setValue(static_cast<int>(ZvBaud_rateToNumeric(d.serialBaudRate())));
  m_firmwareRevision->setValue(versionText(d.firmwareVersion()));
  m_hardwareRevision->setValue(versionText(d.hardwareVersion()));
  model().emitDeviceDataChanged();
}

void DeviceItem::refreshConnectedDevices() {
  // The group stays null until setConnectedDevicesGroupItem is called, and a device without one
  // has nothing to refresh.
  if (!m_connectedDevicesGroup) return;
  for (int i = 0; i < m_connectedDevicesGroup->childCount(); ++i) m_connectedDevicesGroup->child(i)->refresh();
}

ZvDeviceId DeviceItem::deviceId() const {
  const ZvDeviceId& id = device().deviceId();
  // The shared invalid wrapper has no id of its own: the id asked for stands in.
  return ZvDeviceId_isValid(&id) ? id : BrioDeviceObserverBase::deviceId();
}

BrioDeviceState::Type DeviceItem::state() const { return device().brioDeviceState(); }

QMenu* DeviceItem::contextMenu() {
  // The menu has no parent, so whoever receives it must delete it; its action and the mapper are
  // its children and go with it.
  auto* menu = new QMenu();
  QAction* action = menu->addAction(tr("Disconnect"));
  auto* mapper = new QSignalMapper(menu);
  const ZvDeviceId id = deviceId();
  ZvString typeText;
  ZvDeviceId_toDeviceTypeString(&id, &typeText, 0);
  // The text is fixed when the menu is built. Triggering the action makes the mapper emit it as
  // mappedString, which is what disconnectDevice receives.
  mapper->setMapping(action, text(typeText));
  connect(action, &QAction::triggered, mapper, QOverload<>::of(&QSignalMapper::map));
  connect(mapper, &QSignalMapper::mappedString, &model(), &DeviceModel::disconnectDevice);
  return menu;
}

void DeviceItem::onDeviceClosed(const ZvDeviceId& id) { model().removeDevice(id); }

// The states carried by the signal are not kept: state() reads the device again when asked.
void DeviceItem::handleDeviceStateChanged(const ZvDeviceId& deviceId, BrioDeviceState::Type, BrioDeviceState::Type) {
  model().emitDeviceDataChanged(deviceId, 2);
}

// The numbers are stored before the model is told, so a view that repaints at once reads the new
// ones.
void DeviceItem::handleProgressChanged(BrioDevice& device, int current, int total) {
  m_progressCurrent = current;
  m_progressTotal = total;
  model().emitDeviceDataChanged(device.deviceId(), 3);
}

void DeviceItem::handleProgressCompleted(BrioDevice& device, int) {
  // -1 in both fields means that no progress is under way, as before the first report. The result
  // is ignored, so success, failure and an aborted flush all clear the column alike.
  m_progressCurrent = -1;
  m_progressTotal = -1;
  model().emitDeviceDataChanged(device.deviceId(), 3);
}

void DeviceItem::handleFlushingAborted(BrioDevice& device) { handleProgressCompleted(device, 0); }

void DeviceItem::setDeviceId(const ZvDeviceId& id, const QString& prefix) {
  ZvString s;
  ZvDeviceId_toString(&id, &s);
  setValue(prefix + text(s));
}

ZvDeviceId DeviceItem::stringToDeviceId(const QString& text) {
  bool ok = false;
  // The text must fit 32 bits: "1F" gives 31, while "100000000" needs 33 bits, fails to convert
  // and gives the id made from 0.
  const uint number = text.toUInt(&ok, 16);
  return ZvDeviceId_make(ok ? number : 0);
}

QString DeviceItem::getBrioFilterProfileName() const {
  const ZvFilterProfile profile = device().brioFilterProfile();
  if (ZvFilterProfile_empty(&profile)) return QString();
  // The length is bounded by the size of the label field, so a label that fills it without a
  // terminating zero is not read past its end.
  return QString::fromUtf8(profile.label, static_cast<int>(qstrnlen(profile.label, sizeof profile.label)));
}

QList<ZvFilterProfile> DeviceItem::getAvailableBrioFilterProfiles() const {
  QList<ZvFilterProfile> out;
  for (const ZvFilterProfile& p : device().availableBrioFilterProfiles()) out.append(p);
  return out;
}

DeviceIdDelegate::DeviceIdDelegate(QObject* parent) : QItemDelegate(parent) {}

// Pads with zeros to eight digits, in lower case: 31 becomes "0000001f".
QString DeviceIdDelegate::text(const QVariant& value) {
  const qint64 number = static_cast<qint64>(value.toInt());
  return QStringLiteral("%1").arg(number, 8, 16, QLatin1Char('0'));
}

void DeviceIdDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  // Keeps a label wider than its cell from spilling into the neighbours; restore() below lifts the
  // clip again for the next cell.
  painter->setClipRect(option.rect);
  QStyleOptionButton button;
  button.rect = option.rect;
  button.palette = option.palette;
  button.text = text(index.data(Qt::DisplayRole));
  button.state = option.state & QStyle::State_Selected;
  QApplication::style()->drawControl(QStyle::CE_PushButtonLabel, &button, painter);
  painter->restore();
}
