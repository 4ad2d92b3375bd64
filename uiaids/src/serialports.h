// Serial port listing and naming.
#pragma once

#include <QString>
#include <QStringList>

#include "uiaids_global.h"

// The text under which a port is shown: on Linux the name unchanged.
UIAIDS_EXPORT QString comPortDisplayName(const QString& portName);

// The device-node paths of the tty devices that have a parent device and a node path
// shorter than 256 characters. libudev is loaded at run time ("libudev.so.1", or the
// library named by UIAIDS_UDEV_LIBRARY); without it the list is empty.
UIAIDS_EXPORT QStringList qEnumerateSerialPorts();
