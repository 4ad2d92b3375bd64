// The one place where the program asks the user: message boxes, dialogs, menus and file
// choosers all run through the current prompt, which tests replace by a scripted one.
#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QString>

class QAction;
class QDialog;
class QMenu;
class QWidget;

class UserPrompt {
 public:
  struct Box {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informativeText;
    QString detailedText;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  };

  virtual ~UserPrompt();

  // A message box run to its answer.
  virtual QMessageBox::StandardButton messageBox(QWidget* parent, const Box& box);
  // Shows the dialog without blocking; its finished signal tells the answer.
  virtual void open(QDialog* dialog);
  // Runs the dialog modally to its result.
  virtual int exec(QDialog* dialog);
  // Runs the menu at the position; the chosen action or null.
  virtual QAction* execMenu(QMenu* menu, const QPoint& globalPos);
  // Empty texts when the user cancels.
  virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& folder);
  virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter);
  virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter);

  // A box of one OK button through the prompt in use.
  static QMessageBox::StandardButton notify(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, const QString& informativeText = QString());

  // The prompt in use: the standard widgets unless one was installed.
  static UserPrompt& instance();
  // Installs a prompt (not owned); null goes back to the standard one.
  static void install(UserPrompt* prompt);
};
