// Symbol visibility of the GUI helper library.
#pragma once

#include <QtCore/qglobal.h>

#if defined(UIAIDS_LIBRARY)
#define UIAIDS_EXPORT Q_DECL_EXPORT
#else
#define UIAIDS_EXPORT Q_DECL_IMPORT
#endif
