// A scripted prompt for tests: it logs every question the program asks and answers from
// its script instead of showing a window.
#pragma once

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include <mutex>
#include <vector>

#include "userprompt.h"

class ScriptedUserPrompt : public UserPrompt {
 public:
  struct Call {
    QString kind;  // "box", "open", "exec", "menu", "directory", "openFile", "saveFile"
    int icon = 0;
    QString title;
    QString text;  // a box's text, a chooser's start folder
    QString objectName;
    QStringList entries;  // a menu's action texts
    QThread* thread = nullptr;
    QString detail;  // a box's detailed text
    QString informative;  // a box's informative text
  };

  ScriptedUserPrompt() { install(this); }
  ~ScriptedUserPrompt() override { install(nullptr); }

  QMessageBox::StandardButton messageBox(QWidget*, const Box& box) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    log({"box", box.icon, box.title, box.text, QString(), {}, QThread::currentThread(), box.detailedText,
         box.informativeText});
    return boxAnswers.isEmpty() ? box.defaultButton : boxAnswers.takeFirst();
  }
  void open(QDialog* dialog) override {
    const int answer = takeDialogAnswer(dialog, "open");
    // Answered later, as a user would.
    QMetaObject::invokeMethod(dialog, [dialog, answer]() { dialog->done(answer); }, Qt::QueuedConnection);
  }
  int exec(QDialog* dialog) override { return takeDialogAnswer(dialog, "exec"); }
  QAction* execMenu(QMenu* menu, const QPoint&) override {
    QString pick;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      QStringList entries;
      for (QAction* a : menu->actions()) entries << a->text();
      log({"menu", 0, menu->title(), QString(), menu->objectName(), entries, QThread::currentThread(), QString(),
           QString()});
      if (!menuAnswers.isEmpty()) pick = menuAnswers.takeFirst();
    }
    for (QAction* a : menu->actions())
      if (!pick.isEmpty() && a->text() == pick && a->isEnabled()) {
        a->trigger();
        return a;
      }
    return nullptr;
  }
  QString existingDirectory(QWidget*, const QString& caption, const QString& dir) override {
    return takeFile("directory", caption, dir);
  }
  QString openFileName(QWidget*, const QString& caption, const QString& dir, const QString&) override {
    return takeFile("openFile", caption, dir);
  }
  QString saveFileName(QWidget*, const QString& caption, const QString& dir, const QString&) override {
    return takeFile("saveFile", caption, dir);
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

  // The script: answers in order; defaults are the default button, rejection, no entry
  // and an empty file name.
  QList<QMessageBox::StandardButton> boxAnswers;
  QList<int> dialogAnswers;
  QStringList menuAnswers;
  QStringList fileAnswers;

 private:
  void log(const Call& c) { m_calls.push_back(c); }
  // A message box run as a dialog is logged with its icon and texts.
  int takeDialogAnswer(QDialog* dialog, const char* kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call{kind, 0, dialog->windowTitle(), QString(), dialog->objectName(), {}, QThread::currentThread(),
              QString(), QString()};
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      call.icon = box->icon();
      call.text = box->text();
      call.detail = box->detailedText();
    }
    log(call);
    return dialogAnswers.isEmpty() ? QDialog::Rejected : dialogAnswers.takeFirst();
  }
  // A chooser's start folder or name is logged as its text.
  QString takeFile(const char* kind, const QString& caption, const QString& start) {
    std::lock_guard<std::mutex> lock(m_mutex);
    log({kind, 0, caption, start, QString(), {}, QThread::currentThread(), QString(), QString()});
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
  }

  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};
