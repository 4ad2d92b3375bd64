/*
 * Shows how far the corrected samples lie from the model, as balls and arrows in 3-D and as three
 * curves. OrvQuiverResultView::setData hands the 3-D widget pointers to the result's vectors,
 * which each repaint reads again, while the graph is given the computed differences as values. The
 * result object must therefore outlive the view's painting, and its vectors must not change during
 * a repaint.
 */
#include "orvquiver.h"

#include <GL/glu.h>

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"
#include "orvresultdata.h"

OrvQuiverWidget::OrvQuiverWidget(QWidget*)
    : OrvGLWidget(nullptr), m_pointQuadric(newFillQuadric()), m_sphereQuadric(newFillQuadric()) {}

OrvQuiverWidget::~OrvQuiverWidget() {
  gluDeleteQuadric(m_pointQuadric);
  gluDeleteQuadric(m_sphereQuadric);
}

// Keeps the pointer without copying. Until both point sets are given, paintGL draws only the
// sphere.
void OrvQuiverWidget::setPrePoints(const QVector<zorvek::Vector3>* points) {
  m_pre = points;
  update();
}

void OrvQuiverWidget::setPostPoints(const QVector<zorvek::Vector3>* points) {
  m_post = points;
  update();
}

void OrvQuiverWidget::drawBall(const zorvek::Vector3& at, const QColor& colour) {
  // The pushed matrix confines the translation to this ball, so the next one is again placed from
  // the plot's origin.
  glPushMatrix();
  setGLColor(colour);
  glTranslatef(static_cast<float>(at[0]), static_cast<float>(at[1]), static_cast<float>(at[2]));
  gluSphere(m_pointQuadric, 0.02, 16, 16);
  glPopMatrix();
}

void OrvQuiverWidget::paintGL() {
  OrvGLWidget::paintGL();
  if (m_pre && m_post) {
    const QColor blue = m_blue.lighter(150), red = m_red.lighter(150);
    // Points are paired by index; extra entries in the longer set are not drawn.
    const int n = std::min(m_pre->size(), m_post->size());
    for (int i = 0; i < n; ++i) {
      const zorvek::Vector3& pre = (*m_pre)[i];
      const zorvek::Vector3& post = (*m_post)[i];
      // Scaled by 50 to make small errors visible: a difference of 0.01 along one axis gives an
      // arrow length of 0.5, half the sphere's radius.
      const double dx = 50 * (pre[0] - post[0]), dy = 50 * (pre[1] - post[1]), dz = 50 * (pre[2] - post[2]);
      const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
      drawBall(pre, blue);
      drawBall(post, red);
      // Differences of 0.0006 or less (0.03 / 50) get their two balls but no arrow.
      if (length > 0.03) {
        glPushMatrix();
        setGLColor(red);
        gluArrow(post, pre, 0.005, 0.015, length, 0.03);
        glPopMatrix();
      }
    }
  }
  // Comes last so that the translucent surface blends over the balls and arrows already drawn.
  drawUnitSurface(m_sphereQuadric);
}

OrvQuiverResultLegendFigureWidget::OrvQuiverResultLegendFigureWidget(Legend::Type type, QWidget* parent)
    : QWidget(parent), m_type(type) {
  setFixedSize(12, 12);
}

void OrvQuiverResultLegendFigureWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int w = width(), h = height();
  // The same lightening factor as in paintGL keeps the legend's colours equal to the plot's.
  const QColor colour = (m_type == Legend::BlueDot ? QColor(Qt::blue) : QColor(Qt::red)).lighter(150);
  p.setPen(colour);
  p.setBrush(colour);
  if (m_type == Legend::RedArrow) {
    // At 24 by 12 pixels c is 6, a is 4 and m is 2: the shaft spans y 4 to 8 up to x 18, and the
    // head spans y 2 to 10 there and ends in a tip at (24, 6).
    const int c = h / 2, a = h / 3, m = a / 2;
    const QPolygonF arrow({QPointF(0, c - m), QPointF(0.75 * w, c - m), QPointF(0.75 * w, c - a), QPointF(w, c),
                           QPointF(0.75 * w, c + a), QPointF(0.75 * w, c + m), QPointF(0, c + m)});
    p.drawConvexPolygon(arrow);
  } else {
    // One pixel less each way leaves room for the outline the pen adds.
    p.drawEllipse(QRect(0, 0, w - 1, h - 1));
  }
}

OrvQuiverResultTitleWidget::OrvQuiverResultTitleWidget(QWidget* parent) : QWidget(parent) {
  // The layout is installed on this widget, so the figures and labels added to it become its
  // children and are freed with it.
  QGridLayout* g = new QGridLayout(this);
  g->setContentsMargins(0, 0, 0, 0);
  g->setAlignment(Qt::AlignHCenter);
  const auto label = [](const char* name, const QString& text) {
    QLabel* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  using Figure = OrvQuiverResultLegendFigureWidget;
  g->addWidget(new Figure(Figure::Legend::RedDot), 0, 0, Qt::AlignCenter);
  g->addWidget(label("redLabel", tr("Corrected m")), 0, 1, Qt::AlignLeft);
  g->addWidget(new Figure(Figure::Legend::BlueDot), 0, 3, Qt::AlignCenter);
  g->addWidget(label("blueLabel", tr("Normalized m")), 0, 4, Qt::AlignLeft);
  Figure* arrow = new Figure(Figure::Legend::RedArrow);
  // Replaces the 12 by 12 size fixed in the figure's constructor, giving the arrow room for its
  // shaft.
  arrow->setFixedSize(24, 12);
  g->addWidget(arrow, 0, 5, Qt::AlignCenter);
  g->addWidget(label("arrowLabel", tr("Difference times 50")), 0, 6, Qt::AlignLeft);
}

OrvQuiverResultView::OrvQuiverResultView(QWidget* parent, Qt::WindowFlags flags)
    : OrvResultView(parent, flags), m_quiver(new OrvQuiverWidget), m_scroll(new OrvScrollableGLWidget) {
  setWindowTitle(tr("Spatial Distribution of Difference"));
  // Reparents the 3-D widget to the host's viewport, which then owns it.
  m_scroll->setGLWidget(*m_quiver);
  m_graph = new KglWidget(1, 1, fontPath(), this);
  m_graph->setMinimumHeight(125);
  m_graph->toolbar()->setMode(2);
  m_graph->toolbar()->setZoomButtonsVisible(true);
  KglGraphWidget* graph = m_graph->getGraph(0, 0);
  m_graph->setAxisMinScale(graph, 'y', 0.0001);
  m_graph->setAxisLabel(graph, 'x', tr("Sample [#]"));
  m_graph->setAxisLabel(graph, 'y', tr("Difference"));
  const struct {
    // The order matters: setData addresses the sets by component index, 0 for x, 1 for y and 2 for
    // z. The colours read as red, green and blue bytes, so x is blue and z is red.
    const char* label;
    QRgb colour;
  } sets[] = {{"DiffX", 0x0000FF}, {"DiffY", 0x00FF00}, {"DiffZ", 0xFF0000}};
  for (const auto& s : sets) {
    KglDataSet* set = m_graph->addDataSet(graph, 0, s.colour, 0);
    m_graph->setDataSetLabel(set, QString::fromLatin1(s.label));
    m_sets.append(set);
  }
  QSplitter* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(new OrvQuiverResultTitleWidget);
  splitter->addWidget(m_scroll);
  // The splitter takes the graph over from this window, its parent so far.
  splitter->addWidget(m_graph);
  QVBoxLayout* l = new QVBoxLayout(this);
  l->addWidget(splitter);
}

// Stores addresses inside data, so data must stay alive while the view can repaint.
void OrvQuiverResultView::setData(const OrvResultData& data) {
  m_pre = &data.m_geoSelMagFieldOrvModel;
  m_post = &data.m_geoSelMagFieldOrv;
  m_quiver->setPrePoints(m_pre);
  m_quiver->setPostPoints(m_post);
  const int n = std::min(m_pre->size(), m_post->size());
  for (KglDataSet* set : m_sets) m_graph->setMaxItemCount(set, n);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      m_graph->addData(0, 0, c, (*m_post)[i][static_cast<ZvSize>(c)] - (*m_pre)[i][static_cast<ZvSize>(c)]);
}
