// A dialog bound to one device; it deletes itself when closed.
#pragma once

#include <QDialog>

#include "deviceobserver.h"

// With QDialog as the first base, destruction runs the observer base first, so the device is let
// go before the widget is torn down.
class BrioDeviceObserverDialog : public QDialog, public BrioDeviceObserverBase {
  Q_OBJECT

 public:
  // Create it with new: closing the dialog deletes it.
  BrioDeviceObserverDialog(BrioControl& control, const ZvDeviceId& id, QWidget* parent = nullptr,
                           Qt::WindowFlags flags = Qt::WindowFlags());
  BrioDeviceObserverDialog(BrioControl& control, const BrioDevice& device, QWidget* parent = nullptr,
                           Qt::WindowFlags flags = Qt::WindowFlags());
  ~BrioDeviceObserverDialog() override;

 signals:
  void observerDestroyed(const ZvDeviceId& id, BrioDeviceObserverDialog* dialog);
};
