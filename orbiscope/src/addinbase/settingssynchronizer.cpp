/*
 * Holds a plug-in's settings in three maps: defaults and descriptions stay as constructed, while
 * setSetting changes the current values, raises the revision and signals.
 */
#include "settingssynchronizer.h"

SettingsSynchronizer::SettingsSynchronizer(const QMap<QString, QVariant>& defaults,
                                           const QMap<QString, QString>& descriptions, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_values(defaults), m_descriptions(descriptions) {}

SettingsSynchronizer::~SettingsSynchronizer() = default;

QVariant SettingsSynchronizer::setting(const QString& key) const { return m_values.value(key); }

QVariant SettingsSynchronizer::defaultSetting(const QString& key) const { return m_defaults.value(key); }

QString SettingsSynchronizer::description(const QString& key) const { return m_descriptions.value(key); }

void SettingsSynchronizer::setSetting(const QString& key, const QVariant& value) {
  auto it = m_values.find(key);
  if (it != m_values.end()) {
    // Equal only when type and value agree: "1" is not the same setting as true.
    if (it->userType() == value.userType() && *it == value) return;
    *it = value;
  } else {
    m_values.insert(key, value);
  }
  // The map already holds the new value when the count rises and the signal goes out, so a slot
  // that calls setting() or revision() sees the change.
  m_revision.fetch_add(1, std::memory_order_acq_rel);
  emit settingUpdated(key, value);
}

QStringList SettingsSynchronizer::keys() const { return m_values.keys(); }
