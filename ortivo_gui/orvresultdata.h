// One device's mapping result gathered for the plots: norms, samples, the selection,
// residual histograms with their bins and the compensation.
#pragma once

#include <QString>
#include <QVector>
#include <istream>

#include "ortivo.h"
#include "zorvek_vector.h"

class OrvResultData {
 public:
  OrvResultData();

  // Fills every member from the library; false, with nothing changed, when the device
  // has no valid result.
  bool read(const ZvOrv& session, const ZvDeviceId& deviceId);
  static bool read(const ZvVector& source, QVector<double>& target);
  // False and target unchanged unless source has 3 columns.
  static bool read(const ZvMatrix& source, QVector<zorvek::Vector3>& target);
  // Append whitespace-separated numbers until one cannot be read; true when target is
  // then not empty.
  static bool read(std::istream& stream, QVector<double>& target);
  static bool read(std::istream& stream, QVector<zorvek::Vector3>& target);
  static bool read(const QString& fileName, QVector<double>& target);
  static bool read(const QString& fileName, QVector<zorvek::Vector3>& target);
  // The series of a 3-D result from the text files under "orvPlots/" in the working folder.
  void readFromFiles();

  QVector<double> m_normMagFieldMeas;
  QVector<double> m_normGeoSelMagFieldMeas;
  QVector<double> m_normMagFieldOrv;
  QVector<double> m_sampleIndex;
  QVector<double> m_geoSelOrv;
  QVector<zorvek::Vector3> m_geoSelMagFieldOrvModel;
  QVector<zorvek::Vector3> m_geoSelMagFieldOrv;
  QVector<double> m_histResidualMagnetic;
  QVector<double> m_histResidualBins;
  QVector<double> m_histResidualZ;
  QVector<double> m_histResidualBinsZ;
  QVector<double> m_histResidualsModelBins;
  QVector<double> m_histResidualsModel;
  QVector<zorvek::Vector3> m_magFieldOrv;
  QVector<zorvek::Vector3> m_magFieldMeas;
  QVector<zorvek::Vector3> m_invSoftIronCompensation;
  QVector<double> m_hardIronCompensation;
  QVector<double> m_negHardIronCompensation;
};
