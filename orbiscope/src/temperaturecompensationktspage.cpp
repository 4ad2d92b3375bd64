/*
 * Shows a device's temperature coefficients in a grid of line edits and writes edited values back.
 * The constructor builds the grid, doUpdateFromDevice fills it through the SpexManager, and
 * doApply checks the fields, copies them into the record and stores it. Coefficients that a record
 * may lack are guarded by the same has-tests in both directions, and the barometer field by the
 * device type, so a new optional field needs its guard in both methods. The change mark is cleared
 * after a fill and after a successful store.
 */
#include "temperaturecompensationktspage.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "briodevice.h"
#include "measurementpauser.h"
#include "spexmanager.h"
#include "zvtypes/zvdeviceid.h"

TemperatureCompensationKtsPage::TemperatureCompensationKtsPage(BrioDevice& device, QWidget* parent)
    : KtSettingsOptionsPage(device, parent) {
  // This has to come first: field() later casts layout() to a grid, and the labels are added to
  // the grid returned here.
  QGridLayout* grid = setUpRecordForm(QStringLiteral("TemperatureCompensationKtsPage"));
  resize(1383, 240);
  const auto addLabel = [this, grid](const char* name, const QString& text, int row, int column, int span) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QLatin1String(name));
    grid->addWidget(l, row, column, 1, span);
    return l;
  };
  // Each heading spans three columns, over the X, Y and Z fields that vectorRow places from column
  // 1, 5 or 9. Columns 4 and 8 stay free as gaps.
  addLabel("accLabel", tr("Accelerometers"), 0, 1, 3);
  addLabel("gyrLabel", tr("Rate Gyros"), 0, 5, 3);
  addLabel("magLabel", tr("Magnetometers"), 0, 9, 3);
  addLabel("linearOffsetLabel", tr("Linear Offset"), 1, 0, 1);
  addLabel("linearGainLabel", tr("Linear Gain"), 4, 0, 1)->setMinimumWidth(70);
  addLabel("quadOffsetLabel", tr("Quad Offset"), 5, 0, 1);
  addLabel("quadGainLabel", tr("Quad Gain"), 6, 0, 1);
  addLabel("linearNoiseLabel", tr("Linear Noise"), 7, 0, 1);
  addLabel("baroTempDepLabel", tr("Baro temp\ndependancy"), 8, 0, 1);

  m_linOffsetAcc = vectorRow("linearOffsetAcc", 1, 1);
  m_linOffsetGyr = vectorRow("linearOffsetGyr", 1, 5);
  m_linOffsetMag = vectorRow("linearOffsetMag", 1, 9);
  m_linGainAcc = vectorRow("linearGainAcc", 4, 1);
  m_linGainGyr = vectorRow("linearGainGyr", 4, 5);
  m_linGainMag = vectorRow("linearGainMag", 4, 9);
  m_quadOffsetAcc = vectorRow("quadOffsetAcc", 5, 1);
  m_quadOffsetGyr = vectorRow("quadOffsetGyr", 5, 5);
  m_quadGainAcc = vectorRow("quadGainAcc", 6, 1);
  m_quadGainGyr = vectorRow("quadGainGyr", 6, 5);
  // One noise value serves the whole gyroscope, so this is a single field in the first gyro column
  // and not a row of three.
  m_linNoiseGyr = field(QStringLiteral("linearNoiseGyrLineEdit"), 7, 5);
  m_baroTempDep = field(QStringLiteral("baroTempDepLineEdit"), 8, 1);
  // These spacers take up spare width in the gaps and at the right edge; the one in row 9 below
  // takes up spare height, which keeps the rows together at the top.
  for (int column : {4, 8, 12, 13})
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, column);
  grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 9, 1);
  // Edits mark the page, so that the dialog's Apply reaches it.
  connectChangedSignals(this);
}

// The static cast is unchecked, so the page's layout must be the grid from the constructor;
// another kind of layout would be undefined behaviour.
QLineEdit* TemperatureCompensationKtsPage::field(const QString& name, int row, int column) {
  QLineEdit* e = recordField(name);
  static_cast<QGridLayout*>(layout())->addWidget(e, row, column);
  return e;
}

// Builds the object names from key, axis and a fixed ending: "linearOffsetAcc" at column 1 gives
// linearOffsetAccXLineEdit in column 1, the Y field in column 2 and the Z field in column 3.
TemperatureCompensationKtsPage::Row TemperatureCompensationKtsPage::vectorRow(const char* key, int row, int column) {
  Row r;
  const char* axes[] = {"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i)
    r[static_cast<size_t>(i)] =
        field(QLatin1String(key) + QLatin1String(axes[i]) + QLatin1String("LineEdit"), row, column + i);
  return r;
}

bool TemperatureCompensationKtsPage::hasBarometerModel() const {
  const ZvDeviceId& id = device().deviceId();
  return ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id);
}

// Without a record the fields keep their old text, yet the change mark is still cleared.
void TemperatureCompensationKtsPage::doUpdateFromDevice() {
  if (SpexManager* spex = this->spex()) {
    setVectorText(m_linOffsetAcc, spex->tempLinOffsetAcc());
    setVectorText(m_linOffsetGyr, spex->tempLinOffsetGyr());
    setVectorText(m_linOffsetMag, spex->tempLinOffsetMag());
    setVectorText(m_linGainAcc, spex->tempLinGainAcc());
    setVectorText(m_linGainGyr, spex->tempLinGainGyr());
    setVectorText(m_linGainMag, spex->tempLinGainMag());
    // The test comes before the getter, so an absent coefficient is not read, and showSection gets
    // the answer either way so that the section follows the present record.
    const bool quadOffset = spex->hasTempQuadOffsetAcc();
    if (quadOffset) setVectorText(m_quadOffsetAcc, spex->tempQuadOffsetAcc());
    showSection(QStringLiteral("quadOffsetAcc"), quadOffset);
    setVectorText(m_quadOffsetGyr, spex->tempQuadOffsetGyr());
    const bool quadGain = spex->hasTempQuadGainAcc();
    if (quadGain) setVectorText(m_quadGainAcc, spex->tempQuadGainAcc());
    showSection(QStringLiteral("quadGainAcc"), quadGain);
    setVectorText(m_quadGainGyr, spex->tempQuadGainGyr());
    const bool noise = spex->hasTempLinNoiseGyr();
    if (noise) setWidgetText(m_linNoiseGyr, spex->tempLinNoiseGyr(), 'g', 6);
    showSection(QStringLiteral("linearNoise"), noise);
    const bool baro = hasBarometerModel();
    if (baro) setWidgetText(m_baroTempDep, spex->tempModelBaro(), 'g', 6);
    showSection(QStringLiteral("baroTempDep"), baro);
  }
  // Must follow the fills, so that a mark set by the changing fields does not outlast the update.
  setHaveChanges(false);
}

// A failed check returns before the record is touched and leaves the change mark as it was. The
// mark also stays when storeSpex answers false, so the edits can be applied again.
void TemperatureCompensationKtsPage::doApply() {
  // A typo would zero a calibration coefficient.
  if (!checkNumberFields(tr("Write Settings"))) return;
  // A local object that lives until the method returns, so its lifetime covers the store at the
  // end as well as the copying.
  BrioDeviceMeasurementPauser pause(device(), true);
  if (SpexManager* spex = this->spex()) {
    zorvek::Spex* record = spex->spex();
    record->setTempLinOffsetAcc(vectorText(m_linOffsetAcc, record->tempLinOffsetAcc()));
    record->setTempLinOffsetGyr(vectorText(m_linOffsetGyr, record->tempLinOffsetGyr()));
    record->setTempLinOffsetMag(vectorText(m_linOffsetMag, record->tempLinOffsetMag()));
    record->setTempLinGainAcc(vectorText(m_linGainAcc, record->tempLinGainAcc()));
    record->setTempLinGainGyr(vectorText(m_linGainGyr, record->tempLinGainGyr()));
    record->setTempLinGainMag(vectorText(m_linGainMag, record->tempLinGainMag()));
    // Fields of an absent coefficient were not filled from this record, so writing them could put
    // leftover text into it.
    if (record->hasTempQuadOffsetAcc())
      record->setTempQuadOffsetAcc(vectorText(m_quadOffsetAcc, record->tempQuadOffsetAcc()));
    record->setTempQuadOffsetGyr(vectorText(m_quadOffsetGyr, record->tempQuadOffsetGyr()));
    if (record->hasTempQuadGainAcc()) record->setTempQuadGainAcc(vectorText(m_quadGainAcc, record->tempQuadGainAcc()));
    record->setTempQuadGainGyr(vectorText(m_quadGainGyr, record->tempQuadGainGyr()));
    if (record->hasTempLinNoiseGyr())
      record->setTempLinNoiseGyr(widgetText(m_linNoiseGyr, record->tempLinNoiseGyr()));
    if (hasBarometerModel()) record->setTempModelBaro(widgetText(m_baroTempDep, record->tempModelBaro()));
  }
  // Without a record nothing is sent: the base reports it.
  setHaveChanges(!storeSpex());
}
