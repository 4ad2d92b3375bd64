// The row of one device in the device tree: its id, state and progress in the row's own
// columns, a "Device Information" group beneath, and a menu to disconnect it. It observes
// its device and asks the model to remove the row when the device closes.
#pragma once

#include <QItemDelegate>
#include <QList>

#include "deviceobserver.h"
#include "devicelisttreeitem.h"
#include "zvtypes/zvrecords.h"

class DeviceModel;

class DeviceItem : public BrioDeviceObserver, public DeviceListTreeItem {
  Q_OBJECT

 public:
  DeviceItem(const QString& key, const QVariant& value, const ZvDeviceId& id, DeviceModel& model);
  ~DeviceItem() override;

  // Places the information rows under this row through the model.
  void createDeviceItems(const ZvDeviceId& id, DeviceModel& model);

  void refresh() override;
  ZvDeviceId deviceId() const override;
  // Once placed, the tree owns the rows placed beneath.
  void setParent(DeviceListTreeItem* parent) override;
  virtual BrioDeviceState::Type state() const;
  QMenu* contextMenu() override;
  // Removes the row, and so destroys this item, as its last step.
  void onDeviceClosed(const ZvDeviceId& id) override;

  int progressCurrent() const { return m_progressCurrent; }
  int progressTotal() const { return m_progressTotal; }
  void setDeviceId(const ZvDeviceId& id, const QString& prefix);
  // Hexadecimal text (32 bits) to an id with only a number; 0 for other text.
  static ZvDeviceId stringToDeviceId(const QString& text);

  DeviceListTreeItem* deviceInformationGroupItem() const { return m_deviceInformationGroup; }
  DeviceListTreeItem* connectedDevicesGroupItem() const { return m_connectedDevicesGroup; }
  DeviceListTreeItem* productCodeItem() const { return m_productCode; }
  DeviceListTreeItem* comPortItem() const { return m_comPort; }
  DeviceListTreeItem* baudRateItem() const { return m_baudRate; }
  DeviceListTreeItem* firmwareRevisionItem() const { return m_firmwareRevision; }
  DeviceListTreeItem* hardwareRevisionItem() const { return m_hardwareRevision; }
  QString productCode() const { return m_productCode->value().toString(); }
  void setProductCode(const QString& code) { m_productCode->setValue(code); }
  QString portName() const { return m_comPort->value().toString(); }
  void setPortName(const QString& name) { m_comPort->setValue(name); }
  int baudrate() const { return m_baudRate->value().toInt(); }
  void setBaudRate(int rate) { m_baudRate->setValue(rate); }
  QString firmwareRevision() const { return m_firmwareRevision->value().toString(); }
  void setFirmwareRevision(const QString& text) { m_firmwareRevision->setValue(text); }
  QString hardwareRevision() const { return m_hardwareRevision->value().toString(); }
  void setHardwareRevision(const QString& text) { m_hardwareRevision->setValue(text); }

  QString getBrioFilterProfileName() const;
  QList<ZvFilterProfile> getAvailableBrioFilterProfiles() const;

 protected:
  // A row this item made; destroyed with the item unless it was placed in the tree.
  DeviceListTreeItem* ownRow(DeviceListTreeItem* row);
  void setConnectedDevicesGroupItem(DeviceListTreeItem* group) { m_connectedDevicesGroup = group; }
  // refresh() of every row under the connected-devices group.
  void refreshConnectedDevices();

 private slots:
  void handleDeviceStateChanged(const ZvDeviceId& deviceId, BrioDeviceState::Type newState,
                                BrioDeviceState::Type oldState);
  void handleProgressChanged(BrioDevice& device, int current, int total);
  void handleProgressCompleted(BrioDevice& device, int result);
  void handleFlushingAborted(BrioDevice& device);

 private:
  QList<DeviceListTreeItem*> m_ownRows;  // first: the rows below are made through it
  DeviceListTreeItem* m_connectedDevicesGroup = nullptr;
  DeviceListTreeItem* m_deviceInformationGroup;
  DeviceListTreeItem* m_productCode;
  DeviceListTreeItem* m_comPort;
  DeviceListTreeItem* m_baudRate;
  DeviceListTreeItem* m_firmwareRevision;
  DeviceListTreeItem* m_hardwareRevision;
  int m_progressCurrent = -1;
  int m_progressTotal = -1;
};

// Paints a value as an eight-digit hexadecimal device id on a push-button label.
class DeviceIdDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  explicit DeviceIdDelegate(QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The text painted for a display value.
  static QString text(const QVariant& value);
};
