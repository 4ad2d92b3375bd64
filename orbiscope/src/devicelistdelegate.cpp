/*
 * Draws and edits column 1 of the device tree according to the row's type, which the model
 * supplies through TypeRole; the other columns are left to QItemDelegate for drawing. For an
 * editable cell the view calls createEditor and then setEditorData; a new choice in the combo box
 * reaches emitCommitData, whose commitData signal makes the view call setModelData. Filter
 * profiles open a separate dialog instead of an editor inside the cell. Context menus are searched
 * for from the given row upwards.
 */
#include "devicelistdelegate.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyleOptionProgressBar>
#include <QTimer>

#include <memory>

#include "briocontrol.h"
#include "devicemodel.h"
#include "scenariodialog.h"
#include "userprompt.h"

DeviceListDelegate::DeviceListDelegate(BrioControl& control, QObject* parent)
    : QItemDelegate(parent), m_yesText(tr("Yes")), m_noText(tr("No")), m_control(control) {}

DeviceListTreeItem::Type DeviceListDelegate::getDeviceListTreeItemType(const QModelIndex& index) const {
  const QVariant type = index.data(DeviceListTreeItem::TypeRole);
  // An index without a type gives -1, which matches no enumerator, so the switches on the type
  // take their default branch.
  return type.isValid() ? static_cast<DeviceListTreeItem::Type>(type.toInt()) : static_cast<DeviceListTreeItem::Type>(-1);
}

void DeviceListDelegate::setLevel(QStyleOptionProgressBar& bar, int value, const QString& text) {
  bar.minimum = 0;
  bar.maximum = 100;
  bar.textVisible = true;
  if (value >= 0 && value <= 100) {
    bar.progress = value;
    bar.text = text;
  } else {
    bar.progress = 0;
    bar.state |= QStyle::State_ReadOnly;
    bar.text = tr("N/A");
  }
}

namespace {

// A combo-box look over the cell, without state flags.
QStyleOptionComboBox comboOption(const QStyleOptionViewItem& option, const QString& text,
                                 QStyle::SubControls subControls) {
  QStyleOptionComboBox combo;
  combo.rect = option.rect;
  combo.palette = option.palette;
  combo.state = QStyle::State_None;
  combo.subControls = subControls;
  combo.currentText = text;
  return combo;
}

}  // namespace

void DeviceListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.column() != 1) return QItemDelegate::paint(painter, option, index);
  QStyle* style = QApplication::style();
  const QVariant value = index.data(Qt::DisplayRole);
  switch (getDeviceListTreeItemType(index)) {
    case DeviceListTreeItem::Choice:
    case DeviceListTreeItem::StrictChoice: {
      const QStyleOptionComboBox combo = comboOption(option, value.toString(), QStyle::SC_All);
      style->drawComplexControl(QStyle::CC_ComboBox, &combo, painter);
      QStyleOptionViewItem item = option;
      // If this stayed set, the base class would fill the whole cell of a selected row with the
      // highlight colour and cover the combo box just drawn.
      item.showDecorationSelected = false;
      QItemDelegate::paint(painter, item, index);
      return;
    }
    case DeviceListTreeItem::Percentage: {
      QStyleOptionProgressBar bar;
      bar.rect = option.rect;
      // toInt turns text that is no number into 0, which draws as "0%". A level of 130 is outside
      // the range setLevel accepts and draws as "N/A".
      const int level = value.toInt();
      setLevel(bar, level, QStringLiteral("%1%").arg(level));
      style->drawControl(QStyle::CE_ProgressBar, &bar, painter);
      return;
    }
    case DeviceListTreeItem::YesNo: {
      const QStyleOptionComboBox combo = comboOption(option, value.toBool() ? m_yesText : m_noText, QStyle::SC_All);
      style->drawComplexControl(QStyle::CC_ComboBox, &combo, painter);
      // The complex control draws only the frame and the arrow, so the text needs a call of its
      // own. The base class can't supply it here: it would print the model's bool instead of the
      // translated Yes or No.
      style->drawControl(QStyle::CE_ComboBoxLabel, &combo, painter);
      return;
    }
    case DeviceListTreeItem::FilterProfile: {
      // Only the frame is requested, without the arrow, since this cell opens a dialog and not a
      // drop-down list.
      const QStyleOptionComboBox combo = comboOption(option, value.toString(), QStyle::SC_ComboBoxFrame);
      style->drawComplexControl(QStyle::CC_ComboBox, &combo, painter);
      QItemDelegate::paint(painter, option, index);
      return;
    }
    default: QItemDelegate::paint(painter, option, index);
  }
}

void DeviceListDelegate::showContextMenu(const QModelIndex& index, const QPoint& globalPos) {
  // An index of another model, such as a proxy's, fails this cast and gets no menu.
  auto* model = qobject_cast<const DeviceModel*>(index.model());
  if (!model) return;
  for (QModelIndex i = index; i.isValid(); i = i.parent()) {
    std::unique_ptr<QMenu> menu(model->contextMenu(i));
    if (!menu) continue;
    // The menu's actions may remove rows; the menu itself goes when it returns.
    UserPrompt::instance().execMenu(menu.get(), globalPos);
    // The search ends at the first menu shown. It must not go on after that, because an action may
    // have removed the rows that i and its parents refer to.
    return;
  }
}

QWidget* DeviceListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  switch (getDeviceListTreeItemType(index)) {
    case DeviceListTreeItem::Choice:
    case DeviceListTreeItem::StrictChoice: {
      auto* combo = new QComboBox(parent);
      combo->setGeometry(option.rect);
      for (const QVariant& item : index.data(DeviceListTreeItem::EnumItemsRole).toList())
        combo->addItem(item.toString());
      const int current = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
      // The entry is chosen before the signal is connected, so setting up the editor doesn't count
      // as a change by the user. A text that is not in the list leaves the first entry current.
      if (current >= 0) combo->setCurrentIndex(current);
      connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DeviceListDelegate::emitCommitData);
      // The popup waits for the next turn of the event loop, when the view has received the editor
      // and placed it. With the combo box as context object, the call is dropped if the editor is
      // destroyed before then.
      QTimer::singleShot(0, combo, &QComboBox::showPopup);
      return combo;
    }
    case DeviceListTreeItem::YesNo: {
      auto* combo = new QComboBox(parent);
      combo->setGeometry(option.rect);
      combo->addItem(m_yesText, true);
      combo->addItem(m_noText, false);
      // The entries carry true and false as data, so the lookup doesn't depend on the translated
      // texts.
      combo->setCurrentIndex(combo->findData(index.data(Qt::DisplayRole).toBool()));
      connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DeviceListDelegate::emitCommitData);
      QTimer::singleShot(0, combo, &QComboBox::showPopup);
      return combo;
    }
    case DeviceListTreeItem::FilterProfile: {
      auto* dialog = new ScenarioDialog(m_control.getInvalidDevice(), parent);
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      connect(dialog, &ScenarioDialog::configurationSaved, this, &DeviceListDelegate::emitCommitData);
      UserPrompt::instance().open(dialog);
      // Null tells the view that there is no editor to place in the cell; the dialog lives on its
      // own and deletes itself when closed.
      return nullptr;
    }
    default: {
      auto* edit = new QLineEdit(parent);
      connect(edit, &QLineEdit::textEdited, this, &DeviceListDelegate::emitCommitData);
      return edit;
    }
  }
}

void DeviceListDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = qobject_cast<QComboBox*>(editor);
  if (!combo) return;
  const QVariant value = index.data(Qt::DisplayRole);
  switch (getDeviceListTreeItemType(index)) {
    case DeviceListTreeItem::Choice:
    case DeviceListTreeItem::StrictChoice: {
      // Entries are matched by their text, as createEditor does.
      const int i = combo->findText(value.toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
      // createEditor has normally chosen this entry already, and setting the same index again
      // emits nothing. If the model's value changed in between, the index changes and the
      // connected signal commits that value.
      if (i >= 0) combo->setCurrentIndex(i);
      return;
    }
    case DeviceListTreeItem::YesNo: {
      const int i = combo->findData(value.toBool());
      if (i >= 0) combo->setCurrentIndex(i);
      return;
    }
    default: return;
  }
}

void DeviceListDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* combo = qobject_cast<QComboBox*>(editor);
  if (!combo) return;
  bool written = false;
  switch (getDeviceListTreeItemType(index)) {
    case DeviceListTreeItem::Choice:
    case DeviceListTreeItem::StrictChoice: written = model->setData(index, combo->currentText(), Qt::EditRole); break;
    case DeviceListTreeItem::YesNo: written = model->setData(index, combo->currentData().toBool(), Qt::EditRole); break;
    default: return;
  }
  // Only a write that the model accepts is reported as a change by the user.
  if (written)
    if (auto* deviceModel = qobject_cast<DeviceModel*>(model)) deviceModel->emitUserChangedData();
}

void DeviceListDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

void DeviceListDelegate::emitCommitData() {
  // sender() is set only while a signal is being delivered, so a direct call of this slot does
  // nothing.
  if (auto* editor = qobject_cast<QWidget*>(sender())) emit commitData(editor);
}
