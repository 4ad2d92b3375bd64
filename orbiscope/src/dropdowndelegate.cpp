/*
 * Edits the rate and channel cells through a combo box that commits as soon as its selection
 * changes, without waiting for the editor to close. createEditor fills the list for the row's
 * master and may write a default into the model at once. Later selections run through
 * emitCommitData, and the view answers its signal by calling setModelData.
 */
#include "dropdowndelegate.h"

#include <QComboBox>

#include "briocontrol.h"
#include "wirelessmastertablemodel.h"

namespace {
constexpr int kDelegateRateColumn = 2, kDelegateChannelColumn = 3;
}

DropDownDelegate::DropDownDelegate(BrioControl& control, WirelessMasterTableModel* model, QObject* parent)
    : QItemDelegate(parent), m_control(control), m_model(model) {}

// Without a model no channel counts as taken, so the full range is offered.
bool DropDownDelegate::channelInUse(int channel, const ZvDeviceId& id) const {
  return m_model && m_model->isChannelInUse(channel, id);
}

QWidget* DropDownDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  auto* combo = new QComboBox(parent);
  updateEditorGeometry(combo, option, index);
  // The master by the number of its row's id text (the index's own model may be a proxy).
  bool ok = false;
  const int number = index.sibling(index.row(), 0).data(Qt::DisplayRole).toString().toInt(&ok, 16);
  const ZvDeviceId master = ZvDeviceId_make(ok ? static_cast<uint32_t>(number) : 0u);
  if (index.column() == kDelegateChannelColumn) {
    for (int c = WirelessMasterTableModel::FIRST_CHANNEL; c <= WirelessMasterTableModel::LAST_CHANNEL; ++c)
      if (!channelInUse(c, master)) combo->addItem(QStringLiteral("%1").arg(c), c);
  } else if (index.column() == kDelegateRateColumn) {
    for (int32_t rate : m_control.supportedUpdateRates(master, 0)) combo->addItem(QStringLiteral("%1").arg(rate), rate);
  }
  // The cell's display value is compared as an integer with the item data, so the items must carry
  // the plain number beside their text.
  const int current = combo->findData(index.data(Qt::DisplayRole).toInt());
  if (current >= 0) {
    combo->setCurrentIndex(current);
  } else if (combo->count() > 0) {
    // A cell whose value is not on offer gets a default: the second rate if there are at least
    // two, otherwise the first entry.
    combo->setCurrentIndex(index.column() == kDelegateRateColumn && combo->count() >= 2 ? 1 : 0);
    // The value shown is the one applied.
    const_cast<QAbstractItemModel*>(index.model())->setData(index, combo->currentData(), Qt::EditRole);
  }
  // Connected after the initial selection, so that filling the list and preselecting an entry
  // trigger no commit.
  connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DropDownDelegate::emitCommitData);
  return combo;
}

void DropDownDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = qobject_cast<QComboBox*>(editor);
  if (!combo) return;
  const int i = combo->findData(index.data(Qt::DisplayRole).toInt());
  if (i >= 0) combo->setCurrentIndex(i);
}

void DropDownDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* combo = qobject_cast<QComboBox*>(editor);
  if (combo && combo->currentIndex() >= 0) model->setData(index, combo->currentData(), Qt::EditRole);
}

void DropDownDelegate::emitCommitData() {
  if (auto* w = qobject_cast<QWidget*>(sender())) emit commitData(w);
}
