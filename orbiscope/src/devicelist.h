// The widget of the device list dock: the device tree and the devices the user selected,
// which every device command acts on.
#pragma once

#include <QItemSelection>
#include <QWidget>

#include <set>
#include <vector>

#include "zvtypes/zvdeviceid.h"

class BrioControl;
class DeviceModel;
class DeviceTreeView;
class QVBoxLayout;

class DeviceList : public QWidget {
  Q_OBJECT

 public:
  DeviceList(BrioControl& control, DeviceModel& model, QWidget* parent = nullptr);
  ~DeviceList() override;

  // The selected ids of devices that exist, in id order.
  std::vector<ZvDeviceId> currentlySelectedDeviceIds() const;
  // The first of those, or the all-zero id.
  ZvDeviceId currentlySelectedDeviceId() const;
  std::vector<ZvDeviceId> removeInvalidDevicesFromSelection(const std::set<ZvDeviceId, ZvDeviceIdTotalOrder>& ids) const;
  ZvDeviceId getDeviceIdFromModelIndex(const QModelIndex& index) const;
  DeviceModel* model() const { return m_model; }
  DeviceTreeView* view() const { return m_view; }
  void clear();

 signals:
  void selectionChanged(const std::vector<ZvDeviceId>& newSelection, const std::vector<ZvDeviceId>& oldSelection);

 public slots:
  void reloadList();
  void refreshList();
  void collapseAll();
  void expandAll();
  void expandSpecific();
  void saveColumnWidth();
  void restoreColumnWidth();

 protected slots:
  void handleSelectionChange(const QItemSelection& selected, const QItemSelection& deselected);
  void handleRowsInserted(const QModelIndex& parent, int start, int end);
  void handleDeviceAboutToBeRemoved(const QModelIndex& index, const ZvDeviceId& id);

 private:
  using IdSet = std::set<ZvDeviceId, ZvDeviceIdTotalOrder>;
  void selectFirstRowIfNone();
  void handleModelReset();
  // Stores the new set and tells when it differs from the stored one.
  void replaceSelection(const IdSet& ids);
  static bool sameIds(const IdSet& a, const IdSet& b);

  BrioControl& m_control;
  QVBoxLayout* m_layout;
  DeviceTreeView* m_view;
  DeviceModel* m_model;
  IdSet m_selected;
};
