// The graph viewers of the inertial view: acceleration (or velocity increments), angular
// velocity (or orientation increments) and the magnetic field.
#pragma once

#include "kglgraphviewer.h"

// Acceleration curves with the accelerometer's ranges; shared by the two acceleration
// viewers.
class AccelerationGraphBase : public KglGraphViewer {
  Q_OBJECT

 public:
  using KglGraphViewer::KglGraphViewer;
  void initialize() override;
};

// Angular velocity curves with the gyroscope's ranges; shared by the two viewers.
class AngularVelocityGraphBase : public KglGraphViewer {
  Q_OBJECT

 public:
  using KglGraphViewer::KglGraphViewer;
  void initialize() override;
};

class AccelerationsGraphViewer : public AccelerationGraphBase {
  Q_OBJECT

 public:
  AccelerationsGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn(const KglDataViewer&);
  void processPacket(const ZvDataPacket& packet) override;
};

class DeltaVGraphViewer : public AccelerationGraphBase {
  Q_OBJECT

 public:
  DeltaVGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn(const KglDataViewer&);
  void processPacket(const ZvDataPacket& packet) override;
};

class AngularVelocityGraphViewer : public AngularVelocityGraphBase {
  Q_OBJECT

 public:
  AngularVelocityGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn(const KglDataViewer&);
  void processPacket(const ZvDataPacket& packet) override;
};

class DeltaQGraphViewer : public AngularVelocityGraphBase {
  Q_OBJECT

 public:
  DeltaQGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn(const KglDataViewer&);
  void processPacket(const ZvDataPacket& packet) override;
};

class MagneticFieldGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  MagneticFieldGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph);
  static QList<DataIdentifier> interestedIn();
  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;
};
