/*
 * Puts a label and a spin box into one holder widget and makes that the action's default widget.
 */
#include "spinboxaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

SpinBoxAction::SpinBoxAction(QString const& label, QWidget* parent) : QWidgetAction(parent) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->addWidget(new QLabel(label, holder));
  m_spinBox = new QSpinBox(holder);
  m_spinBox->setObjectName(QStringLiteral("genericSpinBox"));
  layout->addWidget(m_spinBox);
  // The action takes ownership of the holder, which therefore needs no parent.
  setDefaultWidget(holder);
}
