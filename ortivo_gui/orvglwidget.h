// Bases of the result plots: the view window, the 3-D plot widget with its colours and
// the scroll host that keeps a 3-D widget filling its viewport.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QWidget>

#include "kgl/kglgraph3d.h"

class GLUquadric;

class OrvResultView : public QWidget {
  Q_OBJECT
 public:
  explicit OrvResultView(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // The font file handed to every graph widget of the views.
  static QString fontPath();
};

class OrvGLWidget : public KglGraph3D {
  Q_OBJECT
 public:
  explicit OrvGLWidget(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(400, 400); }
  QSize minimumSizeHint() const override { return QSize(50, 50); }

 protected:
  void initializeGL() override;
  void paintGL() override;
  // Components / 255 to glColor4f.
  void setGLColor(const QColor& c);
  // A quadric with the fill draw style.
  static GLUquadric* newFillQuadric();
  // Blending on, the matrix pushed and the translucent surface colour set; and back.
  void beginSurface();
  void endSurface();
  // The translucent unit sphere about the origin.
  void drawUnitSurface(GLUquadric* quadric);

  QColor m_white{255, 255, 255}, m_black{0, 0, 0}, m_grey{127, 127, 127}, m_red{255, 0, 0},
      m_green{0, 255, 0}, m_blue{0, 0, 255};
};

class OrvScrollableGLWidget : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit OrvScrollableGLWidget(QWidget* parent = nullptr);
  void setGLWidget(OrvGLWidget& widget);
  OrvGLWidget* glWidget() const { return m_gl; }

 public slots:
  void handleProjectionRectChanged(const KglGraph3D::ProjectionRect& old,
                                   const KglGraph3D::ProjectionRect& now);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  OrvGLWidget* m_gl = nullptr;
};
