// The interface of a plug-in's root object.
#pragma once

#include <QList>
#include <QString>
#include <QtPlugin>

#include "addinbase_global.h"

class AbstractOptionsPage;
class SettingsSynchronizer;

class ADDINBASE_EXPORT AbstractPluginFactory {
 public:
  virtual ~AbstractPluginFactory();
  // The plug-in's name, also the name of the settings group of its settings.
  virtual QString name() = 0;
  // The extension, without dot, of the files the plug-in writes.
  virtual QString extension() = 0;
  // 1 for exporter plug-ins.
  virtual int type() = 0;
  virtual QString version() = 0;
  // The plug-in's settings store, or null when it has none.
  virtual SettingsSynchronizer* settings() const = 0;
  // New options pages; the caller owns them.
  virtual QList<AbstractOptionsPage*> optionsPages() const = 0;
};

#define AbstractPluginFactory_iid "org.orbiscope.AbstractPluginFactory/1.0"
Q_DECLARE_INTERFACE(AbstractPluginFactory, AbstractPluginFactory_iid)
