// The folders of the file system, each shown as its full native path.
#pragma once

#include <QFileSystemModel>

class FileSystemModel : public QFileSystemModel {
  Q_OBJECT

 public:
  explicit FileSystemModel(QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};
