// The tool bar above the graphs of a KglWidget.
#pragma once

#include <QToolBar>

#include "kgl/kglglobal.h"

class QAction;
class QActionGroup;

class KGL_EXPORT KglToolBar : public QToolBar {
  Q_OBJECT
 public:
  explicit KglToolBar(QWidget* parent = nullptr);

  // KglMode; other values are ignored.
  virtual void setMode(int mode);
  virtual void setZoomButtonsVisible(bool visible);
  virtual void setExportButtonVisible(bool visible);
  // On: x axes with a time step show seconds; off: sample numbers.
  virtual void setTimeAxisMode(bool on);

  int mode() const { return m_mode; }
  bool zoomButtonsVisible() const;
  bool exportButtonVisible() const;
  bool timeAxisMode() const;
  void setLayoutButtonVisible(bool visible);
  bool layoutButtonVisible() const;

 signals:
  void modeChanged(int mode);
  void timeAxisModeChanged(bool on);
  void zoomInRequested();
  void zoomOutRequested();
  void zoomResetRequested();
  void exportRequested();
  void layoutRequested();

 private:
  int m_mode = KglModeFollow;
  QActionGroup* m_modes;
  QAction* m_modeActions[3];
  QAction* m_zoomIn;
  QAction* m_zoomOut;
  QAction* m_zoomReset;
  QAction* m_export;
  QAction* m_time;
  QAction* m_layout;
};
