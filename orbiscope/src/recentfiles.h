// The "Recent Files" menu: the last opened log files, newest first, kept in the
// application settings.
#pragma once

#include <QMenu>
#include <QStringList>

class RecentFiles : public QMenu {
  Q_OBJECT

 public:
  static constexpr int MaximumCount = 10;

  explicit RecentFiles(QWidget* parent = nullptr);

  QStringList files() const { return m_files; }

 public slots:
  // Moves the file to the top (adding it when absent) and stores the list.
  void addFile(const QString& fileName);
  void removeFile(const QString& fileName);
  void clearFiles();

 signals:
  void fileSelected(const QString& fileName);

 private:
  void store() const;
  void rebuild();

  QStringList m_files;
};
