// Wizard page 5: processes the selected devices and shows one row per device with its
// grade and the statistics of the selected row.
#pragma once

#include <map>
#include <memory>

#include <QList>
#include <QTreeWidgetItem>
#include <QWizardPage>

#include "ortivo.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class OrvResultData;
class OrvNormResultView;
class OrvResultViewer;
class OrvSphereResultView;
class OrtivoGui;

typedef int OrvWriteStatus;  // 0 failed to write, 1 not written, 2 written

class OrvDeviceItem : public QTreeWidgetItem {
 public:
  OrvDeviceItem(const ZvDeviceId& id, QTreeWidget* tree);
  void setChecked(bool checked);
  void setCheckBoxSelectable(bool selectable);
  void setResultValue(ZvOrvResultValue value);
  void setUsedPoints(int n) { m_usedPoints = n; }
  void setIn3dMode(bool on) { m_in3d = on; }
  void setWriteStatus(OrvWriteStatus s) { m_writeStatus = s; }
  void setBeforeValues(double stdDev, double avg, double max);
  void setAfterValues(double stdDev, double avg, double max);
  const ZvDeviceId& deviceId() const { return m_id; }
  bool isChecked() const { return checkState(0) == Qt::Checked; }
  ZvOrvResultValue resultValue() const { return m_result; }
  int usedPoints() const { return m_usedPoints; }
  bool in3dMode() const { return m_in3d; }
  OrvWriteStatus writeStatus() const { return m_writeStatus; }
  double stdDevBefore() const { return m_before[0]; }
  double avgBefore() const { return m_before[1]; }
  double maxBefore() const { return m_before[2]; }
  double stdDevAfter() const { return m_after[0]; }
  double avgAfter() const { return m_after[1]; }
  double maxAfter() const { return m_after[2]; }

  static QString gradeText(ZvOrvResultValue value);
  static QString writeStatusText(OrvWriteStatus status);

 private:
  ZvDeviceId m_id;
  ZvOrvResultValue m_result;
  int m_usedPoints;
  bool m_in3d;
  OrvWriteStatus m_writeStatus;
  double m_before[3];
  double m_after[3];
};

class ProcessingPage : public QWizardPage {
  Q_OBJECT

 public:
  explicit ProcessingPage(OrtivoGui* wizard);
  ~ProcessingPage() override;
  void initializePage() override;
  int nextId() const override { return -1; }
  bool isComplete() const override;

  bool isProcessingDone() const;
  bool oneOkAndChecked() const;
  bool oneFailed() const;
  QTreeWidget* tree() const { return m_tree; }
  OrvSphereResultView* sphereView() const { return m_sphereView; }
  OrvNormResultView* normView() const { return m_normView; }
  QLabel* label(const char* objectName) const;
  // The quiet run's code: -6 after a refused device write, else the worst grade of all rows.
  int exitCode() const;

  // Opens (or raises) the result viewer of a device, maximised with its plots tiled.
  void viewResults(const ZvDeviceId& device);
  OrvResultViewer* viewer(const ZvDeviceId& device) const;
  int viewerCount() const { return static_cast<int>(m_viewers.size()); }
  // The result file of a device: beside its log file with connected devices, beside the
  // input file with a recording; never the name of the recording itself.
  QString createResultFilename(const ZvDeviceId& device) const;

 public slots:
  void onProcessDone(const ZvDeviceId& device, ZvOrvResultValue result);
  void restartButtonClicked(int which);
  void writeClicked();
  void showResultsClicked();
  void updateWriteButton();
  void updateDeviceResultsView();

 private:
  OrtivoGui* m_wizard;
  QTreeWidget* m_tree;
  QPushButton* m_write;
  QPushButton* m_advanced;
  // The rows, owned by the tree.
  QList<OrvDeviceItem*> m_items;
  OrvSphereResultView* m_sphereView;
  OrvNormResultView* m_normView;
  // The selected row's result, shown by the embedded plots.
  std::unique_ptr<OrvResultData> m_resultData;
  std::map<ZvDeviceId, std::shared_ptr<OrvResultViewer>, ZvDeviceIdTotalOrder> m_viewers;
  bool m_writeFailed = false;
};
