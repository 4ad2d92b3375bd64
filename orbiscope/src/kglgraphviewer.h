// The base of the graph viewers: one graph of a view's graph widget, its curves sized
// from the device's output rates, and thin forwarding over the graph.
#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>

#include "dataidentifier.h"
#include "kgl/kglglobal.h"
#include "zvtypes/zvdatapacket.h"

class BrioDevice;
class KglDataSet;
class KglDataViewer;
class KglGraphWidget;
class KglWidget;

// A subclass must supply processPacket and may replace the set-up steps, clear and the sample
// limit. KglDataViewer files the viewer under interestedIn() before it calls init, so the list has
// to be complete at construction.
class KglGraphViewer : public QObject {
  Q_OBJECT

 public:
  // The data viewer, widget and graph are kept by reference or pointer and must outlive their use
  // here; the identifier list is copied.
  KglGraphViewer(const KglDataViewer& dataViewer, const QList<DataIdentifier>& interestedIn, KglWidget& widget,
                 KglGraphWidget& graph);
  ~KglGraphViewer() override;

  void init();
  const QList<DataIdentifier>& interestedIn() const { return m_interestedIn; }
  KglGraphWidget& graph() const { return m_graph; }

  virtual void initialize();
  virtual void postInitialize();
  virtual void clear();
  virtual void processPacket(const ZvDataPacket& packet) = 0;
  virtual void processMissedPackets(unsigned long count);
  // The addDataSet overload without a capacity calls this, so an override also resizes those
  // curves.
  virtual unsigned long calculateMaxNrOfSamples() const;

  // Rates of the interested identifiers, the graph's rate and its seconds per sample.
  QMap<DataIdentifier, unsigned int> calcUpdateRates() const;
  // Samples per second, or 0 if no rate applies to the interested identifiers.
  unsigned int calcUpdateRate() const;
  // Seconds, or 0.0 when the rate is 0.
  double calculateDtPerSample() const;

 protected:
  // "graphStyle": a number, else its default.
  static int graphStyle();
  BrioDevice* device() const;
  QString productCode() const;
  const KglDataViewer& dataViewer() const { return m_dataViewer; }

  KglDataSet* addDataSet(unsigned long style, const QColor& colour, QString label);
  // Null for a capacity of 0 or if the graph returns no curve.
  KglDataSet* addDataSet(unsigned long style, const QColor& colour, unsigned long capacity, QString label);
  void removeDataSet(KglDataSet* set);
  void setMaxItemCount(unsigned long count);
  // The index is the graph's own; m_dataSets has no order to count by.
  KglDataSet* getDataSet(unsigned long index) const;
  void addData(unsigned long index, double y);
  void addData(unsigned long index, double x, double y);
  void duplicateData(unsigned long index, unsigned long count);
  // v[0..2] times scale to curves 0, 1 and 2.
  void addXyz(const double* v, double scale);
  void setDataLabel(unsigned long index, unsigned long item, const QString& text);
  void setLabelFormat(unsigned long index, const QString& format);
  void setData(unsigned long set, unsigned long item, double value, bool update);
  void setAxisScale(char axis, double min, double max);
  void setAxisLimits(char axis, double min, double max);
  void setAxisMinScale(char axis, double span);
  void setAxisLabel(char axis, QString text);
  void setAxisStyle(char axis, QFlags<KglAxisStyleFlag> style);
  void setGraphTitle(const QString& title);
  void setNoDataText(const QString& text);
  void setGraphText(const QString& text);
  void setValidRange(double min, double max, const QString& warning);
  void setScopeOffset(long item);
  void setAutoScaleMethod(KglAutoScaleMethod method);
  void setEqualAxes(bool on);
  void setWindowTitle(const QString& title);

 private:
  const KglDataViewer& m_dataViewer;
  const QList<DataIdentifier> m_interestedIn;
  KglWidget* m_widget;
  KglGraphWidget& m_graph;
  // Valid once m_capacityKnown is set; 0 is a possible result and cannot mark a missing value.
  mutable uint64_t m_capacity = 0;
  mutable bool m_capacityKnown = false;
  mutable double m_dt = 0.0;
  // Used as a flag: 0.0 until m_dt has been computed, then 1.0.
  mutable double m_dtKnown = 0.0;
  // Curves added by this viewer and not yet removed; not owned.
  QSet<KglDataSet*> m_dataSets;
};
