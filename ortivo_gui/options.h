// The parsed command line of the mapping wizard and its parser.
#pragma once

#include <QString>
#include <QStringList>

#include "autoupdatable.h"
#include "zvtypes/zvdeviceid.h"

struct Options {
  Options() { serverOptions.host = QStringLiteral("update.zorvek.com"); }
  UpdateServerOptions serverOptions;
  QString fileName;
  bool quiet = false;
  ZvDeviceIdArray deviceIds;  // at most one id
  int32_t time = 0;           // seconds
  bool write = false;
};

// Exit codes of the quiet mode.
enum OrvExitCode : int {
  ORV_EXIT_GOOD = 0,
  ORV_EXIT_BAD = 1,
  ORV_EXIT_ACCEPTABLE = 2,
  ORV_EXIT_LOAD_FAILED = -1,
  ORV_EXIT_PROCESSING_FAILED = -2,
  ORV_EXIT_NO_DEVICE = -3,
  ORV_EXIT_RECORDING_FAILED = -4,
  ORV_EXIT_LOG_PATH = -5,
  ORV_EXIT_WRITE_FAILED = -6,
  ORV_EXIT_OTHER = -127
};

// Parses the arguments (the program name first) into options. Returns -1 to go on;
// otherwise the program ends with the returned status after the text in *output
// (the version text: 0; a parser error or, in quiet mode, a recording time that is no
// whole number above 0 without a file name: 1). "path" is stored as the log folder.
int parseOptions(const QStringList& arguments, Options& options, QString* output);
