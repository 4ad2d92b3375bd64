/*
 * Edits a 3 x 3 matrix of the device record through nine line edits. The constructor builds the
 * grid, an update fills it from the record and clears the change mark, and applying checks the
 * text, writes the matrix into the record and stores it.
 */
#include "spatialmodelktspage.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "briodevice.h"
#include "measurementpauser.h"
#include "spexmanager.h"

SpatialModelKtsPage::SpatialModelKtsPage(BrioDevice& device, QWidget* parent) : KtSettingsOptionsPage(device, parent) {
  QGridLayout* grid = setUpRecordForm(QStringLiteral("SpatialModelKtsPage"));
  resize(556, 157);
  auto* label = new QLabel(tr("G-Sensitivity"), this);
  label->setObjectName(QStringLiteral("misalignmentLabel"));
  label->setMinimumWidth(70);
  grid->addWidget(label, 0, 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      QLineEdit* e = recordField(QStringLiteral("gSensGyr%1%2LineEdit").arg(r).arg(c));
      e->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      grid->addWidget(e, r, c + 1);
      m_gSens[static_cast<size_t>(3 * r + c)] = e;
    }
  grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 2);
  grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 4);
  // Edits mark the page, so that the dialog's Apply reaches it.
  connectChangedSignals(this);
}

void SpatialModelKtsPage::doUpdateFromDevice() {
  if (SpexManager* spex = this->spex()) {
    // Rows are stride elements apart, which need not be 3: with a stride of 4, element (1, 2) is
    // data[6] but still field 5.
    const zorvek::Matrix m = spex->gyrOffsetAccDependency();
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r)
        setWidgetText(m_gSens[static_cast<size_t>(3 * r + c)], m.data[r * m.stride + c], 'e', 4);
  }
  // Cleared last, so that filling the fields does not leave the page marked as changed.
  setHaveChanges(false);
}

void SpatialModelKtsPage::doApply() {
  // A typo would zero a calibration coefficient.
  if (!checkNumberFields(tr("Write Settings"))) return;
  // Lives until the function returns, so it spans both the matrix write and storeSpex().
  BrioDeviceMeasurementPauser pause(device(), true);
  if (SpexManager* spex = this->spex()) {
    zorvek::Spex* record = spex->spex();
    // The present values are passed to widgetText() as the second argument, element by element.
    const zorvek::Matrix current = record->gyrOffsetAccDependency();
    double v[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        v[3 * r + c] = widgetText(m_gSens[static_cast<size_t>(3 * r + c)], current.data[r * current.stride + c]);
    record->setGyrOffsetAccDependency(zorvek::Matrix(3, 3, v));
  }
  // Without a record nothing is sent: the base reports it.
  setHaveChanges(!storeSpex());
}
