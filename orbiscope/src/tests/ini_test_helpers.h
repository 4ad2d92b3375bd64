// The application's INI file as Python's configparser reads it (key case kept): an
// independent reader of what the program wrote.
#pragma once

#include <QProcess>
#include <QSettings>
#include <QStringList>

// "section/key=value" lines, in the file's order.
inline QStringList pythonIniLines() {
  QSettings settings;
  settings.sync();
  QProcess python;
  python.start("/usr/bin/python3", {"-c",
                                    "import configparser,sys\n"
                                    "c=configparser.RawConfigParser()\n"
                                    "c.optionxform=str\n"
                                    "c.read(sys.argv[1])\n"
                                    "for s in c.sections():\n"
                                    "  for k,v in c[s].items(): print(s+'/'+k+'='+v)",
                                    settings.fileName()});
  if (!python.waitForFinished(30000)) return {"python did not finish"};
  return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The value of "section/key", or "<absent>".
inline QString pythonIniValue(const QString& sectionKey) {
  for (const QString& line : pythonIniLines())
    if (line.startsWith(sectionKey + "=")) return line.mid(sectionKey.size() + 1);
  return QStringLiteral("<absent>");
}
