/*
 * Shows a cell's integer state as translated text and edits it through a combo box whose entries
 * carry the state number as their data. label() serves both painting and the combo entries, so the
 * two show the same words. Choosing another entry runs emitCommitData(), whose commitData signal
 * makes the view call setModelData(), and that writes the number, not the text, to the model.
 */
#include "ktcliststatedelegate.h"

#include <QApplication>
#include <QComboBox>
#include <QStyleOptionButton>

// QT_TRANSLATE_NOOP only marks a text for translation; label() does the translating at each call,
// so the language in use at that moment counts.
const char* const KtcListStateDelegate::CONNECTED_TEXT = QT_TRANSLATE_NOOP("KtcListStateDelegate", "Connected");
const char* const KtcListStateDelegate::REJECTED_TEXT = QT_TRANSLATE_NOOP("KtcListStateDelegate", "Rejected");
const char* const KtcListStateDelegate::DISCONNECTED_TEXT = QT_TRANSLATE_NOOP("KtcListStateDelegate", "Disconnected");
const char* const KtcListStateDelegate::UNKNOWN_TEXT = QT_TRANSLATE_NOOP("KtcListStateDelegate", "Unknown");

KtcListStateDelegate::KtcListStateDelegate(QObject* parent) : QItemDelegate(parent) {}

QString KtcListStateDelegate::label(int state) {
  switch (state) {
    case 1: return tr(REJECTED_TEXT);
    case 3: return tr(CONNECTED_TEXT);
    case 0: return tr(DISCONNECTED_TEXT);
    default: return tr(UNKNOWN_TEXT);
  }
}

void KtcListStateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionButton button;
  button.rect = option.rect;
  button.palette = option.palette;
  button.state = QStyle::State_None;
  button.text = label(index.data(Qt::DisplayRole).toInt());
  QApplication::style()->drawControl(QStyle::CE_PushButtonLabel, &button, painter);
}

QWidget* KtcListStateDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  auto* combo = new QComboBox(parent);
  combo->setGeometry(option.rect);
  // 6 has no case in label(), so its entry reads "Unknown", but the number 6 is what gets stored
  // when it is chosen.
  for (int state : {3, 1, 0, 6}) combo->addItem(label(state), state);
  const int current = combo->findData(index.data(Qt::DisplayRole).toInt());
  if (current >= 0) combo->setCurrentIndex(current);
  combo->showPopup();
  // Connected after the preselection above, so that setting up the box commits nothing.
  connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &KtcListStateDelegate::emitCommitData);
  return combo;
}

void KtcListStateDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = qobject_cast<QComboBox*>(editor);
  if (!combo) return;
  const int i = combo->findData(index.data(Qt::DisplayRole).toInt());
  if (i >= 0) combo->setCurrentIndex(i);
}

void KtcListStateDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) model->setData(index, combo->currentData(), Qt::EditRole);
}

void KtcListStateDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

void KtcListStateDelegate::emitCommitData() {
  // sender() is the combo box whose signal started this slot; on a direct call it is null and
  // nothing is emitted.
  if (auto* editor = qobject_cast<QWidget*>(sender())) emit commitData(editor);
}
