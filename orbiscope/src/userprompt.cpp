/*
 * Runs Qt's message boxes, dialogs, menus and file choosers behind virtual methods, so an
 * installed prompt can answer in their place. Callers go through instance(), which picks the
 * prompt anew on each call; notify() does the same for a simple message.
 */
#include "userprompt.h"

#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>

#include <atomic>

namespace {

std::atomic<UserPrompt*> g_installed{nullptr};

}  // namespace

UserPrompt::~UserPrompt() = default;

QMessageBox::StandardButton UserPrompt::messageBox(QWidget* parent, const Box& box) {
  QMessageBox message(box.icon, box.title, box.text, box.buttons, parent);
  // Only the parts that are filled in are set; with NoButton as the default, the message box
  // chooses its default button itself.
  if (!box.informativeText.isEmpty()) message.setInformativeText(box.informativeText);
  if (!box.detailedText.isEmpty()) message.setDetailedText(box.detailedText);
  if (box.defaultButton != QMessageBox::NoButton) message.setDefaultButton(box.defaultButton);
  return static_cast<QMessageBox::StandardButton>(message.exec());
}

// Returns at once, so the dialog has to outlive this call.
void UserPrompt::open(QDialog* dialog) { dialog->open(); }

int UserPrompt::exec(QDialog* dialog) { return dialog->exec(); }

QAction* UserPrompt::execMenu(QMenu* menu, const QPoint& globalPos) { return menu->exec(globalPos); }

QString UserPrompt::existingDirectory(QWidget* parent, const QString& caption, const QString& folder) {
  return QFileDialog::getExistingDirectory(parent, caption, folder,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString UserPrompt::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString UserPrompt::saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) {
  return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

QMessageBox::StandardButton UserPrompt::notify(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                               const QString& text, const QString& informativeText) {
  Box box;
  box.icon = icon;
  box.title = title;
  box.text = text;
  box.informativeText = informativeText;
  return instance().messageBox(parent, box);
}

UserPrompt& UserPrompt::instance() {
  // Built on first use and kept to the end of the program, so the fallback needs no install().
  static UserPrompt standard;
  UserPrompt* installed = g_installed.load();
  return installed ? *installed : standard;
}

// The atomic covers the pointer alone: the prompt must live until another one, or null, is
// installed and no call is still running in it.
void UserPrompt::install(UserPrompt* prompt) { g_installed.store(prompt); }
