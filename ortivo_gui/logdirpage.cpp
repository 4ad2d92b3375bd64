#include "logdirpage.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

#include "loggingoptions.h"
#include "ortivogui.h"
#include "userprompt.h"
#include "zvqstring.h"

LogDirPage::LogDirPage(OrtivoGui* wizard) : QWizardPage(nullptr), m_wizard(wizard) {
  setTitle(tr("Log directory selection"));
  setSubTitle(tr("Select a folder"));
  QLabel* label = new QLabel(tr("Logging directory"));
  label->setObjectName(QStringLiteral("loggingDirectoryLabel"));
  QPushButton* change = new QPushButton(tr("&Change..."));
  change->setObjectName(QStringLiteral("changePushButton"));
  m_edit = new QLineEdit;
  m_edit->setObjectName(QStringLiteral("dirnameLineEdit"));
  m_edit->setReadOnly(true);
  m_edit->setFrame(false);
  m_edit->setEnabled(false);
  m_edit->setText(zorvekToQString(LoggingOptions::logDirectory()));
  QGridLayout* layout = new QGridLayout(this);
  layout->addWidget(label, 0, 0);
  layout->addWidget(change, 0, 1);
  layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
  layout->addWidget(m_edit, 1, 0, 1, 3);
  layout->setRowStretch(2, 1);
  connect(change, &QPushButton::clicked, this, &LogDirPage::changeClicked);
}

void LogDirPage::initializePage() {
  setButtonText(QWizard::NextButton, tr("Start"));
  m_wizard->button(QWizard::NextButton)->setObjectName(QStringLiteral("startPushButton"));
}

int LogDirPage::nextId() const { return LoggingPageId; }

void LogDirPage::changeClicked() {
  const QString folder = UserPrompt::instance().existingDirectory(this, tr("Select Folder for Output File"),
                                                                 zorvekToQString(LoggingOptions::logDirectory()));
  if (folder.isEmpty()) return;
  LoggingOptions::setLogDirectory(qToZorvekString(folder));
  m_edit->setText(zorvekToQString(LoggingOptions::logDirectory()));
}

void LogDirPage::showEvent(QShowEvent* event) {
  QWizardPage::showEvent(event);
  if (m_wizard->options().quiet) QTimer::singleShot(0, m_wizard, [this] { nextFrom(m_wizard, LogDirPageId); });
}
