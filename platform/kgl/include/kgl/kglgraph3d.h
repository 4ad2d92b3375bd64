// A 3-D scene widget: perspective view turned by mouse drag (arcball) and zoomed by
// the wheel, with a grid and axes. Subclasses call paintGL() first and then draw in
// the scene's model-view space with fixed-function OpenGL and GLU.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QQuaternion>

#include "kgl/kglglobal.h"
#include "zvtypes/zvmatrix.h"

class GLUquadric;

class KGL_EXPORT KglGraph3D : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT
 public:
  // The view frustum at the near plane.
  struct ProjectionRect {
    double left = 0, right = 0, bottom = 0, top = 0, near = 0, far = 0;
    bool operator==(const ProjectionRect& o) const;
    bool operator!=(const ProjectionRect& o) const { return !(*this == o); }
  };

  // What the last paint drew through the helpers below (reset when paintGL starts).
  struct PaintCounts {
    int arrows = 0;
    int points = 0;
  };

  explicit KglGraph3D(QWidget* parent = nullptr);
  ~KglGraph3D() override;

  // Where the axes cross.
  void setAxisOffset(double x, double y, double z);
  // An arrow from `from` pointing towards `to`, of the given total length: a
  // cylinder of shaftRadius and a cone of headRadius and headLength at its tip.
  void gluArrow(const ZvVector& to, const ZvVector& from, double shaftRadius, double headRadius,
                double length, double headLength);
  // A cube of edge size centred at p.
  void gluFastPoint(const ZvVector& p, double size);

  double xRotation() const { return m_rx; }
  double yRotation() const { return m_ry; }
  double zRotation() const { return m_rz; }
  double zoom() const { return m_zoom; }
  ProjectionRect projectionRect() const { return m_rect; }
  PaintCounts lastPaintCounts() const { return m_counts; }

 public slots:
  // Rotation of the scene in degrees about x, then y, then z (as QQuaternion's
  // Euler angles: pitch, yaw, roll).
  void setXRotation(double degrees);
  void setYRotation(double degrees);
  void setZRotation(double degrees);
  // Zoom factor, 1 = the whole scene; clamped to [0.05, 20].
  void setZoom(double factor);

 signals:
  void xRotationChanged(double degrees);
  void yRotationChanged(double degrees);
  void zRotationChanged(double degrees);
  void projectionRectChanged(const KglGraph3D::ProjectionRect& old,
                             const KglGraph3D::ProjectionRect& now);

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void updateProjection();
  void setRotation(const QQuaternion& q);
  QVector3D arcballPoint(const QPoint& p) const;

  double m_rx = -60.0, m_ry = 0.0, m_rz = -30.0;
  double m_zoom = 1.0;
  double m_offset[3] = {0, 0, 0};
  ProjectionRect m_rect;
  GLUquadric* m_quadric;
  QPoint m_last;
  bool m_dragging = false;
  PaintCounts m_counts;
};
Q_DECLARE_METATYPE(KglGraph3D::ProjectionRect)
