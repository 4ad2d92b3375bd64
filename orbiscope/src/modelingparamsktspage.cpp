/*
 * Builds a grid of number fields for three sensors and moves values between those fields and the
 * device's record. The constructor lays out labels and fields through buildSensor, then either
 * locks the page or, in production mode, starts watching for edits. doUpdateFromDevice fills the
 * fields from the SpexManager, and doApply takes the same fields back into the record and stores
 * it. Both directions use the same index rule for the misalignment matrices, so showMatrix and
 * readMatrix must be changed together.
 */
#include "modelingparamsktspage.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "briodevice.h"
#include "measurementpauser.h"
#include "productionmode.h"
#include "spexmanager.h"

namespace {

// Qt's parent ownership deletes the label with the parent, so callers may drop the returned
// pointer.
QLabel* label(const QString& name, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

ModelingParamsKtsPage::ModelingParamsKtsPage(BrioDevice& device, QWidget* parent)
    : KtSettingsOptionsPage(device, parent) {
  setObjectName(QStringLiteral("ModelingParamsKtsPage"));
  // Passing this installs the grid as the page's layout, which buildSensor later fetches with
  // layout(); it must therefore exist before the first buildSensor call.
  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setSpacing(6);
  grid->setContentsMargins(11, 11, 11, 11);
  QPalette p = palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setBrush(g, r, QColor(0, 0, 0, 255));
  // Disabled text stays as black as enabled text, so the numbers remain readable on a page that
  // cannot be edited; only button text turns grey.
  p.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(0, 0, 0, 255));
  p.setBrush(QPalette::Disabled, QPalette::Text, QColor(0, 0, 0, 255));
  p.setBrush(QPalette::Disabled, QPalette::ButtonText, QColor(160, 160, 160));
  setPalette(p);

  grid->addWidget(label(QStringLiteral("accLabel"), tr("Accelerometers"), this), 0, 1, 1, 3);
  grid->addWidget(label(QStringLiteral("gyrLabel"), tr("Rate Gyros"), this), 0, 5, 1, 3);
  grid->addWidget(label(QStringLiteral("accGyrOffsetLabel"), tr("Offset"), this), 1, 0);
  grid->addWidget(label(QStringLiteral("accGyrGainLabel"), tr("Gain"), this), 3, 0);
  QLabel* misalignment = label(QStringLiteral("accGyrMisalignmentLabel"), tr("Misalignment"), this);
  misalignment->setMinimumWidth(70);
  grid->addWidget(misalignment, 5, 0);
  // Column 4 takes up spare width between the accelerometer fields in columns 1 to 3 and the gyro
  // fields in columns 5 to 7.
  grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 4);
  buildSensor(m_acc, "acc", 0, 1, true);
  // The gyros share their rows with the accelerometers, whose call has already drawn the
  // separators under the row labels in column 0; true here would draw them twice.
  buildSensor(m_gyr, "gyr", 0, 5, false);
  grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 8, 1);
  grid->addWidget(label(QStringLiteral("magLabel"), tr("Magnetometers"), this), 9, 1);
  grid->addWidget(label(QStringLiteral("magOffsetLabel"), tr("Offset"), this), 10, 0);
  grid->addWidget(label(QStringLiteral("magGainLabel"), tr("Gain"), this), 12, 0);
  grid->addWidget(label(QStringLiteral("magMisalignmentLabel"), tr("Misalignment"), this), 14, 0);
  buildSensor(m_mag, "mag", 9, 1, true);
  QLabel* avg = label(QStringLiteral("samplesAvgMagLabel"), tr("samplesAvgMag"), this);
  avg->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_samplesAvgMag = new QSpinBox(this);
  m_samplesAvgMag->setObjectName(QStringLiteral("samplesAvgMagSpinBox"));
  // QSpinBox keeps its value within this range, so the cast to uint16_t in doApply loses nothing.
  m_samplesAvgMag->setRange(0, 8);
  grid->addWidget(avg, 16, 5);
  grid->addWidget(m_samplesAvgMag, 16, 6);

  if (!g_productionMode) {
    setReadOnly(true);
    m_readOnlyLocked = true;
  } else {
    connectChangedSignals(this);
  }
}

// Relative to row, offsets go to row + 1, gains to row + 3 and the matrix to row + 5 up to row +
// 7, with separators between. For the magnetometers, row 9 and column 1 put offset Y in row 10,
// column 2, and the last matrix row in row 16. The row labels placed by the constructor depend on
// the same distances.
void ModelingParamsKtsPage::buildSensor(Sensor& sensor, const char* key, int row, int column, bool separators) {
  auto* grid = static_cast<QGridLayout*>(layout());
  const QString k = QLatin1String(key);
  const char* axes[] = {"X", "Y", "Z"};
  const auto field = [this](const QString& name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setFrame(false);
    e->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    e->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return e;
  };
  for (int i = 0; i < 3; ++i) {
    sensor.offset[static_cast<size_t>(i)] = field(k + QLatin1String("Offset") + QLatin1String(axes[i]) + QLatin1String("LineEdit"));
    grid->addWidget(sensor.offset[static_cast<size_t>(i)], row + 1, column + i);
    sensor.gain[static_cast<size_t>(i)] = field(k + QLatin1String("Gain") + QLatin1String(axes[i]) + QLatin1String("LineEdit"));
    grid->addWidget(sensor.gain[static_cast<size_t>(i)], row + 3, column + i);
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Row and column go into the name in that order: r = 0, c = 1 for "acc" gives
      // accMisalignment01LineEdit, stored at index 1.
      QLineEdit* e = field(k + QStringLiteral("Misalignment%1%2LineEdit").arg(r).arg(c));
      sensor.misalignment[static_cast<size_t>(3 * r + c)] = e;
      grid->addWidget(e, row + 5 + r, column + c);
    }
  grid->addWidget(separatorLine(this), row + 2, column, 1, 3);
  grid->addWidget(separatorLine(this), row + 4, column, 1, 3);
  if (separators) {
    grid->addWidget(separatorLine(this), row + 2, 0);
    grid->addWidget(separatorLine(this), row + 4, 0);
  }
  // Offset and gain fields are created alternately, so the default tab order would jump between
  // the two rows. This chains all offsets, then all gains, then the matrix row by row. After the
  // first loop last is never null.
  QWidget* last = nullptr;
  for (QLineEdit* e : sensor.offset) {
    if (last) setTabOrder(last, e);
    last = e;
  }
  for (QLineEdit* e : sensor.gain) {
    setTabOrder(last, e);
    last = e;
  }
  for (QLineEdit* e : sensor.misalignment) {
    setTabOrder(last, e);
    last = e;
  }
}

namespace {

// The matrix is addressed through its stride, since its rows may lie further apart than three
// elements, while the fields are always packed at 3r + c. Six significant digits are shown.
void showMatrix(const std::array<QLineEdit*, 9>& fields, const zorvek::Matrix& m) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      KtSettingsOptionsPage::setWidgetText(fields[static_cast<size_t>(3 * r + c)], m.data[r * m.stride + c], 'g', 6);
}

// Each field is read together with the element it was filled from, found by the same indices as in
// showMatrix.
zorvek::Matrix readMatrix(const std::array<QLineEdit*, 9>& fields, const zorvek::Matrix& current) {
  double v[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      v[3 * r + c] = KtSettingsOptionsPage::widgetText(fields[static_cast<size_t>(3 * r + c)],
                                                        current.data[r * current.stride + c]);
  return zorvek::Matrix(3, 3, v);
}

}  // namespace

void ModelingParamsKtsPage::doUpdateFromDevice() {
  SpexManager* spex = this->spex();
  // Without a record the fields keep what they show.
  if (!spex) return;
  KtSettingsOptionsPage::setVectorText(m_acc.gain, spex->gainAcc());
  KtSettingsOptionsPage::setVectorText(m_acc.offset, spex->offsetAcc());
  showMatrix(m_acc.misalignment, spex->rAcc());
  KtSettingsOptionsPage::setVectorText(m_gyr.gain, spex->gainGyr());
  KtSettingsOptionsPage::setVectorText(m_gyr.offset, spex->offsetGyr());
  showMatrix(m_gyr.misalignment, spex->rGyr());
  KtSettingsOptionsPage::setVectorText(m_mag.gain, spex->gainMag());
  KtSettingsOptionsPage::setVectorText(m_mag.offset, spex->offsetMag());
  showMatrix(m_mag.misalignment, spex->rMag());
  if (g_productionMode && spex->hasSamplesAvgMag()) {
    showSection(QStringLiteral("samplesAvgMag"), true);
    m_samplesAvgMag->setValue(spex->samplesAvgMag());
  } else {
    hideSection(QStringLiteral("samplesAvgMag"));
  }
}

void ModelingParamsKtsPage::doApply() {
  SpexManager* spex = this->spex();
  // A typo would be written as 0 into the calibration record.
  if (!spex || !checkNumberFields(tr("Write Settings"))) return;
  // Lives until the function returns, so it spans both the changes to the record and storeSpex. It
  // is created after the number check, so a refused entry never gets this far.
  BrioDeviceMeasurementPauser pause(device(), true);
  zorvek::Spex* record = spex->spex();
  record->setGainAcc(vectorText(m_acc.gain, spex->gainAcc()));
  record->setOffsetAcc(vectorText(m_acc.offset, spex->offsetAcc()));
  record->setRAcc(readMatrix(m_acc.misalignment, spex->rAcc()));
  record->setGainGyr(vectorText(m_gyr.gain, spex->gainGyr()));
  record->setOffsetGyr(vectorText(m_gyr.offset, spex->offsetGyr()));
  record->setRGyr(readMatrix(m_gyr.misalignment, spex->rGyr()));
  record->setGainMag(vectorText(m_mag.gain, spex->gainMag()));
  record->setOffsetMag(vectorText(m_mag.offset, spex->offsetMag()));
  record->setRMag(readMatrix(m_mag.misalignment, spex->rMag()));
  // When the record lacks this value the spin box is hidden and was never filled from the device,
  // so its content must not be written.
  if (spex->hasSamplesAvgMag()) record->setSamplesAvgMag(static_cast<uint16_t>(m_samplesAvgMag->value()));
  // When storeSpex returns false the page stays marked as changed.
  setHaveChanges(!storeSpex());
}
