// Field samples drawn as points in 3-D with a translucent reference surface: the unit
// sphere (corrected or live samples) or the ellipsoid that a result maps onto it
// (measured samples). The widgets keep pointers into their caller's lists.
#pragma once

#include <QVector>
#include <QWidget>

#include "orvglwidget.h"
#include "zorvek_vector.h"

class GLUquadric;
class QLabel;

class OrvSphereWidgetBase : public OrvGLWidget {
  Q_OBJECT
 public:
  explicit OrvSphereWidgetBase(QWidget* parent = nullptr);
  ~OrvSphereWidgetBase() override;

  void setPoints(const QVector<zorvek::Vector3>* points);
  const QVector<zorvek::Vector3>* points() const { return m_points; }
  void setDirectionVector(const zorvek::Vector3& start, const zorvek::Vector3& stop);
  const zorvek::Vector3& directionStart() const { return m_dirStart; }
  const zorvek::Vector3& directionStop() const { return m_dirStop; }
  GLUquadric* sphereQuadric() const { return m_sphereQuadric; }
  GLUquadric* solidPointQuadric() const { return m_pointQuadric; }

 protected:
  void paintGL() override;
  virtual void drawPoints();
  virtual void drawDirectionArrow();
  virtual void drawSphere();

 private:
  const QVector<zorvek::Vector3>* m_points = nullptr;
  zorvek::Vector3 m_dirStart{0, 0, 0};
  zorvek::Vector3 m_dirStop{0, 0, 0};
  GLUquadric* m_sphereQuadric;
  GLUquadric* m_pointQuadric;
};

class OrvSphereWidget : public OrvSphereWidgetBase {
  Q_OBJECT
 public:
  explicit OrvSphereWidget(QWidget* parent = nullptr) : OrvSphereWidgetBase(parent) {}

 protected:
  void paintGL() override { OrvSphereWidgetBase::paintGL(); }
};

class OrvEllipseWidget : public OrvSphereWidgetBase {
  Q_OBJECT
 public:
  explicit OrvEllipseWidget(QWidget* parent = nullptr);

  // Rows of the inverse soft-iron matrix; at least three rebuild the transform.
  void set_iD(const QVector<zorvek::Vector3>* rows);
  // The negated hard-iron offset, added to the sphere's points before the matrix.
  void set_io(const QVector<double>* offset);
  void calc_iDMultMatrix();
  void clear_iDMultMatrix();
  // The 4 x 4 transform in OpenGL's column-major order.
  const double* transform() const { return m_transform; }

 protected:
  void paintGL() override { OrvSphereWidgetBase::paintGL(); }
  void drawPoints() override;
  void drawSphere() override;
  virtual void translateIO();

 private:
  const QVector<zorvek::Vector3>* m_rows = nullptr;
  const QVector<double>* m_offset = nullptr;
  double m_transform[16] = {};
};

class OrvSphereTitleWidget : public QWidget {
  Q_OBJECT
 public:
  explicit OrvSphereTitleWidget(QWidget* parent = nullptr);
  void setTitle(const QString& title);
  QString getTitle() const;

 private:
  QLabel* m_label;
};

class OrvSphereEllipseTitleWidget : public OrvSphereTitleWidget {
  Q_OBJECT
 public:
  explicit OrvSphereEllipseTitleWidget(QWidget* parent = nullptr) : OrvSphereTitleWidget(parent) {}
};

class OrvResultData;
class QSplitter;

// The corrected samples of a result on the unit sphere.
class OrvSphereResultView : public OrvResultView {
  Q_OBJECT
 public:
  explicit OrvSphereResultView(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  void setData(const OrvResultData& data);
  OrvSphereWidget* sphereWidget() const { return m_sphere; }
  OrvScrollableGLWidget* scrollWidget() const { return m_scroll; }

 private:
  const QVector<zorvek::Vector3>* m_corrected = nullptr;
  OrvSphereWidget* m_sphere;
  OrvScrollableGLWidget* m_scroll;
};

// The measured samples with the fitted ellipsoid beside the corrected samples on the
// unit sphere; turning either turns both.
class OrvSphereEllipseResultView : public OrvResultView {
  Q_OBJECT
 public:
  explicit OrvSphereEllipseResultView(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  void setData(const OrvResultData& data);
  OrvEllipseWidget* ellipseWidget() const { return m_ellipse; }
  OrvSphereWidget* sphereWidget() const { return m_sphere; }

 private:
  const QVector<zorvek::Vector3>* m_corrected = nullptr;
  const QVector<zorvek::Vector3>* m_measured = nullptr;
  const QVector<zorvek::Vector3>* m_invD = nullptr;
  const QVector<double>* m_negOffset = nullptr;
  OrvEllipseWidget* m_ellipse;
  OrvSphereWidget* m_sphere;
  OrvScrollableGLWidget* m_ellipseScroll;
  OrvScrollableGLWidget* m_sphereScroll;
};
