// The interface base of every plug-in object.
#pragma once

#include <QtPlugin>

#include "addinbase_global.h"

class ADDINBASE_EXPORT AbstractPlugin {
 public:
  virtual ~AbstractPlugin();
};

#define AbstractPlugin_iid "org.orbiscope.AbstractPlugin/1.0"
Q_DECLARE_INTERFACE(AbstractPlugin, AbstractPlugin_iid)
