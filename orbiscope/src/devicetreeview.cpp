/*
 * Remembers the width of column 0 between sessions: the constructor restores it and the destructor
 * stores it, both through one settings group and key.
 */
#include "devicetreeview.h"

#include <QContextMenuEvent>
#include <QSettings>

#include "devicelist.h"
#include "devicelistdelegate.h"

namespace {

const char* const kGroup = "Devicelist";
const char* const kColumnWidth = "columnWidth";

}  // namespace

DeviceTreeView::DeviceTreeView(BrioControl& control, QWidget* parent)
    : QTreeView(parent), m_delegate(new DeviceListDelegate(control)) {
  // Under another kind of parent the default delegate paints the rows, but context menus still go
  // to m_delegate.
  if (qobject_cast<DeviceList*>(parent)) setItemDelegate(m_delegate);
  setAnimated(true);
  setWordWrap(true);
  setUniformRowHeights(true);
  setEditTriggers(QAbstractItemView::AllEditTriggers);
  setAlternatingRowColors(true);
  restoreColumnWidth();
}

DeviceTreeView::~DeviceTreeView() {
  saveColumnWidth();
  // setItemDelegate takes no ownership and the delegate was created without a parent, so the view
  // has to release it.
  m_delegate->deleteLater();
}

void DeviceTreeView::saveColumnWidth() {
  QSettings settings;
  settings.beginGroup(QLatin1String(kGroup));
  settings.setValue(QLatin1String(kColumnWidth), columnWidth(0));
}

void DeviceTreeView::restoreColumnWidth() {
  QSettings settings;
  settings.beginGroup(QLatin1String(kGroup));
  bool ok = false;
  // With nothing stored yet the width becomes 100.
  const int width = settings.value(QLatin1String(kColumnWidth), 100).toInt(&ok);
  // A width that is no number or negative leaves the column as it is.
  if (ok && width >= 0) setColumnWidth(0, width);
}

void DeviceTreeView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  if (index.isValid()) m_delegate->showContextMenu(index, event->globalPos());
}
