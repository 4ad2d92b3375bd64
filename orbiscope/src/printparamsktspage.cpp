/*
 * Shows fields of a device's record as rows of name and value. doUpdateFromDevice() empties the
 * table, asks the SpexManager which fields are there, formats each one as text and appends it
 * through addTableItem(). The table is rebuilt from scratch each time, so it keeps no link between
 * a row and its field. Nothing is read back from the table: doApply() only clears the mark for
 * pending changes.
 */
#include "printparamsktspage.h"

#include <QGridLayout>
#include <QTableWidget>

#include "spexmanager.h"

namespace {

// Gives at most six significant digits and switches to exponent form for very large or small
// numbers: 0.25 stays "0.25", 1234567 becomes "1.23457e+06". The text is for display and can't
// restore the exact value.
QString printNumber(double v) { return QString::number(v, 'g', 6); }

// Joins the first v.size elements, so 0.1 and 0.25 give "0.1, 0.25". A vector of size 0 gives an
// empty text, and its row still appears.
QString printVector(const zorvek::Vector& v) {
  QStringList parts;
  for (size_t i = 0; i < v.size; ++i) parts << printNumber(v.data[i]);
  return parts.join(QStringLiteral(", "));
}

}  // namespace

// Leaves the table without rows or columns; both come with doUpdateFromDevice().
PrintParamsKtsPage::PrintParamsKtsPage(BrioDevice& device, QWidget* parent) : KtSettingsOptionsPage(device, parent) {
  QGridLayout* grid = setUpRecordForm(QStringLiteral("PrintParamsKtsPage"));
  resize(405, 222);
  m_table = new QTableWidget(this);
  m_table->setObjectName(QStringLiteral("theTableWidget"));
  grid->addWidget(m_table, 0, 0);
}

// Appends one row. It relies on the two columns that doUpdateFromDevice() sets up beforehand. The
// table takes ownership of both items.
void PrintParamsKtsPage::addTableItem(const QString& name, const QString& value) {
  const int row = m_table->rowCount();
  // The row has to exist before setItem(), which does not enlarge the table.
  m_table->setRowCount(row + 1);
  auto* nameItem = new QTableWidgetItem(name);
  // Only the name is locked. The value item keeps its default flags and can be edited in the
  // table.
  nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
  auto* valueItem = new QTableWidgetItem(value);
  valueItem->setToolTip(name);
  m_table->setItem(row, 0, nameItem);
  m_table->setItem(row, 1, valueItem);
  // Filling the table is not an edit by the user, so the page is left marked as unchanged.
  setHaveChanges(false);
}

void PrintParamsKtsPage::doUpdateFromDevice() {
  // clear() drops the items and headers but keeps the table's size. The row count is therefore set
  // to 0, so that new rows start at the top, and the headers are set again.
  m_table->clear();
  m_table->setRowCount(0);
  m_table->setColumnCount(2);
  m_table->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
  SpexManager* spex = this->spex();
  // Without a SpexManager the page shows just the headers; rows of an earlier update are already
  // gone.
  if (!spex) return;
  // tr() gets a variable here, which the translation tools can't collect, so each literal below is
  // marked with QT_TR_NOOP.
  const auto add = [this](const char* name, const QString& value) { addTableItem(tr(name), value); };
  // Each field is tested before it is read, and an absent one gets no row. Row numbers thus differ
  // between devices; find a field by its name.
  if (spex->hasAccRange()) add(QT_TR_NOOP("clipAcc"), printNumber(spex->accRange()));
  if (spex->hasGyrRange()) add(QT_TR_NOOP("clipGyr"), printNumber(spex->gyrRange()));
  if (spex->hasSdVAcc()) add(QT_TR_NOOP("sd_v_acc"), printNumber(spex->sdVAcc()));
  if (spex->hasSdVGyr()) add(QT_TR_NOOP("sd_v_gyr"), printNumber(spex->sdVGyr()));
  if (spex->hasSdVMag()) add(QT_TR_NOOP("sd_v_mag"), printNumber(spex->sdVMag()));
  if (spex->hasDeltaAccBias()) add(QT_TR_NOOP("deltaAccBias"), printNumber(spex->deltaAccBias()));
  if (spex->hasDeltaGyrBias()) add(QT_TR_NOOP("deltaGyrBias"), printNumber(spex->deltaGyrBias()));
  if (spex->hasSdInitAccBias()) add(QT_TR_NOOP("sd_init_acc_bias"), printNumber(spex->sdInitAccBias()));
  if (spex->hasSdInitGyrBias()) add(QT_TR_NOOP("sd_init_gyr_bias"), printNumber(spex->sdInitGyrBias()));
  if (spex->hasFDynamicGyro()) add(QT_TR_NOOP("f_dynamic_gyro"), printNumber(spex->fDynamicGyro()));
  if (spex->hasNdAcc()) add(QT_TR_NOOP("ndAcc"), printVector(spex->ndAcc()));
  if (spex->hasNdGyr()) add(QT_TR_NOOP("ndGyr"), printVector(spex->ndGyr()));
  if (spex->hasSdMag()) add(QT_TR_NOOP("sdMag"), printVector(spex->sdMag()));
  if (spex->hasSdBarometer()) add(QT_TR_NOOP("sdBaro"), printNumber(spex->sdBarometer()));
  if (spex->hasSdPosGps()) add(QT_TR_NOOP("sdPosGps"), printVector(spex->sdPosGps()));
  if (spex->hasSdVelGps()) add(QT_TR_NOOP("sdVelGps"), printVector(spex->sdVelGps()));
  if (spex->hasSdBiasTauAcc()) add(QT_TR_NOOP("biasTauAcc"), printVector(spex->sdBiasTauAcc()));
  if (spex->hasBiasCoeffAcc()) add(QT_TR_NOOP("biasCoeffAcc"), printVector(spex->biasCoeffAcc()));
  if (spex->hasSdBiasTauGyr()) add(QT_TR_NOOP("biasTauGyr"), printVector(spex->sdBiasTauGyr()));
  if (spex->hasBiasCoeffGyr()) add(QT_TR_NOOP("biasCoeffGyr"), printVector(spex->biasCoeffGyr()));
  // The dynamic-boost rows test the value: 0 (or a record without it) leaves them out.
  const struct {
    const char* name;
    double value;
  } boosts[] = {{QT_TR_NOOP("dynBoostGyr"), spex->dynBoostGyr()},
                {QT_TR_NOOP("dynBoostAcc"), spex->dynBoostAcc()},
                {QT_TR_NOOP("dynBoostGainGyr"), spex->dynBoostGainGyr()},
                {QT_TR_NOOP("dynBoostGainAcc"), spex->dynBoostGainAcc()}};
  for (const auto& b : boosts)
    if (b.value != 0.0) add(b.name, printNumber(b.value));
  if (spex->hasStMinAcc()) add(QT_TR_NOOP("stMinAcc"), QString::number(spex->stMinAcc()));
  if (spex->hasStMaxAcc()) add(QT_TR_NOOP("stMaxAcc"), QString::number(spex->stMaxAcc()));
  if (spex->hasStMinGyr()) add(QT_TR_NOOP("stMinGyr"), QString::number(spex->stMinGyr()));
  if (spex->hasStMaxGyr()) add(QT_TR_NOOP("stMaxGyr"), QString::number(spex->stMaxGyr()));
  if (spex->hasStMinMag()) add(QT_TR_NOOP("stMinMag"), QString::number(spex->stMinMag()));
  if (spex->hasStMaxMag()) add(QT_TR_NOOP("stMaxMag"), QString::number(spex->stMaxMag()));
  if (spex->hasRawAccClip()) add(QT_TR_NOOP("rawClipAcc"), QString::number(spex->rawAccClip()));
  if (spex->hasRawGyrClip()) add(QT_TR_NOOP("rawClipGyr"), QString::number(spex->rawGyrClip()));
  if (spex->hasRawMagClip()) add(QT_TR_NOOP("rawClipMag"), QString::number(spex->rawMagClip()));
}

// An edited value is not sent anywhere; it stays in the table until the next update replaces it.
void PrintParamsKtsPage::doApply() { setHaveChanges(false); }
