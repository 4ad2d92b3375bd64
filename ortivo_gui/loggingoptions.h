// The recording choices shared by the wizard's pages: the devices being logged with
// the log file names asked for and reported, the folder for new log files, the
// recorded input file, and live or recorded mode. The folder ("LoggingPath") and the
// input file ("InputFile") persist in the user settings.
#pragma once

#include "ortivo.h"

class LoggingOptions {
 public:
  LoggingOptions() = delete;

  // Empties the three device lists; folder, input file and mode stay.
  static void clear();
  static void addDevice(const ZvDeviceId& id, const ZvString& fileName);
  // The requested file name of the first listed device equal to id; empty when none.
  static ZvString getFilename(const ZvDeviceId& id);
  static bool haveDevice(const ZvDeviceId& id);
  static ZvDeviceIdArray* deviceIds() { return &m_deviceIds; }
  static ZvStringArray* filenames() { return &m_filenames; }
  static ZvStringArray* outFilenames() { return &m_outFilenames; }
  static bool empty() { return m_deviceIds.count() == 0; }
  static void setOutFilenames(const ZvStringArray& names);
  static void setRealTimeMode(bool on) { m_realTimeMode = on; }
  static bool realTimeMode() { return m_realTimeMode; }
  // Stored and written to the settings at once.
  static void setLogDirectory(const ZvString& folder);
  // The stored folder (read from the settings once); the temporary folder, written
  // back, when it does not exist. An empty stored text counts as missing.
  static ZvString logDirectory();
  static void setInputFilename(const ZvString& fileName);
  static ZvString inputFilename();

 private:
  static ZvDeviceIdArray m_deviceIds;
  static ZvStringArray m_filenames;
  static ZvStringArray m_outFilenames;
  static ZvString m_logDirectory;
  static ZvString m_inputFilename;
  static bool m_realTimeMode;
};
