// Small pieces of the main window: the deferred load of a dropped file, the tool-bar
// choices of the orientation reset method and of the devices a command acts on, the
// question before a manual stop while a sync stop is set, and the record button's
// animation.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

class BrioControl;
class Orbiscope;
class QAction;
class QComboBox;
class QRadioButton;
class QTimer;

// Loads a file into the main window from the event loop, then deletes itself.
class OrbiscopeLoadFileEvent : public QObject {
  Q_OBJECT

 public:
  OrbiscopeLoadFileEvent(Orbiscope* window, const QString& fileName);

 public slots:
  void loadFileAndDestroySelf();

 private:
  Orbiscope* m_window;
  QString m_fileName;
};

class OrientationResetWidget : public QWidget {
  Q_OBJECT

 public:
  explicit OrientationResetWidget(QWidget* parent = nullptr);
  // The reset method code of the chosen item.
  int resetMethod() const;
  QComboBox* resetTypeComboBox() const { return m_resetTypeComboBox; }

 private:
  QComboBox* m_resetTypeComboBox = nullptr;
};

class DeviceSelectionWidget : public QWidget {
  Q_OBJECT

 public:
  explicit DeviceSelectionWidget(QWidget* parent = nullptr);
  // True for "Current Device", false for "All Devices".
  bool currentChecked() const;
  QRadioButton* currentDeviceButton() const { return m_current; }
  QRadioButton* allDevicesButton() const { return m_all; }

 private:
  QRadioButton* m_current = nullptr;
  QRadioButton* m_all = nullptr;
};

class RecordingButtonConflictsWithSyncDialog : public QDialog {
  Q_OBJECT

 public:
  explicit RecordingButtonConflictsWithSyncDialog(QWidget* parent = nullptr);
  // True when an existing wrapper of a wireless master holds a Stop Recording (In)
  // setting with a skip factor or skip-first count.
  static bool needToShowDialog(BrioControl* control);
};

// Cycles an action's icon through frames; the action shows the resting icon whenever
// the animation does not run.
class AnimatedIcon : public QObject {
  Q_OBJECT

 public:
  AnimatedIcon(const QList<QIcon>& frames, const QIcon& restingIcon, QObject* parent = nullptr);
  AnimatedIcon(const QStringList& frameFiles, const QString& restingIconFile, QObject* parent = nullptr);

  void start(QAction* action = nullptr, int intervalMs = 0);
  void stop();
  void setAction(QAction* action);
  void setInterval(int ms);
  void setTemporaryIcon(const QIcon& icon);

  int interval() const;
  bool isRunning() const;
  int frameIndex() const { return m_index; }
  QAction* action() const { return m_action; }

 public slots:
  void advanceAnimation();
  void setAnimationEnabled(bool enabled = true);
  void setAnimationDisabled(bool disabled = true);

 private:
  QTimer* m_timer;
  QList<QIcon> m_frames;
  int m_index = 0;
  QAction* m_action = nullptr;
  QIcon m_restingIcon;
};
