// The graph data views: each builds its graph widget and puts its graph viewers into it.
#pragma once

#include <QSize>

#include "kgldataviewer.h"

class KglGraphWidget;

class InertialDataViewer : public KglDataViewer {
  Q_OBJECT

 public:
  InertialDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType);
  ~InertialDataViewer() override;

 protected:
  void initializeKglWidget(KglWidget& widget) override;
  KglWidget* createKglWidget() override;
};

class StatusDataViewer : public KglDataViewer {
  Q_OBJECT

 public:
  StatusDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType);
  ~StatusDataViewer() override;

 protected:
  void initializeKglWidget(KglWidget& widget) override;
  KglWidget* createKglWidget() override;
};

// A view with one graph and one graph viewer on it.
class SingleGraphDataViewer : public KglDataViewer {
  Q_OBJECT

 public:
  using Factory = QSharedPointer<KglGraphViewer> (*)(KglDataViewer&, KglWidget&, KglGraphWidget&);
  SingleGraphDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType, QSize minimum,
                        const char* title, Factory factory);

 protected:
  void initializeKglWidget(KglWidget& widget) override;
  KglWidget* createKglWidget() override;

 private:
  const QSize m_minimum;
  const char* const m_title;
  const Factory m_factory;
};

// The single-graph views differ only in the values they pass.
#define ZV_SINGLE_GRAPH_VIEW(Name)                                               \
  class Name : public SingleGraphDataViewer {                                    \
   public:                                                                       \
    Name(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType);   \
  };

ZV_SINGLE_GRAPH_VIEW(OrientationDataViewer)
ZV_SINGLE_GRAPH_VIEW(PositionDataViewer)
ZV_SINGLE_GRAPH_VIEW(AltitudeDataViewer)
ZV_SINGLE_GRAPH_VIEW(PressureDataViewer)
ZV_SINGLE_GRAPH_VIEW(VelocityDataViewer)
ZV_SINGLE_GRAPH_VIEW(GnssSatInfoDataViewer)
ZV_SINGLE_GRAPH_VIEW(TemperatureDataViewer)
#undef ZV_SINGLE_GRAPH_VIEW

// Fills the manager's constructor table with every data view type.
void registerDataViewers(ViewManager& manager);
