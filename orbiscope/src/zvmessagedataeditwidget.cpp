/*
 * Swaps the editor tree and forwards its changes as dataChanged; without a tree, generateData and
 * setData do nothing.
 */
#include "zvmessagedataeditwidget.h"

#include "zvmessagedataformatwidget.h"
#include "zvmessagestructure.h"

#include <QGridLayout>

ZvMessageDataEditWidget::ZvMessageDataEditWidget(ZvMessagesStructure const& definitions, QWidget* parent)
    : QWidget(parent), m_definitionsTable(definitions), m_editLayout(new QGridLayout(this)), m_rootEditor(nullptr) {
  m_editLayout->setContentsMargins(0, 0, 0, 0);
}

void ZvMessageDataEditWidget::setMessageStructure(ZvMessageStructure const* structure, HexByteString const& data) {
  if (m_rootEditor) {
    m_editLayout->removeWidget(m_rootEditor);
    // Deleted at once, not deferred, so setMessageStructure must not be called from a signal that
    // the old tree is still emitting.
    delete m_rootEditor;
    m_rootEditor = nullptr;
  }
  if (structure) {
    m_rootEditor = qobject_cast<ZvMessageDataFormatWidget::Type*>(
        structure->generateEditWidget(this, m_definitionsTable, data));
    if (m_rootEditor) {
      m_editLayout->addWidget(m_rootEditor, 0, 0);
      // Connected after the tree is built, so signals raised during building are not forwarded;
      // the single emit below reports the new tree.
      connect(m_rootEditor, &ZvMessageDataFormatWidget::Type::dataChanged, this,
              &ZvMessageDataEditWidget::dataChanged);
      emit dataChanged();
    }
  }
  show();
}

void ZvMessageDataEditWidget::generateData(HexByteString& out) const {
  if (m_rootEditor) m_rootEditor->generateData(out);
}

void ZvMessageDataEditWidget::setData(HexByteString const& data) {
  if (m_rootEditor) m_rootEditor->setData(data);
}
