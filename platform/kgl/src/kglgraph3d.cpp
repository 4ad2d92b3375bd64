/*
 * Draws a perspective view of a grid and three axes with fixed-function OpenGL and lets the user
 * turn it by dragging and zoom it with the wheel. The orientation is kept as three Euler angles,
 * which the setters, setRotation and the arcball drag all change, and which paintGL turns into the
 * modelview matrix. The zoom only narrows or widens the frustum that updateProjection computes.
 * gluArrow and gluFastPoint draw with the matrix and lighting paintGL leaves behind, so they
 * belong after it in the same paint.
 */
#include "kgl/kglgraph3d.h"

#include <GL/glu.h>

#include <QMatrix4x4>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtMath>
#include <cmath>

namespace {
constexpr double kFovY = 30.0;      // degrees
constexpr double kDistance = 5.0;   // camera to scene centre
constexpr double kNear = 0.5, kFar = 20.0;
constexpr double kExtent = 1.25;    // half size of grid and axes
}  // namespace

bool KglGraph3D::ProjectionRect::operator==(const ProjectionRect& o) const {
  return left == o.left && right == o.right && bottom == o.bottom && top == o.top && near == o.near &&
         far == o.far;
}

KglGraph3D::KglGraph3D(QWidget* parent) : QOpenGLWidget(parent), m_quadric(gluNewQuadric()) {
  // Registered so that the rectangles can be passed through queued signal connections.
  qRegisterMetaType<KglGraph3D::ProjectionRect>("KglGraph3D::ProjectionRect");
  // Fixed-function drawing (matrix stack, glColor, GLU) needs a compatibility context.
  QSurfaceFormat f = format();
  f.setRenderableType(QSurfaceFormat::OpenGL);
  f.setVersion(2, 1);
  f.setProfile(QSurfaceFormat::CompatibilityProfile);
  f.setDepthBufferSize(24);
  // The format has to be set before the widget creates its context; later it has no effect.
  setFormat(f);
  if (m_quadric) {
    gluQuadricDrawStyle(m_quadric, GLU_FILL);
    gluQuadricNormals(m_quadric, GLU_SMOOTH);
  }
  setFocusPolicy(Qt::StrongFocus);
}

KglGraph3D::~KglGraph3D() {
  if (m_quadric) gluDeleteQuadric(m_quadric);
}

void KglGraph3D::setAxisOffset(double x, double y, double z) {
  m_offset[0] = x;
  m_offset[1] = y;
  m_offset[2] = z;
  update();
}

void KglGraph3D::initializeGL() {
  initializeOpenGLFunctions();
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glShadeModel(GL_SMOOTH);
  const GLfloat ambient[] = {0.45f, 0.45f, 0.45f, 1.0f};
  const GLfloat diffuse[] = {0.65f, 0.65f, 0.65f, 1.0f};
  const GLfloat position[] = {0.4f, 0.6f, 1.0f, 0.0f};  // directional, from the viewer's side
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  // GL transforms a light position by the modelview matrix current at this call. That matrix is
  // still the identity in a new context, so the light stays fixed to the camera while the scene
  // turns.
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glEnable(GL_LIGHT0);
  // The tracked material properties are chosen before tracking is enabled. From then on glColor
  // sets the ambient and diffuse material of lit surfaces.
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_NORMALIZE);
}

void KglGraph3D::resizeGL(int, int) { updateProjection(); }

void KglGraph3D::updateProjection() {
  const double w = std::max(1, width()), h = std::max(1, height());
  // Half the height of the near plane at zoom 1 is 0.5 * tan(15°) = 0.134. An 800 x 600 window
  // then gets 0.179 to either side; zoom 2 halves both. At the scene centre, ten times farther
  // away, 1.34 units are visible from the middle to the edge, a little more than kExtent.
  const double half = kNear * std::tan(qDegreesToRadians(kFovY / 2)) / m_zoom;
  ProjectionRect r;
  // The scene fits the shorter side.
  const double sx = w >= h ? w / h : 1.0, sy = w >= h ? 1.0 : h / w;
  r.left = -half * sx;
  r.right = half * sx;
  r.bottom = -half * sy;
  r.top = half * sy;
  r.near = kNear;
  r.far = kFar;
  // resizeGL, setZoom and paintGL all come here, so the signal is sent only for a real change.
  // m_rect is stored first, so a receiver already finds the new value.
  if (r == m_rect) return;
  const ProjectionRect old = m_rect;
  m_rect = r;
  emit projectionRectChanged(old, m_rect);
}

void KglGraph3D::paintGL() {
  // The counters start again with each frame; gluArrow and gluFastPoint add to them.
  m_counts = PaintCounts();
  updateProjection();
  // The viewport is in device pixels while width() and height() are logical. At a ratio of 2, a
  // widget 400 wide needs 800 pixels.
  const qreal dpr = devicePixelRatioF();
  glViewport(0, 0, static_cast<GLsizei>(width() * dpr), static_cast<GLsizei>(height() * dpr));
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(m_rect.left, m_rect.right, m_rect.bottom, m_rect.top, m_rect.near, m_rect.far);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // GL applies the last matrix first: points are rotated about the scene centre and only then
  // moved away from the camera.
  glTranslated(0, 0, -kDistance);
  const QMatrix4x4 rotation(QQuaternion::fromEulerAngles(float(m_rx), float(m_ry), float(m_rz))
                                .toRotationMatrix());
  glMultMatrixf(rotation.constData());

  // Grid below the scene, then the axes through the axis offset.
  glDisable(GL_LIGHTING);
  glLineWidth(1.0f);
  glColor4f(0.82f, 0.82f, 0.82f, 1.0f);
  glBegin(GL_LINES);
  const int n = 10;
  for (int i = 0; i <= n; ++i) {
    // Eleven lines in each direction, 0.25 apart, from -1.25 to 1.25.
    const double v = -kExtent + 2 * kExtent * i / n;
    glVertex3d(v, -kExtent, -kExtent);
    glVertex3d(v, kExtent, -kExtent);
    glVertex3d(-kExtent, v, -kExtent);
    glVertex3d(kExtent, v, -kExtent);
  }
  glEnd();
  glLineWidth(2.0f);
  glBegin(GL_LINES);
  const double* o = m_offset;
  glColor4f(0.8f, 0.0f, 0.0f, 1.0f);
  glVertex3d(o[0], o[1], o[2]);
  glVertex3d(o[0] + kExtent, o[1], o[2]);
  glColor4f(0.0f, 0.6f, 0.0f, 1.0f);
  glVertex3d(o[0], o[1], o[2]);
  glVertex3d(o[0], o[1] + kExtent, o[2]);
  glColor4f(0.0f, 0.0f, 0.8f, 1.0f);
  glVertex3d(o[0], o[1], o[2]);
  glVertex3d(o[0], o[1], o[2] + kExtent);
  glEnd();
  glLineWidth(1.0f);
  glEnable(GL_LIGHTING);
  glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
}

void KglGraph3D::gluArrow(const ZvVector& to, const ZvVector& from, double shaftRadius,
                          double headRadius, double length, double headLength) {
  // to gives only the direction; the arrow starts at from and is length long whatever the distance
  // between the points. The negated comparison also refuses a NaN length.
  if (!m_quadric || to.size < 3 || from.size < 3 || !(length > 0)) return;
  ++m_counts.arrows;
  const QVector3D a(float(from.data[0]), float(from.data[1]), float(from.data[2]));
  const QVector3D d = QVector3D(float(to.data[0]), float(to.data[1]), float(to.data[2])) - a;
  const float len = d.length();
  if (!(len > 0)) return;
  const QVector3D u = d / len;
  glPushMatrix();
  glTranslated(a.x(), a.y(), a.z());
  // Turn the z axis, along which GLU builds cylinders, onto the direction.
  const QVector3D axis = QVector3D::crossProduct(QVector3D(0, 0, 1), u);
  // For u = (1, 0, 0) the axis is (0, 1, 0) and the angle 90 degrees. Rounding can push u.z just
  // beyond 1, where acos gives NaN, hence the clamp.
  const double angle = qRadiansToDegrees(std::acos(std::max(-1.0f, std::min(1.0f, u.z()))));
  // A direction along z gives no usable axis: +z needs no turn, and -z a half turn about x.
  if (axis.length() > 1e-6f)
    glRotated(angle, axis.x(), axis.y(), axis.z());
  else if (u.z() < 0)
    glRotated(180.0, 1.0, 0.0, 0.0);
  // The head is part of the length: 1.0 with a head of 0.2 leaves a shaft of 0.8. A head longer
  // than the arrow is cut to it and no shaft is drawn.
  const double head = std::min(std::max(headLength, 0.0), length), shaft = length - head;
  if (shaft > 0) gluCylinder(m_quadric, shaftRadius, shaftRadius, shaft, 16, 1);
  glTranslated(0, 0, shaft);
  if (head > 0) {
    // The normals of a disk point along +z, into the cone. They are flipped so the base is lit
    // from behind, then set back because the quadric is shared by all arrows.
    gluQuadricOrientation(m_quadric, GLU_INSIDE);
    gluDisk(m_quadric, 0.0, headRadius, 16, 1);
    gluQuadricOrientation(m_quadric, GLU_OUTSIDE);
    gluCylinder(m_quadric, headRadius, 0.0, head, 16, 1);
  }
  glPopMatrix();
}

void KglGraph3D::gluFastPoint(const ZvVector& p, double size) {
  if (p.size < 3) return;
  ++m_counts.points;
  // Draws a cube of edge length size centred on p. Corner 5 (binary 101), for example, lies at x +
  // h, y - h, z + h. The corners of a face run counterclockwise as seen from outside.
  const double h = size / 2, x = p.data[0], y = p.data[1], z = p.data[2];
  static const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                  {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  static const double normals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                       {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
  // Corner i has x bit 2, y bit 1, z bit 0.
  glBegin(GL_QUADS);
  for (int f = 0; f < 6; ++f) {
    glNormal3dv(normals[f]);
    for (int c : faces[f])
      glVertex3d(x + ((c & 4) ? h : -h), y + ((c & 2) ? h : -h), z + ((c & 1) ? h : -h));
  }
  glEnd();
}

void KglGraph3D::setXRotation(double degrees) {
  // Returning on an equal value ends the echo when two views are connected to each other's
  // signals.
  if (degrees == m_rx) return;
  m_rx = degrees;
  emit xRotationChanged(degrees);
  update();
}

void KglGraph3D::setYRotation(double degrees) {
  if (degrees == m_ry) return;
  m_ry = degrees;
  emit yRotationChanged(degrees);
  update();
}

void KglGraph3D::setZRotation(double degrees) {
  if (degrees == m_rz) return;
  m_rz = degrees;
  emit zRotationChanged(degrees);
  update();
}

void KglGraph3D::setZoom(double factor) {
  if (!std::isfinite(factor)) return;
  // The lower bound also keeps the division by m_zoom in updateProjection away from zero.
  factor = std::max(0.05, std::min(20.0, factor));
  if (factor == m_zoom) return;
  m_zoom = factor;
  updateProjection();
  update();
}

void KglGraph3D::setRotation(const QQuaternion& q) {
  const QVector3D e = q.normalized().toEulerAngles();
  const double x = e.x(), y = e.y(), z = e.z();
  const bool cx = x != m_rx, cy = y != m_ry, cz = z != m_rz;
  // All three first, so widgets coupled through the signals see one rotation.
  m_rx = x;
  m_ry = y;
  m_rz = z;
  if (cx) emit xRotationChanged(x);
  if (cy) emit yRotationChanged(y);
  if (cz) emit zRotationChanged(z);
  if (cx || cy || cz) update();
}

// A point of the window on the unit ball over the shorter side (arcball).
QVector3D KglGraph3D::arcballPoint(const QPoint& p) const {
  // In a 400 x 300 window the centre maps to (0, 0, 1) and the point (350, 150) to (1, 0, 0) on
  // the rim. Points farther out are pulled back onto the rim. Window y runs downwards, so it is
  // negated.
  const double s = std::max(1, std::min(width(), height()));
  QVector3D v(float((2.0 * p.x() - width()) / s), float((height() - 2.0 * p.y()) / s), 0.0f);
  const float d2 = v.x() * v.x() + v.y() * v.y();
  if (d2 < 1.0f)
    v.setZ(std::sqrt(1.0f - d2));
  else
    v.normalize();
  return v;
}

void KglGraph3D::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_dragging = true;
  m_last = event->pos();
}

void KglGraph3D::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) return;
  const QVector3D a = arcballPoint(m_last), b = arcballPoint(event->pos());
  m_last = event->pos();
  const QVector3D axis = QVector3D::crossProduct(a, b);
  // Equal points give no rotation axis.
  if (axis.length() < 1e-6f) return;
  const float angle = qRadiansToDegrees(std::acos(std::max(-1.0f, std::min(1.0f, QVector3D::dotProduct(a, b)))));
  const QQuaternion now = QQuaternion::fromEulerAngles(float(m_rx), float(m_ry), float(m_rz));
  // The drag rotation stands on the left, so it acts after the current one, about axes fixed to
  // the screen. Dragging from the centre to the right rim turns the scene 90 degrees about the
  // vertical.
  setRotation(QQuaternion::fromAxisAndAngle(axis, angle) * now);
}

void KglGraph3D::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
}

void KglGraph3D::wheelEvent(QWheelEvent* event) {
  const int d = event->angleDelta().y();
  // The factors are reciprocal, so a step up and a step down cancel within the zoom limits.
  if (d != 0) setZoom(m_zoom * (d > 0 ? 1.15 : 1 / 1.15));
}
