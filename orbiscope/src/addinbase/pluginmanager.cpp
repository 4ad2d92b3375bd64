/*
 * Loads plug-ins from a folder, keeps their root objects and moves their settings between
 * QSettings and each plug-in's own store. Plug-ins have to be loaded before the settings calls,
 * which visit the factories among the objects held. Load and save use the same group and keys, so
 * what one writes the other finds.
 */
#include "pluginmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QPluginLoader>
#include <QSettings>
#include <QtDebug>

#include "abstractpluginfactory.h"
#include "settingssynchronizer.h"

namespace {

PluginManager* gInstance = nullptr;

// The first non-empty choice wins: the argument, then the environment variable, then "plugins"
// beside the application.
QString pluginFolder(const QString& folder) {
  if (!folder.isEmpty()) return folder;
  const QString overridden = qEnvironmentVariable("ORBISCOPE_PLUGIN_PATH");
  if (!overridden.isEmpty()) return overridden;
  return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
}

}  // namespace

PluginManager::PluginManager(QObject* parent) : QObject(parent) {
  if (!gInstance) gInstance = this;
}

PluginManager::~PluginManager() {
  if (gInstance == this) gInstance = nullptr;
}

PluginManager* PluginManager::instance() {
  // The constructor stores the new object in gInstance, so the result of new is not lost.
  if (!gInstance) new PluginManager();
  return gInstance;
}

int PluginManager::loadPlugins(const QString& folder) {
  const QDir dir(pluginFolder(folder));
  int kept = 0;
  const QStringList files = dir.entryList(QDir::Files | QDir::Readable, QDir::Name);
  for (const QString& file : files) {
    const QString path = dir.absoluteFilePath(file);
    if (!QLibrary::isLibrary(path)) continue;
    // Destroying the loader does not unload the library, so the root object stays valid after this
    // pass.
    QPluginLoader loader(path);
    QObject* root = loader.instance();
    if (!root) {
      qWarning("PluginManager::loadPlugins %s: %s", qUtf8Printable(path), qUtf8Printable(loader.errorString()));
      continue;
    }
    // A library loaded before hands back the same root object, which is neither added nor counted
    // again.
    if (m_objects.contains(root)) continue;
    m_objects.append(root);
    ++kept;
  }
  return kept;
}

void PluginManager::loadPluginSettings() {
  QSettings settings;
  for (AbstractPluginFactory* factory : objects<AbstractPluginFactory>()) {
    SettingsSynchronizer* store = factory->settings();
    if (!store) continue;
    settings.beginGroup(factory->name());
    for (const QString& key : store->keys()) {
      const QVariant current = store->setting(key);
      QVariant value = settings.value(key, current);
      // Text files give back text: read it as the type the setting has.
      if (current.isValid() && value.userType() != current.userType() && value.canConvert(current.userType())) {
        // A failed convert clears the variant, so it works on a copy: "250" becomes the integer
        // 250, while "abc" fails and value stays as read.
        QVariant converted = value;
        if (converted.convert(current.userType())) value = converted;
      }
      store->setSetting(key, value);
    }
    settings.endGroup();
  }
}

void PluginManager::savePluginSettings() const {
  QSettings settings;
  for (AbstractPluginFactory* factory : objects<AbstractPluginFactory>()) {
    SettingsSynchronizer* store = factory->settings();
    if (!store) continue;
    // The group keeps equal keys of different plug-ins apart.
    settings.beginGroup(factory->name());
    for (const QString& key : store->keys()) settings.setValue(key, store->setting(key));
    settings.endGroup();
  }
}
