/*
 * Puts one ScenarioWidget into a dialog and passes on its two configuration signals.
 */
#include "scenariodialog.h"

#include <QVBoxLayout>

#include "scenariowidget.h"

ScenarioDialog::ScenarioDialog(BrioDevice& device, QWidget* parent) : QDialog(parent), m_device(device) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ScenarioDialog"));
  auto* layout = new QVBoxLayout(this);
  m_widget = new ScenarioWidget(device, this);
  m_widget->setAttribute(Qt::WA_DeleteOnClose);
  layout->addWidget(m_widget);
  // The form deletes itself on closing, and its destroyed signal then takes the dialog along.
  // deleteLater() puts that off until the form's destructor has finished.
  connect(m_widget, &QObject::destroyed, this, &QObject::deleteLater);
  connect(m_widget, &ScenarioWidget::configurationSaved, this, &ScenarioDialog::configurationSaved);
  connect(m_widget, &ScenarioWidget::configurationChanged, this, &ScenarioDialog::configurationChanged);
}
