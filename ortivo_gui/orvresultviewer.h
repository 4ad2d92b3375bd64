// The result viewer of one device: a main window whose document area holds any number
// of norm, quiver, residual and sphere plots of the device's result, and the 2-D plot
// views it opens (the norm view is also embedded in the processing page).
#pragma once

#include <QMainWindow>
#include <QVector>
#include <QWidget>
#include <memory>

#include "orvglwidget.h"
#include "ortivo.h"

class KglDataSet;
class KglGraphWidget;
class KglWidget;
class OrvResultData;
class QAction;
class QLabel;
class QMdiArea;
class ZvOrv;

// Norms of the field before and after the compensation, and the samples used.
class OrvNormResultView : public OrvResultView {
  Q_OBJECT
 public:
  explicit OrvNormResultView(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // Shows only this data: what an earlier call gave is dropped first.
  void setData(const OrvResultData& data);
  void setToolBarHidden(bool hidden);
  KglWidget* graph() const { return m_graph; }
  // 0 data used, 1 before, 2 after.
  KglDataSet* dataSet(int index) const { return m_sets.value(index); }

 private:
  KglWidget* m_graph;
  QVector<KglDataSet*> m_sets;
  const QVector<double>* m_normMeas = nullptr;
  const QVector<double>* m_normSelMeas = nullptr;
  const QVector<double>* m_normOrv = nullptr;
  const QVector<double>* m_sampleIndex = nullptr;
  const QVector<double>* m_selection = nullptr;
};

class OrvResidualResultTitleWidget : public QWidget {
  Q_OBJECT
 public:
  explicit OrvResidualResultTitleWidget(QWidget* parent = nullptr);
  void setTitle(const QString& title);
  QString getTitle() const;

 private:
  QLabel* m_label;
};

// Histograms of the normalised magnetic and second residuals against the model density.
class OrvResidualResultView : public OrvResultView {
  Q_OBJECT
 public:
  explicit OrvResidualResultView(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  void setData(const OrvResultData& data);
  // Pane 0 magnetic, 1 second residual.
  KglWidget* graph(int pane) const { return m_panes[pane].graph; }
  OrvResidualResultTitleWidget* title(int pane) const { return m_panes[pane].title; }
  // 0 model, 1 inner bins, 2 outer bins.
  KglDataSet* dataSet(int pane, int index) const { return m_panes[pane].sets.value(index); }

 private:
  struct Pane {
    OrvResidualResultTitleWidget* title = nullptr;
    KglWidget* graph = nullptr;
    QVector<KglDataSet*> sets;
  };
  Pane m_panes[2];
};

class OrvResultViewMdi : public QWidget {
  Q_OBJECT
 public:
  OrvResultViewMdi(const OrvResultData& data, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  void tileSubWindows();
  void cascadeSubWindows();
  void openNewNormPlot();
  void openNewQuiverPlot();
  void openNewResidualPlot();
  void openNewSpherePlot();
  QMdiArea* mdiArea() const { return m_area; }

 private:
  template <class View>
  void openView();

  const OrvResultData& m_data;
  QMdiArea* m_area;
};

class OrvResultViewer : public QMainWindow {
  Q_OBJECT
 public:
  explicit OrvResultViewer(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~OrvResultViewer() override;
  void setOrvResultData(const ZvOrv* handle, const ZvDeviceId& device);
  const OrvResultData& resultData() const { return *m_data; }
  OrvResultViewMdi* mdi() const { return m_mdi; }
  // Tile, cascade, norm, quiver, residual, sphere.
  const QVector<QAction*>& actions() const { return m_actions; }

 public slots:
  void handleActionTileSubWindows();
  void handleCascadeSubWindows();
  void handleNewNormPlot();
  void handleNewQuiverPlot();
  void handleNewResidualPlot();
  void handleNewSpherePlot();

 private:
  void constructActions();
  void constructMenus();
  void connectActions();

  std::unique_ptr<OrvResultData> m_data;
  OrvResultViewMdi* m_mdi;
  QVector<QAction*> m_actions;
};
