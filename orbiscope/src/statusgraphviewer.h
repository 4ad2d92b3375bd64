// Status bits as horizontal lines: at 0.1 while clear, 0.9 while set, stacked 0.005
// apart. The detailed viewer adds the sensor-axis flags and the filter mode.
#pragma once

#include "kglgraphviewer.h"

class StatusGraphViewer : public KglGraphViewer {
  Q_OBJECT

 public:
  StatusGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph,
                    unsigned int supportedFlags);
  static QList<DataIdentifier> interestedIn();

  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;
  // Also gives the number of lines drawn.
  void processPacket(const ZvDataPacket& packet, int& lines);

  double calcLineValue(unsigned int status, int bit, int index) const;
  double lineOffset(int index) const { return index * 0.005; }
  double calcBiasEstimationValue(unsigned int status) const;

 protected:
  unsigned int supportedFlags() const { return m_supportedFlags; }

 private:
  bool m_showGnssFix = false;
  bool m_showBiasEstimation = false;
  bool m_showRepMo = false;
  const unsigned int m_supportedFlags;
};

class DetailedStatusGraphViewer : public StatusGraphViewer {
  Q_OBJECT

 public:
  DetailedStatusGraphViewer(const KglDataViewer& dataViewer, KglWidget& widget, KglGraphWidget& graph,
                            unsigned int supportedFlags);

  void initialize() override;
  void processPacket(const ZvDataPacket& packet) override;

 private:
  KglDataSet* m_filterMode = nullptr;
  bool m_gnss = false;  // the device has a satellite receiver; taken at initialize
};
