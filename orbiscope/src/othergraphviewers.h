// The graph viewers of the single-graph views: orientation, temperature, pressure,
// altitude, velocity, position and satellite status.
#pragma once

#include <QColor>

#include "kglgraphviewer.h"

// The viewers here share one shape: interestedIn() is static, so its list of data identifiers can
// be had without building a viewer, while initialize() and processPacket() are overrides reached
// through KglGraphViewer. They differ in the members some of them add for their own use.
class OrientationGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  OrientationGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn();
  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;

 private:
  // A default-built QString is empty, so that is the state before anything is assigned.
  QString m_mode;
};

class TemperatureGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  TemperatureGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn();
  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;

 private:
  QString m_format;
};

class PressureGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  PressureGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn();
  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;
};

class AltitudeGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  AltitudeGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn();
  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;
};

class VelocityGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  VelocityGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn();
  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;

 private:
  // Starts at 0 for each new viewer, so it has a defined value before the first packet.
  uint32_t m_frame = 0;
};

// The one viewer here that also overrides calculateMaxNrOfSamples(); the others keep the base
// class's answer.
class PositionGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  PositionGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn();
  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;
  unsigned long calculateMaxNrOfSamples() const override;
};

class GnssStatusGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  GnssStatusGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn();
  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;
  // The unsigned char keeps flags within 0 to 255, so a set top bit cannot make the argument
  // negative.
  int calculateIndex(unsigned char flags) const;

 private:
  // Default-built QColor objects are invalid colours, so the four need values before they can
  // paint anything. Valid indexes are 0 to 3.
  QColor m_colours[4];
  int m_shown = 0;  // satellites of the last packet
};

// The coordinate-system flag of an output frame text: "NWU" 8, "NED" 4, else 0.
uint32_t outputFrameFlag(const QString& frame);
