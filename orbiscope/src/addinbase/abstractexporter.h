// The base of a file exporter. One exporter serves all devices of an export run in
// turn: initialize and finalize are called once per device.
#pragma once

#include <QObject>
#include <QString>

#include "abstractplugin.h"
#include "addinbase_global.h"

class QFile;

class ADDINBASE_EXPORT AbstractExporter : public QObject, public AbstractPlugin {
  Q_OBJECT
  Q_INTERFACES(AbstractPlugin)

 public:
  explicit AbstractExporter(QObject* parent = nullptr);
  ~AbstractExporter() override;

  // Opens the file (given closed) for writing and prepares the output. When the file
  // cannot be opened the exporter tells its data interface (onOpenFileFailed) and
  // answers false.
  virtual bool initialize(QFile* file) = 0;
  // Writes the current frame, read through the data interface.
  virtual bool exportFrame() = 0;
  // Ends the device's output and lets go of the file; aborted is true when the
  // device's export was aborted or failed.
  virtual bool finalize(bool aborted) = 0;
  virtual QString getFileTypeString() const = 0;
};
