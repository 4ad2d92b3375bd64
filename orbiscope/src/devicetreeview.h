// The tree view of the device list: paints through the device list delegate, routes
// context menus to it and keeps the first column's width in the settings.
#pragma once

#include <QTreeView>

class BrioControl;
class DeviceListDelegate;

class DeviceTreeView : public QTreeView {
  Q_OBJECT

 public:
  DeviceTreeView(BrioControl& control, QWidget* parent = nullptr);
  ~DeviceTreeView() override;

  DeviceListDelegate* delegate() const { return m_delegate; }
  // "columnWidth" in the group "Devicelist".
  void saveColumnWidth();
  void restoreColumnWidth();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DeviceListDelegate* m_delegate;
};
