// Wizard page 4: records the selected devices into log files named after their masters
// while showing how many field samples arrive; leaving the page stops the recording.
#pragma once

#include <QFuture>
#include <QHash>
#include <QString>
#include <QWizardPage>
#include <QVector>

#include "ortivo.h"
#include "zorvek_vector.h"
#include "zvtypes/zvdeviceid.h"

class QLabel;
class QStackedWidget;
class QTableWidget;
class OrtivoGui;
class OrvSphereWidget;
class TextQProgressBar;

class LoggingPage : public QWizardPage {
  Q_OBJECT

 public:
  explicit LoggingPage(OrtivoGui* wizard = nullptr);
  ~LoggingPage() override;
  void initializePage() override;
  void cleanupPage() override;
  bool validatePage() override;
  // Not while the start task runs: it writes the logging options that Next reads.
  bool isComplete() const override { return m_complete && !m_starting; }
  int nextId() const override;

  // The first of folder/KT_<id>_000.ktb, _001, ... that does not exist (id: the
  // device's master).
  static QString generateFileName(const ZvDeviceId& id, const QString& folder);

  // Waits until the start task has ended (before the session may go).
  void waitForStart();
  QLabel* fileLabel() const { return m_fileLabel; }
  QLabel* errorLabel() const { return m_errorLabel; }
  TextQProgressBar* progress() const { return m_progress; }
  int sampleCount(const ZvDeviceId& id) const;
  OrvSphereWidget* sphere() const { return m_sphere; }
  QTableWidget* table() const { return m_table; }
  bool isStarting() const { return m_starting; }

 signals:
  // The recording runs; the quiet timer starts now.
  void recordingStarted();

 public slots:
  void onError(const ZvDeviceId& deviceId, ZvResultValue error, const ZvString& description);
  void onNewData(const ZvDeviceIdArray& devices, const QHash<unsigned long, ZvDataPacket*>& datapackets);
  void updateCurrentDevice();

 private:
  // generation: the page's start count when the task was queued; a later entry of the
  // page ignores what an earlier start reports.
  void startLogging(int generation);
  void stopLogging();
  // On the page's thread once the start task has ended.
  void startFinished();

  OrtivoGui* m_wizard;
  bool m_complete;
  bool m_starting;
  int m_generation = 0;
  QStackedWidget* m_views;
  QTableWidget* m_table;
  QLabel* m_fileLabel;
  QLabel* m_hint;
  QLabel* m_errorLabel;
  TextQProgressBar* m_progress;
  ZvDeviceId m_current;
  OrvSphereWidget* m_sphere;
  QHash<unsigned long, QVector<zorvek::Vector3>> m_points;
  QFuture<void> m_start;
};
