// The quiver plot of a result: model and corrected field of every used sample on the
// unit sphere with an arrow of their difference times 50, a graph of the difference per
// component, and a legend.
#pragma once

#include <QVector>
#include <QWidget>

#include "orvglwidget.h"
#include "zorvek_vector.h"

class GLUquadric;
class KglWidget;
class OrvResultData;

class OrvQuiverWidget : public OrvGLWidget {
  Q_OBJECT
 public:
  // Made without a parent; the scroll host adopts it.
  explicit OrvQuiverWidget(QWidget* parent = nullptr);
  ~OrvQuiverWidget() override;
  void setPrePoints(const QVector<zorvek::Vector3>* points);
  void setPostPoints(const QVector<zorvek::Vector3>* points);

 protected:
  void paintGL() override;

 private:
  void drawBall(const zorvek::Vector3& at, const QColor& colour);

  const QVector<zorvek::Vector3>* m_pre = nullptr;
  const QVector<zorvek::Vector3>* m_post = nullptr;
  GLUquadric* m_pointQuadric;
  GLUquadric* m_sphereQuadric;
};

class OrvQuiverResultLegendFigureWidget : public QWidget {
  Q_OBJECT
 public:
  struct Legend {
    enum Type { BlueDot = 0, RedDot = 1, RedArrow = 2 };
  };
  explicit OrvQuiverResultLegendFigureWidget(Legend::Type type, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Legend::Type m_type;
};

class OrvQuiverResultTitleWidget : public QWidget {
  Q_OBJECT
 public:
  explicit OrvQuiverResultTitleWidget(QWidget* parent = nullptr);
};

class OrvQuiverResultView : public OrvResultView {
  Q_OBJECT
 public:
  explicit OrvQuiverResultView(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  void setData(const OrvResultData& data);
  OrvQuiverWidget* quiverWidget() const { return m_quiver; }
  OrvScrollableGLWidget* scrollWidget() const { return m_scroll; }
  KglWidget* graph() const { return m_graph; }

 private:
  const QVector<zorvek::Vector3>* m_pre = nullptr;
  const QVector<zorvek::Vector3>* m_post = nullptr;
  OrvQuiverWidget* m_quiver;
  OrvScrollableGLWidget* m_scroll;
  KglWidget* m_graph;
  QVector<class KglDataSet*> m_sets;
};
