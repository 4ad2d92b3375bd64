// Conversions between Qt strings and the types library's strings (UTF-8).
#pragma once

#include <QString>

#include "zvtypes/zvarray.h"

// The UTF-8 bytes of the text; an empty text gives an empty string.
ZvString qToZorvekString(const QString& text);
// The decoded UTF-8 string; an empty string gives an empty text.
QString zorvekToQString(const ZvString& text);

bool operator==(const ZvString& a, const QString& b);
bool operator==(const QString& a, const ZvString& b);
