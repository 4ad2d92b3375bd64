/*
 * Shows the device tree in a widget and keeps, beside the view's own selection, a stored set of
 * the selected device ids. Changes in the view, resets of the model and devices about to leave all
 * end in replaceSelection, which stores the new set and emits selectionChanged only when it
 * differs from the old one. Ids are filtered through the control before they are given out, so a
 * device that no longer exists is left out even while its id is still stored.
 */
#include "devicelist.h"

#include <QVBoxLayout>

#include <algorithm>

#include "briocontrol.h"
#include "devicemodel.h"
#include "devicetreeview.h"

DeviceList::DeviceList(BrioControl& control, DeviceModel& model, QWidget* parent)
    : QWidget(parent),
      m_control(control),
      m_layout(new QVBoxLayout(this)),
      m_view(new DeviceTreeView(control, this)),
      m_model(&model) {
  m_view->setObjectName(QStringLiteral("deviceList"));
  m_view->setModel(m_model);
  // The view's own restore ran before it had columns.
  m_view->restoreColumnWidth();
  m_view->setIndentation(10);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->addWidget(m_view);
  // setModel gives the view a new selection model, so this connection has to follow it; one made
  // earlier would listen to the discarded object.
  connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DeviceList::handleSelectionChange);
  connect(m_model, &QAbstractItemModel::rowsInserted, this, &DeviceList::handleRowsInserted);
  // Direct connections run in the order they were made: the view and its selection model, attached
  // by setModel, have already dealt with the reset when handleModelReset reads the selection.
  connect(m_model, &QAbstractItemModel::modelReset, this, &DeviceList::handleModelReset);
  connect(m_model, &DeviceModel::deviceAboutToBeRemoved, this, &DeviceList::handleDeviceAboutToBeRemoved);
}

DeviceList::~DeviceList() {
  m_view->deleteLater();
  // The model came in by reference, yet its life ends with this widget: the caller must not delete
  // it as well.
  m_model->deleteLater();
}

std::vector<ZvDeviceId> DeviceList::removeInvalidDevicesFromSelection(const IdSet& ids) const {
  std::vector<ZvDeviceId> out;
  for (const ZvDeviceId& id : ids)
    if (m_control.isValidExistingDevice(id)) out.push_back(id);
  return out;
}

std::vector<ZvDeviceId> DeviceList::currentlySelectedDeviceIds() const {
  return removeInvalidDevicesFromSelection(m_selected);
}

ZvDeviceId DeviceList::currentlySelectedDeviceId() const {
  const std::vector<ZvDeviceId> ids = currentlySelectedDeviceIds();
  return ids.empty() ? ZvDeviceId_make(0) : ids.front();
}

ZvDeviceId DeviceList::getDeviceIdFromModelIndex(const QModelIndex& index) const {
  return index.isValid() ? m_model->deviceId(index) : ZvDeviceId_make(0);
}

void DeviceList::clear() { m_model->clear(); }

void DeviceList::reloadList() {
  m_model->reloadList();
  // A reset makes the view forget which rows were open, so they are expanded again after each
  // reload.
  expandSpecific();
}

void DeviceList::refreshList() {
  m_model->refreshList();
  update();
}

void DeviceList::collapseAll() { m_view->collapseAll(); }

void DeviceList::expandAll() { m_view->expandAll(); }

void DeviceList::expandSpecific() {
  for (const QModelIndex& index : m_model->itemsToExpand()) m_view->expand(index);
}

void DeviceList::saveColumnWidth() { m_view->saveColumnWidth(); }

void DeviceList::restoreColumnWidth() { m_view->restoreColumnWidth(); }

void DeviceList::selectFirstRowIfNone() {
  QItemSelectionModel* selection = m_view->selectionModel();
  if (m_model->rowCount() > 0 && !selection->hasSelection())
    selection->select(m_model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void DeviceList::handleRowsInserted(const QModelIndex&, int, int) { selectFirstRowIfNone(); }

void DeviceList::handleModelReset() {
  // The reset cleared the view's selection without a signal: select the first device and
  // make the stored set what the view shows.
  selectFirstRowIfNone();
  IdSet shown;
  // A selected row yields one index per column; the set folds them into a single id.
  for (const QModelIndex& index : m_view->selectionModel()->selectedIndexes()) shown.insert(getDeviceIdFromModelIndex(index));
  replaceSelection(shown);
}

bool DeviceList::sameIds(const IdSet& a, const IdSet& b) {
  // Both sets are sorted by the same order, so comparing them pair by pair is enough.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const ZvDeviceId& x, const ZvDeviceId& y) { return x == y; });
}

void DeviceList::replaceSelection(const IdSet& ids) {
  const IdSet old = m_selected;
  m_selected = ids;
  // The new set is stored before the signal, so a listener that asks for the current selection
  // gets the new one. With {A, B} stored and {B} passed in, it receives B as new and A, B as old,
  // each less the devices that no longer exist.
  if (!sameIds(old, m_selected))
    emit selectionChanged(removeInvalidDevicesFromSelection(m_selected), removeInvalidDevicesFromSelection(old));
}

void DeviceList::handleSelectionChange(const QItemSelection& selected, const QItemSelection&) {
  IdSet ids;
  for (const QModelIndex& index : selected.indexes()) ids.insert(getDeviceIdFromModelIndex(index));
  replaceSelection(ids);
}

void DeviceList::handleDeviceAboutToBeRemoved(const QModelIndex& index, const ZvDeviceId& id) {
  m_view->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  // A copy is edited, not m_selected, so that replaceSelection can still compare old with new and
  // announce the change.
  IdSet ids = m_selected;
  for (auto it = ids.begin(); it != ids.end();) {
    if (*it == id) it = ids.erase(it);
    else ++it;
  }
  replaceSelection(ids);
}
