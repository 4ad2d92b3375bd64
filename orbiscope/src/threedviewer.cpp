/*
 * Shows a device's orientation as a textured box with a small axes cross, drawn with
 * fixed-function OpenGL and overlaid with text by QPainter. Each packet holding orientation is
 * turned into a quaternion in the frame chosen in the plot settings and put in a two-entry buffer.
 * A timer takes samples from there, works out the pose and asks for a repaint, so packet rate and
 * drawing rate are independent. The view mode must name the frame the quaternion was asked for in,
 * since the pose calculation relies on it to turn the box into NWU. Textures and display lists
 * belong to the GL context and are rebuilt with it.
 */
#include "threedviewer.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QApplication>
#include <QIcon>
#include <QFontMetrics>
#include <QImage>
#include <QMdiSubWindow>
#include <QOpenGLContext>
#include <QOpenGLTexture>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

#include "branding.h"
#include "briodevice.h"
#include "plotsettings.h"
#include "zorvek_quaternion.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvrotation.h"

namespace {

// Box corners c1..c8 (OpenGL coordinates: device x along z, y along x, z along y).
const GLfloat kCorners[8][3] = {{-0.2845f, 0.2f, 0.4f},  {0.2845f, 0.2f, 0.4f},  {0.2845f, -0.2f, 0.4f},
                                {-0.2845f, -0.2f, 0.4f}, {0.2845f, -0.2f, -0.4f}, {-0.2845f, -0.2f, -0.4f},
                                {-0.2845f, 0.2f, -0.4f}, {0.2845f, 0.2f, -0.4f}};

// One side of the box. The entries of st run parallel to corner, and the corners go
// counter-clockwise seen from outside, because paintTheThing culls back faces: a face listed the
// other way round would vanish.
struct Face {
  int texture;  // index into the branding's list: +X, -X, +Y, -Y, +Z, -Z
  GLfloat normal[3];
  int corner[4];  // 1-based
  GLfloat st[4][2];
};

// The texture index follows the device axes while the normals are in OpenGL's. The third row, for
// example, has normal (0, 1, 0), the device's +Z, and so takes texture 4.
const Face kFaces[6] = {
    {0, {0, 0, 1}, {4, 3, 2, 1}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
    {1, {0, 0, -1}, {6, 7, 8, 5}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    {4, {0, 1, 0}, {7, 1, 2, 8}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
    {5, {0, -1, 0}, {6, 5, 3, 4}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    {2, {1, 0, 0}, {5, 8, 2, 3}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
    {3, {-1, 0, 0}, {6, 4, 1, 7}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
};

// glRotated's angle (degrees) and axis of q, the device axes mapped to OpenGL's. w is
// clamped, as a float32 quaternion may be a little longer than 1; no rotation (sin of
// half the angle below 1e-9) gives angle 0.
void rotationOf(const ZvQuaternion& q, double& angle, double axis[3]) {
  // The angle lies in 0 to 360 degrees, so s is not negative. A quarter turn about device z, q =
  // (0.7071, 0, 0, 0.7071), gives a = pi/2 and s = 0.7071, hence 90 degrees about OpenGL's y axis
  // (0, 1, 0). With w = -1 the sine is practically 0 and the early return below avoids dividing by
  // it.
  const double a = 2.0 * std::acos(std::max(-1.0, std::min(1.0, q.w)));
  const double s = std::sin(a / 2.0);
  if (!(s >= 1e-9)) {
    angle = 0;
    axis[0] = 1, axis[1] = 0, axis[2] = 0;
    return;
  }
  angle = a * 180.0 / M_PI;
  axis[0] = q.y / s, axis[1] = q.z / s, axis[2] = q.x / s;
}

// The step back by 2 goes into the projection matrix, leaving the modelview matrix for rotations
// alone. The box's corners are about 0.53 from its centre, so in any pose its depth stays between
// about 1.47 and 2.53, well inside the clipping range of 0.1 to 10. A height of 0 becomes 1 to
// keep the aspect ratio finite. The matrix mode is left at modelview, which the callers'
// glPopMatrix depends on.
void projection(int width, int height) {
  const int h = height == 0 ? 1 : height;
  glViewport(0, 0, width, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(40.0, double(width) / double(h), 0.1, 10.0);
  glTranslated(0.0, 0.0, -2.0);
  glMatrixMode(GL_MODELVIEW);
}

}  // namespace

ThreeDViewWidget::ThreeDViewWidget(QWidget* parent) : QOpenGLWidget(parent), m_overlayFont(QStringLiteral("Courier"), 12), m_timer(this) {
  // Fixed-function drawing (display lists, the matrix stack, GLU) needs a compatibility
  // context.
  QSurfaceFormat f = format();
  f.setRenderableType(QSurfaceFormat::OpenGL);
  f.setVersion(2, 1);
  f.setProfile(QSurfaceFormat::CompatibilityProfile);
  f.setDepthBufferSize(24);
  // The format has to be set before the widget gets its context; later changes would not reach it.
  setFormat(f);
  // The names keep their layout from frame to frame; drawn at their top-left corner they
  // sit where a text rectangle of their size would put them.
  const char* names[3] = {"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i) {
    m_axisNames[i].setText(QLatin1String(names[i]));
    m_axisNames[i].setTextFormat(Qt::PlainText);
  }
  // Each tick takes at most one buffered sample, which limits new poses to about 33 a second.
  m_timer.setInterval(30);
  connect(&m_timer, &QTimer::timeout, this, &ThreeDViewWidget::updateOpenGL);
  m_timer.start();
}

ThreeDViewWidget::~ThreeDViewWidget() {
  // The context outlives this part of the widget: it must not call back into it.
  if (context()) disconnect(context(), nullptr, this, nullptr);
  releaseGL();
}

// Deleting lists and textures needs their context current. Everything released is zeroed, so a
// second call, from the context's signal and then the destructor, does no harm.
void ThreeDViewWidget::releaseGL() {
  if (!context()) return;
  makeCurrent();
  for (unsigned int& list : m_lists)
    if (list) {
      glDeleteLists(list, 1);
      list = 0;
    }
  for (QOpenGLTexture*& t : m_textures) {
    delete t;
    t = nullptr;
  }
  doneCurrent();
}

const char* ThreeDViewWidget::frameName(ViewMode mode) {
  switch (mode) {
    case NWU:
      return "NWU";
    case NED:
      return "NED";
    default:
      return "ENU";
  }
}

// The fixed width of six characters with one decimal keeps the numbers in a column in a monospaced
// font: -12.34 becomes " -12.3".
QString ThreeDViewWidget::overlayText(ViewMode mode, double roll, double pitch, double yaw) {
  return QString::asprintf("Frame:    %s\nRoll : %6.1f\nPitch: %6.1f\nYaw  : %6.1f", frameName(mode), roll, pitch,
                           yaw);
}

// Two rotations come out of one quaternion. The box uses p, which is q brought into NWU by a left
// multiplication: half a turn about x for NED, a quarter turn back about z for ENU. The axes
// cross, the Euler angles and the matrix use q itself and so stay in the selected frame. An
// identity q in ENU mode gives p = (0.7071, 0, 0, -0.7071), which turns the box 90 degrees about
// OpenGL's (0, -1, 0).
ThreeDPose ThreeDViewWidget::pose(const ZvQuaternion& q, ViewMode mode) {
  // The box is always shown in NWU.
  zorvek::Quaternion p(q.w, q.x, q.y, q.z);
  if (mode == NED)
    p.setQuatMulQuat(zorvek::Quaternion(0, 1, 0, 0), zorvek::Quaternion(q.w, q.x, q.y, q.z));
  else if (mode == ENU)
    p.setQuatMulQuat(zorvek::Quaternion(0.7071067811865476, 0, 0, -0.7071067811865476),
                     zorvek::Quaternion(q.w, q.x, q.y, q.z));
  p.setNormalizeSelf();

  ThreeDPose out;
  rotationOf(p, out.boxAngle, out.boxAxis);
  rotationOf(q, out.axesAngle, out.axesAxis);
  out.valid = p.isValid(10);
  if (out.valid) {
    ZvEuler e;
    ZvEuler_fromQuaternion(&e, &q);
    out.roll = e.roll, out.pitch = e.pitch, out.yaw = e.yaw;
    ZvReal r[9];
    ZvQuaternion_toRotationMatrix(&q, r);
    // The nine values are stored row by row: matrix[1][2] is r[5].
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out.matrix[i][j] = r[3 * i + j];
  } else {
    // No NaN reaches the drawing.
    out.boxAngle = out.axesAngle = 0;
  }
  return out;
}

// A ring of two entries that drops the older one when full. Holding A and B with m_oldest at 0, a
// new C overwrites A and m_oldest becomes 1, so B is read next and then C.
void ThreeDViewWidget::updateDataCache(const ZvQuaternion& q) {
  if (m_filled == 2) {
    m_buffer[m_oldest] = q;
    m_oldest = (m_oldest + 1) % 2;
  } else {
    m_buffer[(m_oldest + m_filled) % 2] = q;
    ++m_filled;
  }
}

void ThreeDViewWidget::updateOpenGL() {
  if (m_filled == 0) return;
  const ZvQuaternion q = m_buffer[m_oldest];
  --m_filled;
  m_oldest = (m_oldest + 1) % 2;
  // An empty sample leaves the last pose in place and only marks the data as invalid. The repaint
  // is requested on the change from valid to invalid, not again for each further empty sample.
  if (ZvQuaternion_empty(&q)) {
    if (m_hasValidData) {
      m_hasValidData = false;
      update();
    }
    return;
  }
  m_pose = pose(q, m_viewMode);
  m_hasRotation = true;
  m_hasValidData = m_pose.valid;
  update();
}

void ThreeDViewWidget::loadGLTextures() {
  // The branding object is owned here and released as soon as the paths are copied out of it.
  std::unique_ptr<AbstractBranding> branding(Branding::instance());
  const QStringList paths = branding->threeDViewTextureList();
  branding.reset();
  for (int i = 0; i < 6 && i < paths.size(); ++i) {
    QImage image(paths.at(i));
    if (image.isNull()) continue;
    // OpenGL's t coordinate grows upwards while image rows run downwards; without the flip the
    // pictures would be upside down on the faces.
    image = image.mirrored(false, true);
    delete m_textures[i];
    m_textures[i] = new QOpenGLTexture(image, QOpenGLTexture::GenerateMipMaps);
    // The faces are magnified at any usual window size; nearest sampling keeps their lines
    // sharp and spares a software rasteriser the per-pixel mip-map choice of GL's default.
    m_textures[i]->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
  }
}

void ThreeDViewWidget::initializeGL() {
  // A new context (the widget moved to another window) starts without lists and textures.
  for (unsigned int& list : m_lists) list = 0;
  for (QOpenGLTexture*& t : m_textures) {
    delete t;
    t = nullptr;
  }
  // The signal comes while the context still exists, the last moment its lists and textures can be
  // deleted. The unique connection prevents a second call for the same context.
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &ThreeDViewWidget::releaseGL,
          Qt::UniqueConnection);
  // Textures come before the lists: the box list records the binding of the texture objects
  // existing when it is compiled, so replacing a texture later means compiling the list again.
  loadGLTextures();

  const GLfloat diffuse[] = {1, 1, 1, 1}, ambient[] = {0.3f, 0.3f, 0.3f, 1}, position[] = {1, 1, 1, 0};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glEnable(GL_LIGHT0);

  // The axes cross: a line from the origin to each tip, then two short strokes per arrow head.
  // Red, green and light blue are device x, y and z, lying along OpenGL's z, x and y; the pens in
  // paintGL follow the same order.
  m_lists[0] = glGenLists(1);
  glNewList(m_lists[0], GL_COMPILE);
  glLineWidth(2);
  const GLfloat colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0.75f, 1}};
  const GLfloat tips[3][3] = {{0, 0, 0.5f}, {0.5f, 0, 0}, {0, 0.5f, 0}};
  const GLfloat heads[3][2][3] = {{{0, 0.05f, 0.45f}, {0, -0.05f, 0.45f}},
                                  {{0.45f, 0.05f, 0}, {0.45f, -0.05f, 0}},
                                  {{0.05f, 0.45f, 0}, {-0.05f, 0.45f, 0}}};
  glBegin(GL_LINES);
  for (int i = 0; i < 3; ++i) {
    glColor3fv(colours[i]);
    glVertex3f(0, 0, 0);
    glVertex3fv(tips[i]);
  }
  for (int i = 0; i < 3; ++i) {
    glColor3fv(colours[i]);
    for (int j = 0; j < 2; ++j) {
      glVertex3fv(tips[i]);
      glVertex3fv(heads[i][j]);
    }
  }
  glEnd();
  glEndList();

  m_lists[1] = glGenLists(1);
  glNewList(m_lists[1], GL_COMPILE);
  for (const Face& f : kFaces) {
    // Binding is not allowed between glBegin and glEnd, hence one glBegin per face.
    if (m_textures[f.texture]) m_textures[f.texture]->bind();
    glBegin(GL_QUADS);
    glNormal3fv(f.normal);
    for (int k = 0; k < 4; ++k) {
      glTexCoord2fv(f.st[k]);
      glVertex3fv(kCorners[f.corner[k] - 1]);
    }
    glEnd();
  }
  glEndList();
}

// Only a first setting for the new size: paintGL sets viewport and projection again on each frame,
// in device pixels.
void ThreeDViewWidget::setupViewPort(int width, int height) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  projection(width, height);
  glPopMatrix();
}

void ThreeDViewWidget::resizeGL(int width, int height) { setupViewPort(width, height); }

void ThreeDViewWidget::paintTheThing() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_TEXTURE_2D);
  // Textures are multiplied by the current colour, and the axes list leaves it light blue, so
  // white must be restored before the box is drawn.
  glColor3f(1, 1, 1);
  const qreal ratio = devicePixelRatioF();
  const int w = int(width() * ratio), h = int(height() * ratio);
  glViewport(0, 0, w, h == 0 ? 1 : h);
  glPushMatrix();
  if (m_hasRotation) glRotated(m_pose.boxAngle, m_pose.boxAxis[0], m_pose.boxAxis[1], m_pose.boxAxis[2]);
  glEnable(GL_TEXTURE_2D);
  // The box is convex and seen from outside, its faces wound counter-clockwise: the faces
  // turned away would be hidden by the near ones anyway.
  glEnable(GL_CULL_FACE);
  glCallList(m_lists[1]);
  glDisable(GL_CULL_FACE);
  glPopMatrix();
  glPushMatrix();
  if (m_hasRotation) glRotated(m_pose.axesAngle, m_pose.axesAxis[0], m_pose.axesAxis[1], m_pose.axesAxis[2]);
  // The cross goes into the lower left fifth of the window, 200 by 160 pixels in one of 1000 by
  // 800. The viewport stays there on return; paintGL's call of projection() restores the full one
  // for the next frame.
  glViewport(0, 0, w / 5, h / 5);
  glDisable(GL_TEXTURE_2D);
  glCallList(m_lists[0]);
  glPopMatrix();
}

void ThreeDViewWidget::paintGL() {
  const qreal ratio = devicePixelRatioF();
  // The state is set anew on each frame because the overlay below, and QPainter itself, change it.
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_TEXTURE_2D);
  glClearColor(0, 0, 0, 0);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glClearDepth(1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  projection(int(width() * ratio), int(height() * ratio));
  glPopMatrix();

  const int w = width(), h = height();
  if (!m_checkValidData || m_hasValidData) {
    paintTheThing();
    // The rasteriser starts on the box while the overlay's text is laid out.
    glFlush();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::white);
    const QFont initial = painter.font();
    painter.setFont(m_overlayFont);
    const QString text = overlayText(m_viewMode, m_pose.roll, m_pose.pitch, m_pose.yaw);
    const QRect box = painter.fontMetrics().boundingRect(QRect(), Qt::TextExpandTabs, text);
    // The text block is held 10 pixels from the right and bottom edges: in a widget 600 wide, a
    // block 160 wide starts at x = 430. QPainter works in logical pixels, hence w and h without
    // the device pixel ratio.
    painter.drawText(QRect(w - box.width() - 10, h - box.height() - 10, box.width(), box.height()),
                     Qt::TextExpandTabs, text);
    painter.setFont(initial);
    const int w5 = w / 5, h5 = h / 5;
    // The names are placed by hand near the cross's tips. Column i of the matrix is device axis i
    // in the frame; its y part moves the name right and its z part up. For 500 by 400, cx = 49, cy
    // = 354 and s = 35, so without rotation Y lands at (84, 354), Z at (49, 319), and X, pointing
    // at the viewer, at the centre.
    const int cx = (w5 - 1) / 2, cy = (2 * h - h5 - 11) / 2;
    const double s = w5 * 0.7 * 0.5;
    const QColor pens[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 191, 255)};
    for (int i = 0; i < 3; ++i) {
      const int x = int(cx + s * m_pose.matrix[1][i]);
      const int y = int(cy - s * m_pose.matrix[2][i]);
      painter.setPen(pens[i]);
      painter.drawStaticText(QPoint(x, y), m_axisNames[i]);
    }
  } else {
    // The message on black, not over the last box drawn.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    QPainter painter(this);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter,
                     tr("No orientation data available\nfor this device.\nCheck KT output settings."));
  }
}

ThreeDViewer::ThreeDViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)
    : PacketViewer(manager, deviceId, viewType) {}

void ThreeDViewer::initializeWindow(QMdiSubWindow& window) {
  window.setWindowIcon(QApplication::windowIcon());
  window.setMinimumSize(200, 230);
}

QWidget* ThreeDViewer::createWidget() {
  const ZvDeviceId id = device().deviceId();
  // This is just the starting mode; processPacket replaces it with the frame from the plot
  // settings.
  const bool enu = ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id);
  m_widget = new ThreeDViewWidget;
  m_widget->setWindowTitle(tr("3D Orientation View for KT %1").arg(deviceIdText(id)));
  m_widget->setViewMode(enu ? ThreeDViewWidget::ENU : ThreeDViewWidget::NWU);
  return m_widget;
}

void ThreeDViewer::processPacket(const ZvDataPacket& packet) {
  if (!m_widget || !ZvDataPacket_containsOrientation(&packet)) return;
  // The setting is read for each packet, so a change takes effect with the next one. Any name
  // other than NWU or NED counts as ENU. The coordinate system and view mode must be changed
  // together, or the box would be turned from the wrong frame.
  const QString& frame = PlotSettings::outputFrame();
  int system = ZV_CS_ENU;
  ThreeDViewWidget::ViewMode mode = ThreeDViewWidget::ENU;
  if (frame == QLatin1String("NWU")) {
    system = ZV_CS_NWU;
    mode = ThreeDViewWidget::NWU;
  } else if (frame == QLatin1String("NED")) {
    system = ZV_CS_NED;
    mode = ThreeDViewWidget::NED;
  }
  if (m_widget->viewMode() != mode) m_widget->setViewMode(mode);
  ZvQuaternion q{0, 0, 0, 0};
  ZvDataPacket_orientationQuaternion(&packet, &q, system);
  m_widget->updateDataCache(q);
}
