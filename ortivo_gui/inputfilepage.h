// Wizard page 2: loads a recorded log file through the library and lists the devices
// found in it for the user to pick.
#pragma once

#include <QList>
#include <QWizardPage>

#include "ortivo.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class OrtivoGui;

class InputFilePage : public QWizardPage {
  Q_OBJECT

 public:
  explicit InputFilePage(OrtivoGui* wizard);
  ~InputFilePage() override;
  void initializePage() override;
  bool isComplete() const override { return m_complete; }
  int nextId() const override;
  void loadTheFile();

  QLabel* resultLabel() const { return m_result; }
  const QList<QCheckBox*>& deviceBoxes() const { return m_boxes; }

 public slots:
  void loadClicked();
  void selectAll();
  void selectNone();
  void updateCheckBoxStates();
  void onFileLoaded(const ZvDeviceIdArray& devices);

 signals:
  void fileLoadedSignal(const ZvDeviceIdArray& devices);
  void selectedDevicesUpdated(const ZvDeviceIdArray& devices);

 private:
  void clearBoxes();

  OrtivoGui* m_wizard;
  bool m_complete;
  QLabel* m_result;
  QLineEdit* m_fileName;
  QList<QCheckBox*> m_boxes;
  QVBoxLayout* m_boxLayout;
  QLabel* m_devicesLabel;
  QPushButton* m_selectAll;
  QPushButton* m_selectNone;
};
