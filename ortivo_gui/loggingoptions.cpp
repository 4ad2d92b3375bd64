#include "loggingoptions.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "zvqstring.h"

ZvDeviceIdArray LoggingOptions::m_deviceIds;
ZvStringArray LoggingOptions::m_filenames;
ZvStringArray LoggingOptions::m_outFilenames;
ZvString LoggingOptions::m_logDirectory;
ZvString LoggingOptions::m_inputFilename;
bool LoggingOptions::m_realTimeMode = true;

void LoggingOptions::clear() {
  ZvArray_resize(&m_deviceIds, 0);
  ZvArray_resize(&m_filenames, 0);
  ZvArray_resize(&m_outFilenames, 0);
}

void LoggingOptions::addDevice(const ZvDeviceId& id, const ZvString& fileName) {
  ZvArray_append(&m_deviceIds, &id);
  ZvArray_append(&m_filenames, &fileName);
  ZvArray_append(&m_outFilenames, &fileName);
}

ZvString LoggingOptions::getFilename(const ZvDeviceId& id) {
  for (ZvSize i = 0; i < m_deviceIds.count() && i < m_filenames.count(); ++i)
    if (m_deviceIds[i] == id) return m_filenames[i];
  return ZvString();
}

bool LoggingOptions::haveDevice(const ZvDeviceId& id) {
  for (const ZvDeviceId& d : m_deviceIds)
    if (d == id) return true;
  return false;
}

void LoggingOptions::setOutFilenames(const ZvStringArray& names) {
  if (&names != &m_outFilenames) m_outFilenames = names;
}

void LoggingOptions::setLogDirectory(const ZvString& folder) {
  m_logDirectory = folder;
  QSettings().setValue(QStringLiteral("LoggingPath"), zorvekToQString(folder));
}

ZvString LoggingOptions::logDirectory() {
  if (m_logDirectory.isEmpty())
    m_logDirectory = qToZorvekString(QSettings().value(QStringLiteral("LoggingPath"), QDir::tempPath()).toString());
  const QString folder = zorvekToQString(m_logDirectory);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) setLogDirectory(qToZorvekString(QDir::tempPath()));
  return m_logDirectory;
}

void LoggingOptions::setInputFilename(const ZvString& fileName) {
  m_inputFilename = fileName;
  QSettings().setValue(QStringLiteral("InputFile"), zorvekToQString(fileName));
}

ZvString LoggingOptions::inputFilename() {
  if (m_inputFilename.isEmpty())
    m_inputFilename = qToZorvekString(QSettings().value(QStringLiteral("InputFile"), QString()).toString());
  return m_inputFilename;
}
