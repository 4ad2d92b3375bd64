// Loads the Qt plug-ins of a folder and lists their root objects by interface.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "addinbase_global.h"

class ADDINBASE_EXPORT PluginManager : public QObject {
  Q_OBJECT

 public:
  // The first manager constructed becomes the one that instance() returns; the main
  // window makes it its child.
  explicit PluginManager(QObject* parent = nullptr);
  ~PluginManager() override;

  // The one plug-in manager, created without parent on first use.
  static PluginManager* instance();

  // Loads every plug-in library of the folder, in file-name order, and keeps its root
  // object. An empty folder means ORBISCOPE_PLUGIN_PATH when that is set, else
  // "plugins" beside the executable. Returns the number of plug-ins newly kept.
  int loadPlugins(const QString& folder = QString());

  // The kept objects that answer the interface T, in loading order.
  template <typename T>
  QList<T*> objects() const {
    QList<T*> result;
    for (QObject* object : m_objects) {
      if (T* t = qobject_cast<T*>(object)) result.append(t);
    }
    return result;
  }
  QList<QObject*> allObjects() const { return m_objects; }

  // Reads the settings of every factory that has a store from the application
  // settings group named after the factory; a key absent there keeps its value.
  void loadPluginSettings();

 public slots:
  // Writes the settings of every factory that has a store to its group.
  void savePluginSettings() const;

 private:
  QList<QObject*> m_objects;
};
