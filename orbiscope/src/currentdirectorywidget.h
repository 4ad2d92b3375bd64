// The current folder of recordings and opened files: an editable list of the recently
// used folders with completion over the file system and a folder chooser.
#pragma once

#include <QWidget>

class QComboBox;

class CurrentDirectoryWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CurrentDirectoryWidget(QWidget* parent = nullptr);

  // The combo box's text with "/" separators, whatever it holds.
  QString currentDirectory() const;
  QComboBox* comboBox() const { return m_combo; }

 signals:
  void directoryChanged(const QString& directory);

 public slots:
  void restoreRecentFolders();
  void browse();
  void addRecentDirectory(const QString& directory);
  void setCurrentDirectory(const QString& directory);
  void checkDirectory();

 private:
  QComboBox* m_combo;
  QString m_currentDirectory;  // native form
};
