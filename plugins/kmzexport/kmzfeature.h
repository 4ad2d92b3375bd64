// The four folders of a KMZ document, each collected in a temporary file of its own
// while the frames come in: Paths, Data Points, Orientations and Tracks.
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <string>

class OrbiscopePluginInterface;
class QTemporaryFile;
class QTextStream;

// One exported frame.
struct KmzDataPoint {
  double position[3] = {0, 0, 0};  // latitude, longitude (deg), altitude (m)
  double euler[3] = {0, 0, 0};     // roll, pitch, yaw (deg) in coordinateSystem
  double kmlAngles[3] = {0, 0, 0};  // NWU roll, pitch, -yaw, each in [0, 360)
  bool hasVelocity = false;
  double velocity[3] = {0, 0, 0};  // ENU, m/s
  double time = 0.0;               // s
  QDateTime utcTime;
  int gnssMode = 0;
  int coordinateSystem = 0;
};

// Escapes a text for XML character data and attribute values.
QString kmzEscaped(const QString& text);
// The template of a temporary file "<stem>-XXXXXX" in the folder TMPDIR names (else the
// system's). Qt's temporary path turns a TMPDIR that names no folder into the working
// directory; here such a folder stays, so the file cannot be opened.
QString kmzTemporaryTemplate(const char* stem);

class KmzFeature {
 public:
  explicit KmzFeature(OrbiscopePluginInterface* host);
  virtual ~KmzFeature();
  KmzFeature(const KmzFeature&) = delete;
  KmzFeature& operator=(const KmzFeature&) = delete;

  virtual void initialize() = 0;
  virtual void exportFrame(const KmzDataPoint& point) = 0;
  virtual void finalize() = 0;
  virtual void writeStyles(QTextStream& out);

  // Whether the temporary file is open; its text stream.
  bool isOpen() const;
  // Whether frame text could not be written to the file.
  bool writeFailed() const { return m_writeFailed; }
  QTextStream& stream() { return *m_stream; }
  QTemporaryFile& file() { return *m_file; }

 protected:
  // Frame text (UTF-8) waits in m_pending and goes to the file in large pieces, after
  // what the stream holds; finalize writes what is left before its closing text.
  void frameWritten();
  void writePending();

  OrbiscopePluginInterface* m_interface;
  std::unique_ptr<QTemporaryFile> m_file;
  std::unique_ptr<QTextStream> m_stream;
  std::string m_pending;
  bool m_writeFailed = false;
};

class PathFeature : public KmzFeature {
 public:
  using KmzFeature::KmzFeature;
  void initialize() override;
  void exportFrame(const KmzDataPoint& point) override;
  void finalize() override;
};

class PlacemarkFeature : public KmzFeature {
 public:
  using KmzFeature::KmzFeature;
  void initialize() override;
  void exportFrame(const KmzDataPoint& point) override;
  void finalize() override;
  void writeStyles(QTextStream& out) override;
};

class ArrowsFeature : public KmzFeature {
 public:
  using KmzFeature::KmzFeature;
  void initialize() override;
  void exportFrame(const KmzDataPoint& point) override;
  void finalize() override;
  void writeStyles(QTextStream& out) override;

 private:
  bool m_firstPoint = false;
};

class TrackFeature : public KmzFeature {
 public:
  using KmzFeature::KmzFeature;
  void initialize() override;
  void exportFrame(const KmzDataPoint& point) override;
  void finalize() override;
  void writeStyles(QTextStream& out) override;
};
