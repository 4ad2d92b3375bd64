// Wizard page 0: mapping with connected devices or processing a recorded file.
#pragma once

#include <QWizardPage>

class QRadioButton;
class OrtivoGui;

class IntroPage : public QWizardPage {
  Q_OBJECT

 public:
  explicit IntroPage(OrtivoGui* wizard);
  int nextId() const override;

 public slots:
  void radioClicked();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  OrtivoGui* m_wizard;
  QRadioButton* m_live;
  QRadioButton* m_file;
};
