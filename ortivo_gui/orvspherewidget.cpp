/*
 * Draws field samples as points together with a reference surface, and builds the result views
 * around these widgets. The base widget fixes the paint sequence, and the ellipsoid widget
 * replaces only the steps that differ. A view's setData passes addresses of vectors inside the
 * result data down to the widgets, which read the samples and the offset again at each paint. That
 * data must therefore stay alive until the view goes or gets new data.
 */
#include "orvspherewidget.h"

#include "orvresultdata.h"

#include <GL/glu.h>

#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>
#include <QLabel>
#include <cmath>

OrvSphereWidgetBase::OrvSphereWidgetBase(QWidget* parent)
    : OrvGLWidget(parent), m_sphereQuadric(newFillQuadric()), m_pointQuadric(newFillQuadric()) {}

OrvSphereWidgetBase::~OrvSphereWidgetBase() {
  // The widget owns both quadrics; the accessors only lend them.
  gluDeleteQuadric(m_sphereQuadric);
  gluDeleteQuadric(m_pointQuadric);
}

// Null is allowed and draws no points. After a change inside the list itself, the widget needs
// another update to show it.
void OrvSphereWidgetBase::setPoints(const QVector<zorvek::Vector3>* points) {
  m_points = points;
  update();
}

void OrvSphereWidgetBase::setDirectionVector(const zorvek::Vector3& start, const zorvek::Vector3& stop) {
  m_dirStart = start;
  m_dirStop = stop;
  update();
}

// The surface comes last: it is translucent and must blend over the points and the arrow already
// drawn.
void OrvSphereWidgetBase::paintGL() {
  OrvGLWidget::paintGL();
  drawPoints();
  drawDirectionArrow();
  drawSphere();
}

void OrvSphereWidgetBase::drawPoints() {
  if (!m_points) return;
  setGLColor(m_black.lighter(150));
  for (const zorvek::Vector3& p : *m_points) gluFastPoint(p, 0.01);
}

void OrvSphereWidgetBase::drawDirectionArrow() {
  // Equal ends, which is also the initial state, mean no arrow. This also keeps a zero length away
  // from gluArrow.
  if (!(m_dirStart != m_dirStop)) return;
  const double dx = m_dirStop[0] - m_dirStart[0], dy = m_dirStop[1] - m_dirStart[1],
               dz = m_dirStop[2] - m_dirStart[2];
  glPushMatrix();
  setGLColor(m_blue);
  // The length is the distance between the ends: from (0, 0, 0) to (0, 3, 4) it is 5.
  gluArrow(m_dirStop, m_dirStart, 0.01, 0.03, std::sqrt(dx * dx + dy * dy + dz * dz), 0.1);
  glPopMatrix();
  // A fresh matrix level, so that the ball's shift to the stop point starts from the widget's own
  // coordinates and does not leak into the surface drawn next.
  glPushMatrix();
  setGLColor(m_blue);
  glTranslated(m_dirStop[0], m_dirStop[1], m_dirStop[2]);
  gluSphere(m_pointQuadric, 0.03, 16, 16);
  glPopMatrix();
}

void OrvSphereWidgetBase::drawSphere() { drawUnitSurface(m_sphereQuadric); }

OrvEllipseWidget::OrvEllipseWidget(QWidget* parent) : OrvSphereWidgetBase(parent) {}

void OrvEllipseWidget::set_iD(const QVector<zorvek::Vector3>* rows) {
  m_rows = rows;
  calc_iDMultMatrix();
  update();
}

void OrvEllipseWidget::set_io(const QVector<double>* offset) {
  m_offset = offset;
  update();
}

// Copies the matrix, so rows changed in place need another call. Fewer than three rows leave the
// earlier 3 x 3 part standing. Row 1, column 2 lands at index 2 * 4 + 1 = 9, as OpenGL stores
// columns one after another; element 15 is the homogeneous 1.
void OrvEllipseWidget::calc_iDMultMatrix() {
  if (m_rows && m_rows->size() >= 3)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m_transform[c * 4 + r] = (*m_rows)[r][static_cast<ZvSize>(c)];
  m_transform[15] = 1.0;
}

void OrvEllipseWidget::clear_iDMultMatrix() {
  for (double& v : m_transform) v = 0.0;
}

void OrvEllipseWidget::translateIO() {
  // An offset with fewer than three entries counts as no shift.
  if (m_offset && m_offset->size() > 2) glTranslated((*m_offset)[0], (*m_offset)[1], (*m_offset)[2]);
}

// The measured samples stay in their own coordinates; only the surface is transformed to meet
// them.
void OrvEllipseWidget::drawPoints() {
  glPushMatrix();
  OrvSphereWidgetBase::drawPoints();
  glPopMatrix();
}

void OrvEllipseWidget::drawSphere() {
  beginSurface();
  // OpenGL applies the call nearest the drawing first, so a sphere point is shifted and then
  // multiplied. With twice the identity and an offset of (0.5, 0, 0), the point (1, 0, 0) lands at
  // (3, 0, 0); swapping the calls would give (2.5, 0, 0).
  glMultMatrixd(m_transform);
  translateIO();
  gluSphere(sphereQuadric(), 1.0, 32, 32);
  endSurface();
}

OrvSphereTitleWidget::OrvSphereTitleWidget(QWidget* parent) : QWidget(parent), m_label(new QLabel) {
  m_label->setObjectName(QStringLiteral("titleLabel"));
  QHBoxLayout* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(m_label, 0, Qt::AlignHCenter);
}

void OrvSphereTitleWidget::setTitle(const QString& title) { m_label->setText(title); }

QString OrvSphereTitleWidget::getTitle() const { return m_label->text(); }

namespace {
// A caption above a scroll host, on a plain widget.
QWidget* column(QWidget* title, QWidget* body) {
  QWidget* w = new QWidget;
  QVBoxLayout* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(title);
  l->addWidget(body);
  return w;
}

// Couples one direction only. Calling it both ways relies on setters that stay silent when the
// angle does not change, or the two graphs would call each other without end.
void coupleRotation(KglGraph3D* from, KglGraph3D* to) {
  QObject::connect(from, &KglGraph3D::xRotationChanged, to, &KglGraph3D::setXRotation);
  QObject::connect(from, &KglGraph3D::yRotationChanged, to, &KglGraph3D::setYRotation);
  QObject::connect(from, &KglGraph3D::zRotationChanged, to, &KglGraph3D::setZRotation);
}
}  // namespace

OrvSphereResultView::OrvSphereResultView(QWidget* parent, Qt::WindowFlags flags)
    : OrvResultView(parent, flags), m_sphere(new OrvSphereWidget), m_scroll(new OrvScrollableGLWidget) {
  setWindowTitle(tr("Magnetic Field Mapping Result"));
  OrvSphereTitleWidget* title = new OrvSphereTitleWidget;
  title->setTitle(tr("Mapped Data (Sphere)"));
  coupleRotation(m_sphere, m_sphere);
  m_scroll->setGLWidget(*m_sphere);
  QVBoxLayout* l = new QVBoxLayout(this);
  l->addWidget(column(title, m_scroll));
}

void OrvSphereResultView::setData(const OrvResultData& data) {
  m_corrected = &data.m_magFieldOrv;
  m_sphere->setPoints(m_corrected);
}

OrvSphereEllipseResultView::OrvSphereEllipseResultView(QWidget* parent, Qt::WindowFlags flags)
    : OrvResultView(parent, flags),
      m_ellipse(new OrvEllipseWidget),
      m_sphere(new OrvSphereWidget),
      m_ellipseScroll(new OrvScrollableGLWidget),
      m_sphereScroll(new OrvScrollableGLWidget) {
  setWindowTitle(tr("Magnetic Field Mapping Result"));
  OrvSphereEllipseTitleWidget* ellipseTitle = new OrvSphereEllipseTitleWidget;
  ellipseTitle->setTitle(tr("Data (Ellipse)"));
  OrvSphereEllipseTitleWidget* sphereTitle = new OrvSphereEllipseTitleWidget;
  sphereTitle->setTitle(tr("Mapped Data (Sphere)"));
  coupleRotation(m_sphere, m_ellipse);
  coupleRotation(m_ellipse, m_sphere);
  m_ellipseScroll->setGLWidget(*m_ellipse);
  m_sphereScroll->setGLWidget(*m_sphere);
  QSplitter* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(column(ellipseTitle, m_ellipseScroll));
  splitter->addWidget(column(sphereTitle, m_sphereScroll));
  QVBoxLayout* l = new QVBoxLayout(this);
  l->addWidget(splitter);
}

// The measured samples go with the ellipsoid and the corrected ones with the unit sphere. The
// matrix is copied at once, while the samples and the offset are read through their pointers when
// painting.
void OrvSphereEllipseResultView::setData(const OrvResultData& data) {
  m_corrected = &data.m_magFieldOrv;
  m_measured = &data.m_magFieldMeas;
  m_invD = &data.m_invSoftIronCompensation;
  m_negOffset = &data.m_negHardIronCompensation;
  m_ellipse->setPoints(m_measured);
  m_sphere->setPoints(m_corrected);
  m_ellipse->set_iD(m_invD);
  m_ellipse->set_io(m_negOffset);
}
