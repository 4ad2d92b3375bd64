// The packet viewer behind every graph view: one graph widget, graph viewers filed under
// the data identifiers they ask for, and the two display-time limits they read.
#pragma once

#include <QList>
#include <QMap>
#include <QSharedPointer>


#include "dataidentifier.h"
#include "itemrouter.h"
#include "packetviewer.h"

class KglGraphViewer;
class KglWidget;

class KglDataViewer : public PacketViewer {
  Q_OBJECT

 public:
  using GraphViewerList = QList<QSharedPointer<KglGraphViewer>>;

  KglDataViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType);
  ~KglDataViewer() override;

  void clear() override;
  // Files the graph viewer under each identifier it is interested in, then runs its init.
  void addGraphViewer(QSharedPointer<KglGraphViewer> viewer);
  void insertGraphView(const DataIdentifier& id, QSharedPointer<KglGraphViewer> viewer);
  // The viewers filed for one item identifier, in filing order.
  void redirectPacket(const ZvDataPacket& packet, const ZvDataIdentifier& id);

  double minTimeZoomScale() const { return m_minTimeZoomScale; }
  unsigned int maxDisplayTimeInMilliSeconds() const { return m_maxDisplayTime; }
  void calculateMinimumTimeZoomScale();

  KglWidget* kglWidget() const { return m_kglWidget; }
  const GraphViewerList& graphViewers() const { return m_graphViewers; }

  // The items of a packet as the walk sees them.
  template <typename Fn>
  static void forEachItem(const ZvDataPacket& packet, Fn&& fn) {
    ItemRouter<QSharedPointer<KglGraphViewer>>::forEachItem(packet, fn);
  }

 protected:
  void initializeWidget(QWidget& widget) override;
  void postInitialize() override;
  QWidget* createWidget() override;
  // Each distinct graph viewer that an item of the packet matches gets the packet once,
  // in the order of the first match.
  void processPacket(const ZvDataPacket& packet) override;
  void processMissedPackets(unsigned long count) override;
  virtual void initializeKglWidget(KglWidget& widget) = 0;
  virtual KglWidget* createKglWidget() = 0;

 private:
  KglWidget* m_kglWidget = nullptr;
  ItemRouter<QSharedPointer<KglGraphViewer>> m_registry;
  GraphViewerList m_graphViewers;
  double m_minTimeZoomScale = 0.1;
  unsigned int m_maxDisplayTime = 10000;
};
