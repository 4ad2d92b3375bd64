// Symbol visibility of the plug-in framework.
#pragma once

#include <QtCore/qglobal.h>

#if defined(ADDINBASE_LIBRARY)
#define ADDINBASE_EXPORT Q_DECL_EXPORT
#else
#define ADDINBASE_EXPORT Q_DECL_IMPORT
#endif
