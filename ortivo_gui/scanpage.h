// Wizard page 1: scans for devices, lists them for the user to pick, and offers a
// scan of one port when nothing was found.
#pragma once

#include <QList>
#include <QWizardPage>

#include "ortivo.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QRadioButton;
class QStackedWidget;
class OrtivoGui;

class ScanPage : public QWizardPage {
  Q_OBJECT

 public:
  explicit ScanPage(OrtivoGui* wizard);
  void initializePage() override;
  int nextId() const override;
  bool isComplete() const override;

  QStackedWidget* panes() const { return m_panes; }
  QRadioButton* fileRadio() const { return m_fileRadio; }
  const QList<QCheckBox*>& deviceBoxes() const { return m_boxes; }

 public slots:
  void onScanDone(const ZvDeviceIdArray& devices);
  void manualScan();
  void updateCheckBoxStates();
  void modeUseFileSelected();

 signals:
  void scanDoneSignal(const ZvDeviceIdArray& devices);
  void selectedDevicesUpdated(const ZvDeviceIdArray& devices);

 private:
  void showScanning();

  OrtivoGui* m_wizard;
  bool m_scanDone;
  QStackedWidget* m_panes;
  QRadioButton* m_fileRadio;
  QGridLayout* m_grid;
  QComboBox* m_ports;
  QList<QCheckBox*> m_boxes;
};
