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
    QString text;
    QString objectName;
    QStringList entries;  // a menu's action texts
    QThread* thread = nullptr;
  };

  ScriptedUserPrompt() { install(this); }
  ~ScriptedUserPrompt() override { install(nullptr); }

  QMessageBox::StandardButton messageBox(QWidget*, const Box& box) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    log({"box", box.icon, box.title, box.text, QString(), {}, QThread::currentThread()});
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
      log({"menu", 0, menu->title(), QString(), menu->objectName(), entries, QThread::currentThread()});
      if (!menuAnswers.isEmpty()) pick = menuAnswers.takeFirst();
    }
    for (QAction* a : menu->actions())
      if (!pick.isEmpty() && a->text() == pick && a->isEnabled()) {
        a->trigger();
        return a;
      }
    return nullptr;
  }
  QString existingDirectory(QWidget*, const QString& caption, const QString&) override {
    return takeFile("directory", caption);
  }
  QString openFileName(QWidget*, const QString& caption, const QString&, const QString&) override {
    return takeFile("openFile", caption);
  }
  QString saveFileName(QWidget*, const QString& caption, const QString&, const QString&) override {
    return takeFile("saveFile", caption);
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
  int takeDialogAnswer(QDialog* dialog, const char* kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    log({kind, 0, dialog->windowTitle(), QString(), dialog->objectName(), {}, QThread::currentThread()});
    return dialogAnswers.isEmpty() ? QDialog::Rejected : dialogAnswers.takeFirst();
  }
  QString takeFile(const char* kind, const QString& caption) {
    std::lock_guard<std::mutex> lock(m_mutex);
    log({kind, 0, caption, QString(), QString(), {}, QThread::currentThread()});
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
  }

  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};
