// The program's progress dialog: an "Abort" button, open at the maximum until its owner
// closes it, and not closed by the window's close button.
#pragma once

#include <QProgressDialog>

class ProgressDialog : public QProgressDialog {
  Q_OBJECT

 public:
  explicit ProgressDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

 protected:
  void closeEvent(QCloseEvent* event) override;
};
