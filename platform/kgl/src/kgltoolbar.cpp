/*
 * Builds a text-only toolbar that holds the mode and time axis choices and turns clicks into
 * signals, leaving the work to whoever connects to them. Mode clicks and outside calls both pass
 * through setMode, so the checked button, m_mode and the signal stay in step. The remaining
 * buttons forward their trigger directly as a request signal.
 */
#include "kgl/kgltoolbar.h"

#include <QAction>
#include <QActionGroup>

KglToolBar::KglToolBar(QWidget* parent) : QToolBar(parent) {
  setMovable(false);
  setFloatable(false);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  m_modes = new QActionGroup(this);
  m_modes->setExclusive(true);
  // The texts are only marked for translation here; tr() looks them up in the loop. Their order
  // matters, because the array index is the mode number handed to setMode.
  const char* names[3] = {QT_TR_NOOP("Off"), QT_TR_NOOP("Zoom"), QT_TR_NOOP("Follow")};
  const char* tips[3] = {QT_TR_NOOP("No mouse interaction"), QT_TR_NOOP("Drag a rectangle to zoom"),
                         QT_TR_NOOP("Follow the newest data")};
  for (int i = 0; i < 3; ++i) {
    m_modeActions[i] = addAction(tr(names[i]));
    m_modeActions[i]->setToolTip(tr(tips[i]));
    m_modeActions[i]->setCheckable(true);
    m_modes->addAction(m_modeActions[i]);
    // triggered fires on user action but not on setChecked(), so setMode can check the button
    // without calling itself again.
    connect(m_modeActions[i], &QAction::triggered, this, [this, i]() { setMode(i); });
  }
  m_modeActions[m_mode]->setChecked(true);
  addSeparator();
  m_zoomIn = addAction(tr("Zoom in"), this, &KglToolBar::zoomInRequested);
  m_zoomOut = addAction(tr("Zoom out"), this, &KglToolBar::zoomOutRequested);
  m_zoomReset = addAction(tr("Reset"), this, &KglToolBar::zoomResetRequested);
  m_zoomReset->setToolTip(tr("Show the whole range"));
  addSeparator();
  m_time = addAction(tr("Time"));
  m_time->setCheckable(true);
  m_time->setToolTip(tr("Show the x axis in seconds"));
  // toggled also fires for setChecked(), so setTimeAxisMode() emits timeAxisModeChanged too, but
  // only when the state really changes.
  connect(m_time, &QAction::toggled, this, &KglToolBar::timeAxisModeChanged);
  m_export = addAction(tr("Export"), this, &KglToolBar::exportRequested);
  m_export->setToolTip(tr("Save the graphs as an image"));
  m_layout = addAction(tr("Layout"), this, &KglToolBar::layoutRequested);
  m_layout->setToolTip(tr("Arrange the graphs in rows or in columns"));
  m_layout->setVisible(false);
}

void KglToolBar::setMode(int mode) {
  if (mode < KglModeOff || mode > KglModeFollow) return;
  // Emitted even when unchanged, so every graph takes the mode.
  m_modeActions[mode]->setChecked(true);
  m_mode = mode;
  emit modeChanged(mode);
}

void KglToolBar::setZoomButtonsVisible(bool visible) {
  m_zoomIn->setVisible(visible);
  m_zoomOut->setVisible(visible);
  m_zoomReset->setVisible(visible);
}

void KglToolBar::setExportButtonVisible(bool visible) { m_export->setVisible(visible); }

void KglToolBar::setTimeAxisMode(bool on) { m_time->setChecked(on); }

bool KglToolBar::zoomButtonsVisible() const { return m_zoomIn->isVisible(); }
bool KglToolBar::exportButtonVisible() const { return m_export->isVisible(); }
bool KglToolBar::timeAxisMode() const { return m_time->isChecked(); }
void KglToolBar::setLayoutButtonVisible(bool visible) { m_layout->setVisible(visible); }
bool KglToolBar::layoutButtonVisible() const { return m_layout->isVisible(); }
