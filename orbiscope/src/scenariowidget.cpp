#include "scenariowidget.h"

#include <QLayout>

ScenarioWidget::ScenarioWidget(BrioDevice& device, QWidget* parent) : QWidget(parent), m_device(&device) {}

void ScenarioWidget::setDevice(BrioDevice& device) { m_device = &device; }

void ScenarioWidget::apply() {}

void ScenarioWidget::showButtons(bool show) {
  if (layout()) layout()->setContentsMargins(show ? 9 : 0, show ? 9 : 0, show ? 9 : 0, show ? 9 : 0);
}

void ScenarioWidget::showDeviceScenarios(bool) {}

void ScenarioWidget::showManageButton(bool) {}

void ScenarioWidget::showTopLabels(bool) {}
