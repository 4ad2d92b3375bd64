/*
 * Loads two display settings from QSettings into one static cache on the first read, and again on
 * the first read after invalidate(). The accessors return references into that cache, so a
 * reference kept across a reload shows the new text.
 */
#include "plotsettings.h"

#include <QSettings>

#include "settingskeys.h"

namespace {

struct Cache {
  bool valid = false;
  QString orientationMode;
  QString outputFrame;
};

Cache& cache() {
  static Cache c;
  if (!c.valid) {
    const QSettings settings;
    c.orientationMode = settings
                            .value(QLatin1String(SettingsKeys::kPlotOrientationMode),
                                   QLatin1String(SettingsKeys::kPlotOrientationModeDefault))
                            .toString();
    c.outputFrame = settings
                        .value(QLatin1String(SettingsKeys::kGlobalOutputFrame),
                               QLatin1String(SettingsKeys::kGlobalOutputFrameDefault))
                        .toString();
    c.valid = true;
  }
  return c;
}

}  // namespace

namespace PlotSettings {

const QString& orientationMode() { return cache().orientationMode; }
const QString& outputFrame() { return cache().outputFrame; }
// This goes through cache() too, so calling it on a stale cache first reloads both strings and
// then marks them stale again.
void invalidate() { cache().valid = false; }

}  // namespace PlotSettings
