// Every preference key with its default, shared by the page that writes it and by each
// reader.
#pragma once

namespace SettingsKeys {

// Display times of the graph views (ms): the live values, and those of file playback,
// which default to the live ones. Each is clamped to the plotting page's range.
constexpr const char* kMinimumDisplayTimeLive = "minimumDisplayTimeLive";
constexpr int kMinimumDisplayTimeLiveDefault = 500;
constexpr const char* kMaximumDisplayTimeLive = "maximumDisplayTimeLive";
constexpr int kMaximumDisplayTimeLiveDefault = 10000;
constexpr const char* kMinimumDisplayTimeFile = "minimumDisplayTimeFile";
constexpr const char* kMaximumDisplayTimeFile = "maximumDisplayTimeFile";
constexpr int kDisplayTimeLowest = 10;
constexpr int kDisplayTimeHighest = 999999999;

// Curve style of the time-series graphs: 0 lines, 256 strobes.
constexpr const char* kGraphStyle = "graphStyle";
constexpr int kGraphStyleDefault = 0;

// Plotting formats and the output frame of the graphs.
constexpr const char* kPlotTemperatureFormat = "plotTemperatureFormat";
constexpr const char* kPlotTemperatureFormatDefault = "Celsius";
constexpr const char* kPlotOrientationMode = "plotOrientationMode";
constexpr const char* kPlotOrientationModeDefault = "Euler";
constexpr const char* kGlobalOutputFrame = "globalOutputFrame";
constexpr const char* kGlobalOutputFrameDefault = "ENU";

}  // namespace SettingsKeys
