/*
 * Builds a dialog whose rows depend on the device's family, its data and one setting, and sends
 * the choices to the device on OK. The constructor creates a check box only for an option that is
 * offered and leaves the other pointers null. accept() uses those null pointers to tell "not
 * offered" from "unticked", so an option without a row is not changed by accident. Cancel makes
 * none of these calls.
 */
#include "processingoptionsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>

#include "briodevice.h"
#include "scenariowidget.h"

namespace {
// The first three are bits of one device flag mask and can be combined. The reprocessing bit
// belongs to a different set and goes through setOptions() instead.
constexpr ZvDeviceOptionFlag kKelmFlag = 0x10;
constexpr ZvDeviceOptionFlag kSmootherFlag = 0x20;
constexpr ZvDeviceOptionFlag kIccFlag = 0x80;
constexpr ZvOption kReprocessOption = 0x8000;
constexpr ZvDataIdentifier kOptionsOrientationGroup = 0x2000;
constexpr ZvResetMethod kHeadingReset = 1;
}  // namespace

ProcessingOptionsDialog::ProcessingOptionsDialog(BrioDevice& device, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_device(device) {
  // The dialog deletes itself, so it has to be created with new. It keeps a reference to the
  // device, which must outlive it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("Select Processing Options"));
  const int titleWidth = QFontMetrics(font()).horizontalAdvance(windowTitle());
  const bool orientation = device.hasDataEnabled(kOptionsOrientationGroup);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(orientation ? tr("Orientation data present in the file.")
                                         : tr("No orientation data present in the file."), this),
                  0, 0, 1, 2);
  grid->addWidget(new QLabel(tr("Please select Orbiscope Filter Processing options."), this), 1, 0, 1, 2);
  grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

  m_scenarioWidget = new ScenarioWidget(device, this);
  m_scenarioWidget->showButtons(false);
  m_scenarioWidget->showDeviceScenarios(false);
  m_scenarioWidget->showManageButton(false);
  m_scenarioWidget->showTopLabels(false);
  grid->addWidget(new QLabel(tr("Filter profile: "), this), 3, 0);
  grid->addWidget(m_scenarioWidget, 3, 1);

  const ZvDeviceId& id = device.deviceId();
  const ZvDeviceOptionFlag flags = device.deviceOptionFlags();
  // Rows 0 to 3 are taken above. addRow captures the counter by reference and advances it, so
  // options that are not offered leave no gap.
  int row = 4;
  auto addRow = [&](const QString& label, const QString& text, const char* name, const QString& help,
                    bool checked) {
    auto* box = new QCheckBox(text, this);
    box->setObjectName(QLatin1String(name));
    box->setWhatsThis(help);
    box->setToolTip(help);
    box->setChecked(checked);
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(box, row, 1);
    ++row;
    return box;
  };
  if (ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id)) {
    // An id that is both KtaQ and GNSS gets the smoother row alone. One that is neither gets Kelm
    // and ICC, plus the smoother if it is KtanR. Current flags of 0x90 (0x10 + 0x80) would tick
    // Kelm and ICC but not the smoother.
    const bool q = ZvDeviceId_isKtaQ(&id) != 0, gnss = ZvDeviceId_isGnss(&id) != 0;
    if (!q && !gnss)
      m_kelmCheckBox = addRow(tr("Kelm (KELM): "), tr("Enable KELM"), "kelmCheckBox",
                              tr("This is the Kelm setting used while loading the file"), flags & kKelmFlag);
    if (!q)
      m_iccCheckBox = addRow(tr("In-Run Compass Calibration (ICC): "), tr("Enable ICC"), "iccCheckBox",
                             tr("This is the In-Run Compass Calibration setting used while loading the file"),
                             flags & kIccFlag);
    if (ZvDeviceId_isKtanR(&id) || (q && gnss))
      m_osCheckBox = addRow(tr("Orientation Smoother: "), tr("Enable Orientation Smoother"), "osCheckBox",
                            tr("This is the Orientation Smoother setting used while loading the file"),
                            flags & kSmootherFlag);
  }
  QSettings settings;
  // Offered only if the setting is on, which it is not by default, and orientation data is
  // present. The box starts unticked whatever the device's options are, so OK without touching it
  // clears the option.
  if (settings.value(QStringLiteral("advanced/allowreprocessing"), false).toBool() && orientation)
    m_reprocessCheckBox = addRow(tr("Enable Filter Reprocessing (If possible): "), tr("Enable Reprocessing"),
                                 "reprocessCheckBox",
                                 tr("This is the filter reprocessing setting used while loading the file"), false);
  grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), row++, 0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &ProcessingOptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ProcessingOptionsDialog::reject);
  grid->addWidget(buttons, row, 0, 1, 2);

  QSize size = sizeHint();
  // The layout's size hint ignores the window title. The extra width leaves room for it beside the
  // frame's buttons: a hint of 300 with a title of 200 gives 325.
  size.setWidth(qMax(size.width(), titleWidth + 125));
  setFixedSize(size);
}

void ProcessingOptionsDialog::accept() {
  m_scenarioWidget->apply();
  // Each offered box puts its bit in exactly one mask. With Kelm ticked, ICC unticked and no
  // smoother row, set is 0x10, clear is 0x80, and 0x20 is in neither.
  ZvDeviceOptionFlag set = 0, clear = 0;
  const std::pair<QCheckBox*, ZvDeviceOptionFlag> boxes[] = {
      {m_kelmCheckBox, kKelmFlag}, {m_iccCheckBox, kIccFlag}, {m_osCheckBox, kSmootherFlag}};
  for (const auto& b : boxes) {
    if (!b.first) continue;
    (b.first->isChecked() ? set : clear) |= b.second;
  }
  m_device.setDeviceOptionFlags(set, clear);
  // The heading reset follows the flag change and is requested whenever Kelm is ticked on OK, even
  // if it was already on when the dialog opened.
  if (m_kelmCheckBox && m_kelmCheckBox->isChecked()) m_device.resetOrientation(kHeadingReset);
  if (m_reprocessCheckBox) {
    if (m_reprocessCheckBox->isChecked())
      m_device.setOptions(kReprocessOption, 0);
    else
      m_device.setOptions(0, kReprocessOption);
  }
  // Comes last because closing the dialog also triggers its deletion.
  QDialog::accept();
}

void ProcessingOptionsDialog::reject() { QDialog::reject(); }
