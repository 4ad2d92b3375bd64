#include "progressdialog.h"

#include <QCloseEvent>

ProgressDialog::ProgressDialog(QWidget* parent, Qt::WindowFlags flags)
    : QProgressDialog(QString(), tr("Abort"), 0, 100, parent, flags) {
  setAutoClose(false);
  setAutoReset(false);
}

void ProgressDialog::closeEvent(QCloseEvent* event) { event->ignore(); }
