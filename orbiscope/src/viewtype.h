// The kinds of data view the main window opens, one viewer class each.
#pragma once

#include <QMetaType>
#include <QString>

enum ViewType : int {
  ThreeDView = 0,
  InertialView = 1,
  OrientationView = 2,
  StatusView = 3,
  PositionView = 4,
  AltitudeView = 5,
  PressureView = 6,
  VelocityView = 7,
  SatelliteInfoView = 8,
  UtcTimeView = 9,
  BrioDataView = 10,
  TemperatureView = 11,
  DeviceDataView = 12
};

constexpr int kViewTypeCount = 13;

// The text the main window shows for a view type ("3D View", "Inertial Plot", ...);
// empty outside 0 to 12.
QString viewTypeName(ViewType type);

Q_DECLARE_METATYPE(ViewType)
