// The 3-D orientation view: a device's orientation as a textured box with corner axes,
// their names and a text block of frame and Euler angles.
#pragma once

#include <QFont>
#include <QOpenGLWidget>
#include <QStaticText>
#include <QString>
#include <QTimer>

#include "packetviewer.h"
#include "zvtypes/zvmatrix.h"

class QOpenGLTexture;

// What one orientation turns into on the screen: the box rotation (shown in NWU), the
// corner axes' rotation and the angles and matrix of the orientation as received.
struct ThreeDPose {
  double boxAngle = 0;  // degrees, about boxAxis (OpenGL coordinates)
  double boxAxis[3] = {0, 0, 0};
  double axesAngle = 0;
  double axesAxis[3] = {0, 0, 0};
  double roll = 0, pitch = 0, yaw = 0;  // degrees
  double matrix[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  // (row, column)
  bool valid = false;
};

class ThreeDViewWidget : public QOpenGLWidget {
  Q_OBJECT

 public:
  enum ViewMode { NWU = 0, NED = 1, ENU = 2 };

  explicit ThreeDViewWidget(QWidget* parent = nullptr);
  ~ThreeDViewWidget() override;

  // The pose of q given in the frame of mode.
  static ThreeDPose pose(const ZvQuaternion& q, ViewMode mode);
  // The text block of the lower-right corner.
  static QString overlayText(ViewMode mode, double roll, double pitch, double yaw);
  // "NWU", "NED" or "ENU".
  static const char* frameName(ViewMode mode);

  void updateDataCache(const ZvQuaternion& q);
  void setViewMode(ViewMode mode) { m_viewMode = mode; }
  ViewMode viewMode() const { return m_viewMode; }
  void setCheckValidData(bool check) { m_checkValidData = check; }

  bool hasValidData() const { return m_hasValidData; }
  int bufferedCount() const { return m_filled; }
  const ThreeDPose& currentPose() const { return m_pose; }

 public slots:
  void updateOpenGL();

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;
  void setupViewPort(int width, int height);
  void loadGLTextures();
  void paintTheThing();

 private:
  void releaseGL();

  QOpenGLTexture* m_textures[6] = {};
  ThreeDPose m_pose;
  bool m_hasValidData = false;
  bool m_checkValidData = true;
  bool m_hasRotation = false;
  ZvQuaternion m_buffer[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  int m_filled = 0;
  int m_oldest = 0;
  ViewMode m_viewMode = NWU;
  QFont m_overlayFont;
  QStaticText m_axisNames[3];
  QTimer m_timer;
  unsigned int m_lists[20] = {};
};

class ThreeDViewer : public PacketViewer {
  Q_OBJECT

 public:
  ThreeDViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType);

  void clear() override {}
  ThreeDViewWidget* widget() const { return m_widget; }

 protected:
  void initializeWindow(QMdiSubWindow& window) override;
  QWidget* createWidget() override;
  void processPacket(const ZvDataPacket& packet) override;
  void onWidgetDestroyed(QObject*) override { m_widget = nullptr; }

 private:
  ThreeDViewWidget* m_widget = nullptr;
};
