// The graph data views: each builds its graph widget and puts its graph viewers into it.
#pragma once

#include "kgldataviewer.h"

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

// Fills the manager's constructor table with the graph data views built so far.
void registerDataViewers(ViewManager& manager);
