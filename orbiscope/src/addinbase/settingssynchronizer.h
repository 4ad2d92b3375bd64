// A plug-in's settings: current values with defaults and descriptions. The plug-in
// manager keeps them in the application settings, in the group named after the
// plug-in's factory.
#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>

#include "addinbase_global.h"

class ADDINBASE_EXPORT SettingsSynchronizer : public QObject {
  Q_OBJECT

 public:
  // Every current value starts at its default.
  SettingsSynchronizer(const QMap<QString, QVariant>& defaults,
                       const QMap<QString, QString>& descriptions, QObject* parent = nullptr);
  ~SettingsSynchronizer() override;

  // The current value; invalid for a key the store does not hold.
  QVariant setting(const QString& key) const;
  // The default; invalid for an absent key.
  QVariant defaultSetting(const QString& key) const;
  // The description; empty for an absent key.
  QString description(const QString& key) const;
  // Stores the value when it differs from the current one (adding an absent key) and
  // then emits settingUpdated; an equal value changes nothing.
  void setSetting(const QString& key, const QVariant& value);
  // The keys of the current values, in ascending order.
  QStringList keys() const;
  // Grows with every stored change: a reader may keep what it read while it is unchanged.
  uint64_t revision() const { return m_revision.load(std::memory_order_acquire); }

 signals:
  void settingUpdated(const QString& key, const QVariant& value);

 private:
  QMap<QString, QVariant> m_defaults;
  QMap<QString, QVariant> m_values;
  QMap<QString, QString> m_descriptions;
  std::atomic<uint64_t> m_revision{0};
};
