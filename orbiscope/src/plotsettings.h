// Display settings the graphs read for every packet, kept between reads: a QSettings
// read costs tens of microseconds. The main window clears the cache when the
// preferences were applied, so the next packet sees the change. GUI thread only.
#pragma once

#include <QString>

namespace PlotSettings {

// "plotOrientationMode" (default "Euler").
const QString& orientationMode();
// "globalOutputFrame" (default "ENU").
const QString& outputFrame();
// The next read takes the stored values again.
void invalidate();

}  // namespace PlotSettings
