#include "intropage.h"

#include <QAbstractButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "loggingoptions.h"
#include "ortivogui.h"

IntroPage::IntroPage(OrtivoGui* wizard) : QWizardPage(nullptr), m_wizard(wizard) {
  setTitle(tr("Perform Magnetic Field Mapping"));
  setSubTitle(tr("Select usage mode"));
  m_live = new QRadioButton(tr("Use &Kinetor"), this);
  m_live->setToolTip(tr("Use this option when a sensor is attached. Results can be obtained from the sensor or a "
                        "file and can be written to the sensor and/or a file."));
  m_file = new QRadioButton(tr("Process a log file into a result file"), this);
  m_file->setToolTip(tr("Use this option when re-processing a log file. Results will be written to a file."));
  m_live->setChecked(true);
  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->addWidget(m_live);
  layout->addWidget(m_file);
  layout->addStretch();
  connect(m_live, &QRadioButton::clicked, this, &IntroPage::radioClicked);
  connect(m_file, &QRadioButton::clicked, this, &IntroPage::radioClicked);
}

int IntroPage::nextId() const { return m_live->isChecked() ? ScanPageId : InputFilePageId; }

void IntroPage::radioClicked() {
  const bool live = m_live->isChecked();
  LoggingOptions::setRealTimeMode(live);
  m_wizard->button(QWizard::NextButton)->setObjectName(live ? QStringLiteral("scanPushButton")
                                                            : QStringLiteral("nextPushButton"));
  setButtonText(QWizard::NextButton, live ? tr("Scan") : tr("Next"));
}

void IntroPage::showEvent(QShowEvent* event) {
  QWizardPage::showEvent(event);
  const Options o = m_wizard->options();
  if (!o.quiet) return;
  if (o.deviceIds.count() != 0 || o.fileName.isEmpty()) m_live->click();
  else m_file->click();
  QTimer::singleShot(0, m_wizard, [this] { nextFrom(m_wizard, IntroPageId); });
}
