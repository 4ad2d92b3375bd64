/*
 * Restricts the model to folders and replaces the first column's display text by the whole path;
 * other columns and roles keep the base class's answer.
 */
#include "filesystemmodel.h"

#include <QDir>

FileSystemModel::FileSystemModel(QObject* parent) : QFileSystemModel(parent) {
  setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  setRootPath(QString());
}

QVariant FileSystemModel::data(const QModelIndex& index, int role) const {
  if (index.column() == 0 && role == Qt::DisplayRole) {
    QString path = QDir::toNativeSeparators(filePath(index));
    // "/home/" loses its last character, while "/" has size 1 and stays.
    if (path.size() > 1 && path.endsWith(QDir::separator())) path.chop(1);
    return path;
  }
  return QFileSystemModel::data(index, role);
}
