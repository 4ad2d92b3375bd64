/*
 * Keeps a list of file names and mirrors it in the settings and in the menu's actions. Each change
 * edits m_files first, then calls store() and rebuild(), so that all three agree.
 */
#include "recentfiles.h"

#include <QDir>
#include <QSettings>

namespace {
const char* const kKey = "recentFileList";
}

RecentFiles::RecentFiles(QWidget* parent) : QMenu(tr("Recent Files"), parent) {
  setObjectName(QStringLiteral("recentFilesMenu"));
  const QStringList stored = QSettings().value(kKey).toStringList();
  for (const QString& name : stored) {
    // Stored data is filtered on loading: empty names, duplicates and entries beyond MaximumCount
    // are dropped.
    if (!name.isEmpty() && !m_files.contains(name) && m_files.size() < MaximumCount) m_files.append(name);
  }
  rebuild();
}

void RecentFiles::addFile(const QString& fileName) {
  if (fileName.isEmpty()) return;
  // The absolute, cleaned path makes "logs/../a.log" and "a.log" the same entry, so removeAll()
  // below finds the earlier one.
  const QString name = QDir::cleanPath(QDir(fileName).absolutePath());
  m_files.removeAll(name);
  m_files.prepend(name);
  while (m_files.size() > MaximumCount) m_files.removeLast();
  store();
  rebuild();
}

void RecentFiles::removeFile(const QString& fileName) {
  const QString name = QDir::cleanPath(QDir(fileName).absolutePath());
  // Loaded names are not cleaned, so an entry may match only the text exactly as given.
  if (m_files.removeAll(name) == 0 && m_files.removeAll(fileName) == 0) return;
  store();
  rebuild();
}

void RecentFiles::clearFiles() {
  m_files.clear();
  store();
  rebuild();
}

void RecentFiles::store() const { QSettings().setValue(kKey, m_files); }

void RecentFiles::rebuild() {
  clear();
  int number = 1;
  for (const QString& name : m_files) {
    QAction* action = addAction(QStringLiteral("&%1 %2").arg(number++).arg(QDir::toNativeSeparators(name)));
    connect(action, &QAction::triggered, this, [this, name]() { emit fileSelected(name); });
  }
  if (!m_files.isEmpty()) addSeparator();
  QAction* clearAction = addAction(tr("Clear List"));
  clearAction->setEnabled(!m_files.isEmpty());
  connect(clearAction, &QAction::triggered, this, &RecentFiles::clearFiles);
}
