// Wizard page 3: shows and changes the folder that the logging page records into.
#pragma once

#include <QWizardPage>

class QLineEdit;
class OrtivoGui;

class LogDirPage : public QWizardPage {
  Q_OBJECT

 public:
  explicit LogDirPage(OrtivoGui* wizard);
  void initializePage() override;
  int nextId() const override;
  QLineEdit* folderEdit() const { return m_edit; }

 public slots:
  void changeClicked();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  OrtivoGui* m_wizard;
  QLineEdit* m_edit;
};
