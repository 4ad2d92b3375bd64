// The dialog that lists the versions on the update server and holds the settings of
// the automatic check.
#pragma once

#include <QDialog>

#include "uiaids_global.h"

class AutoUpdatable;
class AutoUpdate;

namespace Ui {
class AutoUpdateWindow;
}

class UIAIDS_EXPORT AutoUpdateWindow : public QDialog {
  Q_OBJECT

 public:
  // With a null update client the window creates one of its own, which it owns. A
  // fresh version list is asked for when the client has none yet.
  AutoUpdateWindow(AutoUpdatable* application, AutoUpdate* update, QWidget* parent = nullptr,
                   Qt::WindowFlags flags = Qt::WindowFlags());
  ~AutoUpdateWindow() override;

  void setNewVersionText(const QString& text);
  AutoUpdate* autoUpdate() const { return m_update; }

 signals:
  // Days between automatic checks; 0 when they are switched off.
  void updateIntervalChanged(int days);
  void betaChanged(bool accept);

 private:
  void fillVersions();
  void handleFailure();
  void updateDownloadButton();
  void download();
  void emitInterval();

  Ui::AutoUpdateWindow* m_ui;
  AutoUpdatable* m_application;
  AutoUpdate* m_update;
  bool m_allowBetas = false;
};
