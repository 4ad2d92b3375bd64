// The small window shown while a log file loads: device, file, orientation, host filter
// profile, position and progress, with Reload, Stop and Cancel.
#pragma once

#include <QMutex>
#include <QWidget>

#include "deviceobserverdialog.h"

class BrioControl;
class BrioDevice;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class FileLoadingWidget : public QWidget {
  Q_OBJECT

 public:
  // One snapshot of what the window shows, handed over whole to displayProgress. The defaults
  // describe an empty file with no progress, so a total of 0 has to be expected.
  struct Progress {
    QString deviceText;
    QString fileName;
    QString profileText;
    // Size and position are 64-bit because an int would overflow for logs of 2 GiB and more.
    qint64 fileSize = 0;
    qint64 filePosition = 0;
    int current = 0;
    int total = 0;
    bool orientationInFile = false;
  };

  FileLoadingWidget(BrioControl& control, BrioDevice& device, QWidget* parent = nullptr);

  void displayProgress(const Progress& progress);

 public slots:
  void changeFileLoadingProgress(BrioDevice& device, int current, int total);
  void setVisible(bool visible) override;
  virtual void handleAbortPressed();
  virtual void handleReloadPressed();
  virtual void handleStopPressed();
  virtual void handleDeviceAboutToClose();
  virtual void handleDeviceClosed();
  virtual void handleFileLoadingStarted();

 signals:
  void cancelled();
  void reload();
  void stopped();

 private:
  QLineEdit* addField(int row, const QString& label, const char* name);
  void setButtonsEnabled(bool enabled);
  static void setIfDifferent(QLineEdit* edit, const QString& text);

  // A reference cannot be reseated, so one widget serves one device. A reload therefore gets a new
  // dialog: FilePlaybackManager deletes the old one and builds another for the newly requested
  // device.
  BrioDevice& m_device;
  ZvFilterProfile m_filterProfile;
  Progress m_progress;
  QGridLayout* m_layout;
  QProgressBar* m_progressBar;
  QLineEdit* m_deviceLineEdit;
  QLineEdit* m_fileNameLineEdit;
  QLineEdit* m_orientationLineEdit;
  QLineEdit* m_profileLineEdit;
  QLineEdit* m_filePosLineEdit;
  QPushButton* m_cancelButton;
  QPushButton* m_stopButton;
  QPushButton* m_reloadButton;
  QMutex m_mutex;
  bool m_ignore = true;
};

class FileLoadingDialog : public BrioDeviceObserverDialog {
  Q_OBJECT

 public:
  FileLoadingDialog(BrioControl& control, const ZvDeviceId& id, QWidget* parent = nullptr);
  FileLoadingDialog(BrioControl& control, const BrioDevice& device, QWidget* parent = nullptr);

  FileLoadingWidget* widget() const { return m_widget; }

 public slots:
  void changeFileLoadingProgress(BrioDevice& device, int current, int total);

 signals:
  // FilePlaybackManager connects these three to its cancel, reload and stop handlers. When the
  // device accepts the abort, the handler deletes this dialog before the emit returns, so code
  // that emits one of them must not touch members afterwards.
  void cancelled();
  void reload();
  void stopped();

 protected:
  void onDeviceClosed(const ZvDeviceId& id) override;

 private:
  void construct(BrioControl& control);

  // Null until construction has set it, and widget() passes that null on.
  FileLoadingWidget* m_widget = nullptr;
};
