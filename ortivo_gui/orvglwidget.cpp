/*
 * Supplies what the result plots share: a window base, OpenGL drawing helpers and a scroll host. A
 * derived plot paints through paintGL, calls the helpers from there while the context is current,
 * and is handed to the host, which resizes it along with its viewport.
 */
#include "orvglwidget.h"

#include <GL/glu.h>

#include <QApplication>
#include <QIcon>
#include <QResizeEvent>

OrvResultView::OrvResultView(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  // Closing deletes the window, so it has to be created with new and pointers to it end with the
  // close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(QIcon(QStringLiteral(":/ortivo_gui/Resources/misc/ortivo.ico")));
}

QString OrvResultView::fontPath() {
  return QApplication::applicationDirPath() + QStringLiteral("/fonts/arial.ttf");
}

OrvGLWidget::OrvGLWidget(QWidget* parent) : KglGraph3D(parent) {
  // Inside the constructor this resolves to this class's own hint, 50 by 50, even when a subclass
  // overrides it.
  setMinimumSize(minimumSizeHint());
  setAxisOffset(0, 0, 0);
}

void OrvGLWidget::initializeGL() { KglGraph3D::initializeGL(); }

void OrvGLWidget::paintGL() { KglGraph3D::paintGL(); }

void OrvGLWidget::setGLColor(const QColor& c) {
  glColor4f(static_cast<float>(c.red() / 255.0), static_cast<float>(c.green() / 255.0),
            static_cast<float>(c.blue() / 255.0), static_cast<float>(c.alpha() / 255.0));
}

// The caller owns the quadric and releases it with gluDeleteQuadric.
GLUquadric* OrvGLWidget::newFillQuadric() {
  GLUquadric* q = gluNewQuadric();
  gluQuadricDrawStyle(q, GLU_FILL);
  return q;
}

// Needs a matching endSurface, or the matrix stack grows with each frame. The alpha of 175/255,
// about 0.69, lets shapes drawn earlier show through.
void OrvGLWidget::beginSurface() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPushMatrix();
  glColor4f(72 / 255.0f, 99 / 255.0f, 160 / 255.0f, 175 / 255.0f);
}

void OrvGLWidget::endSurface() {
  glPopMatrix();
  glDisable(GL_BLEND);
}

void OrvGLWidget::drawUnitSurface(GLUquadric* quadric) {
  beginSurface();
  gluSphere(quadric, 1.0, 32, 32);
  endSurface();
}

OrvScrollableGLWidget::OrvScrollableGLWidget(QWidget* parent) : QAbstractScrollArea(parent) {}

void OrvScrollableGLWidget::setGLWidget(OrvGLWidget& widget) {
  m_gl = &widget;
  widget.setParent(viewport());
  widget.setGeometry(0, 0, viewport()->width(), viewport()->height());
  // setParent hides a widget, so it has to be shown again.
  widget.show();
  connect(&widget, &KglGraph3D::projectionRectChanged, this,
          &OrvScrollableGLWidget::handleProjectionRectChanged);
}

void OrvScrollableGLWidget::handleProjectionRectChanged(const KglGraph3D::ProjectionRect&,
                                                        const KglGraph3D::ProjectionRect&) {}

void OrvScrollableGLWidget::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (m_gl) m_gl->setGeometry(0, 0, viewport()->width(), viewport()->height());
}
