#include "options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "loggingoptions.h"
#include "zvqstring.h"

namespace {

const char* const kQuietHelp =
    "Skip user interaction. When using this option, the application will return one of these values on exit:\n"
    "    0: everything ok, result is Good\n"
    "    1: processing ok, result is Bad\n"
    "    2: processing ok, result is Acceptable\n"
    "   -1: loading of file failed\n"
    "   -2: processing failed\n"
    "   -3: device was not found\n"
    "   -4: recording failed\n"
    "   -5: error in log path\n"
    "   -6: failed to write results to file\n"
    " -127: other error";

}  // namespace

int parseOptions(const QStringList& arguments, Options& options, QString* output) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral("Ortivo"));
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption filename({"f", "filename"}, "Filename of log file to process", "filename");
  const QCommandLineOption quiet({"q", "quiet"}, kQuietHelp);
  const QCommandLineOption deviceId({"d", "deviceId"}, "Device ID of device to connect to. Only valid with -q option",
                                    "deviceId");
  const QCommandLineOption time({"t", "time"},
                                "Duration of recording (whole seconds), default is 10 when -t option is missing. Only "
                                "valid with -q option",
                                "time", "10");
  const QCommandLineOption path({"p", "path"}, "Path to write recordings to", "path");
  const QCommandLineOption write({"w", "write"}, "Write to device/result file on success");
  for (const QCommandLineOption& o : {filename, quiet, deviceId, time, path, write}) parser.addOption(o);

  if (!parser.parse(arguments)) {
    if (output) *output = parser.errorText();
    return 1;
  }
  if (parser.isSet(version)) {
    if (output)
      *output = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
    return 0;
  }
  options = Options();
  if (parser.isSet(filename)) options.fileName = parser.value(filename);
  if (parser.isSet(path)) {
    const QString folder = QDir::toNativeSeparators(QFileInfo(parser.value(path)).absoluteFilePath());
    LoggingOptions::setLogDirectory(qToZorvekString(folder));
  }
  options.quiet = parser.isSet(quiet);
  if (parser.isSet(deviceId)) {
    const ZvString text = qToZorvekString(parser.value(deviceId));
    const ZvDeviceId id = ZvDeviceId_fromString(&text);
    if (id.number != 0) ZvArray_append(&options.deviceIds, &id);
  }
  bool isNumber = false;
  options.time = parser.value(time).toInt(&isNumber, 10);
  if (!isNumber) options.time = 0;
  options.write = parser.isSet(write);
  // A quiet run must end by itself: recording without a file needs a time above 0.
  if (options.quiet && options.fileName.isEmpty() && options.time <= 0) {
    if (output) *output = QStringLiteral("Invalid recording time: ") + parser.value(time);
    return 1;
  }
  return -1;
}
