// Shared names of the graph and 3-D widget library.
#pragma once

#include <QFlags>

#define KGL_EXPORT __attribute__((visibility("default")))

// Axis style bits; a graph's axes start with KglAxisGrid.
enum KglAxisStyleFlag {
  KglAxisGrid = 0x01,          // grid lines at the ticks
  KglAxisIntegerTicks = 0x20,  // ticks only at whole numbers
  KglAxisNoTickLabels = 0x40,  // ticks without numbers
  KglAxisTimeLabels = 0x80     // tick numbers shown as times when the axis shows seconds
};
typedef QFlags<KglAxisStyleFlag> KglAxisStyle;
Q_DECLARE_OPERATORS_FOR_FLAGS(KglAxisStyle)

// How a graph chooses the range of an axis.
enum KglAutoScaleMethod {
  KglAutoScaleFixed = 0,  // the scale given with setAxisScale (0 to 1 until one is given)
  KglAutoScaleAuto = 1,   // the given scale; without one, fitted to the shown data (default)
  KglAutoScaleGrow = 2    // fitted to all data since the last clear, never shrinking
};

enum KglLegendLayout {
  KglLegendInside = 0,  // one entry per line in the upper right corner of the plot
  KglLegendBelow = 1    // all entries in one row below the graph
};

// Drawing styles of a data set; other values draw as lines.
enum KglDataSetStyle {
  KglStyleLine = 0,
  KglStyleLineMarkers = 1,
  KglStyleBars = 32,       // one bar per item at its index
  KglStyleHistogram = 33,  // bars centred at the items' x values, touching
  KglStyleDots = 49,
  KglStyleStrobes = 256    // a vertical line from the zero line to each value
};

// Tool bar modes, also the state a graph reports.
enum KglMode {
  KglModeOff = 0,    // no mouse interaction
  KglModeZoom = 1,   // dragging a rectangle zooms into it
  KglModeFollow = 2  // the time window follows the newest data
};
