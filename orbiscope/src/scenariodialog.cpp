#include "scenariodialog.h"

ScenarioDialog::ScenarioDialog(BrioDevice& device, QWidget* parent) : QDialog(parent), m_device(device) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ScenarioDialog"));
}
