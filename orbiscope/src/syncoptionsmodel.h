// The one-column list model of a device's synchronisation settings: "line: function" per
// row, duplicates in red, defaults for inserted rows, the settings edited in place.
#pragma once

#include <QAbstractListModel>

#include <memory>

#include "briocallback.h"

class SyncNameDatabase;

class SyncOptionsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit SyncOptionsModel(QObject* parent = nullptr);
  ~SyncOptionsModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

  // A copy; a changed row count resets the model, an equal one stays silent.
  void setSyncSettings(const ZvSyncSettingArray& settings);
  const ZvSyncSettingArray& syncSettings() const { return m_settings; }
  // The row's setting, or the shared fallback (reset to its defaults on every call).
  ZvSyncSetting& getSettings(const QModelIndex& index);
  bool isDuplicate(const QModelIndex& index) const;
  void updateViews();

  static ZvSyncSetting defaultSetting();

 private:
  bool duplicates(int row) const;

  ZvSyncSettingArray m_settings;
  std::unique_ptr<SyncNameDatabase> m_names;
};
