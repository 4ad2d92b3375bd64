#include "progressdialog.h"

#include <QCloseEvent>

ProgressDialog::ProgressDialog(QWidget* parent, Qt::WindowFlags flags)
    : QProgressDialog(QString(), tr("Abort"), 0, 100, parent, flags) {
  setAutoClose(false);
  setAutoReset(false);
  // Abort only reports; the owner closes the dialog when the work has ended.
  disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
}

void ProgressDialog::closeEvent(QCloseEvent* event) { event->ignore(); }
