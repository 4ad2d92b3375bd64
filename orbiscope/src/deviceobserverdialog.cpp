/*
 * Ties a dialog's life to one device: both constructors end in the one that requests the device by
 * id and sets delete-on-close, and the destructor announces the dialog while its id is still
 * readable.
 */
#include "deviceobserverdialog.h"

BrioDeviceObserverDialog::BrioDeviceObserverDialog(BrioControl& control, const ZvDeviceId& id, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : QDialog(parent, flags), BrioDeviceObserverBase(control, id) {
  setAttribute(Qt::WA_DeleteOnClose);
}

BrioDeviceObserverDialog::BrioDeviceObserverDialog(BrioControl& control, const BrioDevice& device, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : BrioDeviceObserverDialog(control, device.deviceId(), parent, flags) {}

BrioDeviceObserverDialog::~BrioDeviceObserverDialog() { emit observerDestroyed(deviceId(), this); }
