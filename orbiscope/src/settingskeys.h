// Every preference key with its default, shared by the page that writes it and by each
// reader.
#pragma once

#include <QSettings>
#include <QString>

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

// Playback of log files: real time, all data as fast as possible, or all data with an
// update every 5 s. Playback defaults to real time; the plotting page stores all three.
constexpr const char* kFilePlayRealtime = "filePlayRealtime";
constexpr bool kFilePlayRealtimeDefault = true;
constexpr const char* kFilePlayAllData = "filePlayAllData";
constexpr const char* kFilePlayAllDataFast = "filePlayAllDataFast";
// The file maximum display time follows the length of each opened file.
constexpr const char* kAutoFileTimeAdjust = "autoFileTimeAdjust";
constexpr bool kAutoFileTimeAdjustDefault = false;

// The file of alternative filter profiles (empty: none).
constexpr const char* kAltFilterProfileFile = "altFilterProfileFile";
// The pattern of recording file names; the page's default has no extension, the
// namer adds ".ktb" when missing.
constexpr const char* kLogFileNameFormat = "logFileNameFormat";
constexpr const char* kLogFileNameFormatPageDefault = "KT_<deviceid>_<trial>";
constexpr const char* kLogFileNameFormatDefault = "KT_<deviceid>_<trial>.ktb";

// Miscellaneous options.
constexpr const char* kFilterResetAtStartOfFile = "filterResetAtStartOfFile";
constexpr const char* kAllowFloatingDeviceList = "allowFloatingDeviceList";
constexpr const char* kShowDockedKTcs = "showDockedKTcs";
constexpr const char* kLogDockedKTcs = "logDockedKTcs";
constexpr const char* kRs485Compatibility = "rs485Compatibility";
constexpr const char* kBrioDataViewEnabled = "advanced/brioDataViewEnabled";
constexpr const char* kAllowImar = "allowImar";
constexpr const char* kImarUsage = "imarUsage";
constexpr const char* kImarType = "imarType";
constexpr const char* kImarPort = "imarPort";
constexpr const char* kImarBaudRate = "imarBaudRate";  // a ZvBaudRate code

// The last page shown by the preferences.
constexpr const char* kSettingsDialogLastPage = "SettingsDialog.lastpage";
constexpr const char* kSettingsDialogLastPageDefault = "Miscellaneous";

// A stored flag, or the fallback when the key is absent or holds no flag.
inline bool storedBool(const QSettings& settings, const char* key, bool fallback) {
  const QVariant v = settings.value(QLatin1String(key), fallback);
  return v.canConvert<bool>() ? v.toBool() : fallback;
}

}  // namespace SettingsKeys

constexpr bool defShowDockedKTcs = true;
constexpr bool defLogDockedKtcs = false;
constexpr bool defEnableBrioDataView = false;
