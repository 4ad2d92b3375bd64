/*
 * Carries program-wide settings between QSettings and the widgets of an options page. The
 * constructor builds the widgets, loads settings, fills the combo boxes and only then connects the
 * change signals. After that refreshUi() reads settings into the widgets, and an edit reaches
 * QSettings only through apply(). A stored flag that this page reads but does not write decides
 * whether the iMAR controls are shown and saved, and the box for logging docked devices depends on
 * the one for showing them.
 */
#include "miscellaneousoptionspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include "serialports.h"
#include "settingskeys.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace {

using namespace SettingsKeys;

// Selects the entry with the number as data; none when no entry has it.
void selectNumber(QComboBox* box, const QVariant& stored) {
  bool ok = false;
  const int n = stored.toInt(&ok);
  box->setCurrentIndex(ok ? box->findData(n) : -1);
}

}  // namespace

// Creates the widgets and their layout but no combo box entries; the page's constructor adds
// those. Each widget has the page or the group box as parent, and the members are plain pointers
// to them.
void Ui_MiscellaneousOptionsPage::setupUi(QWidget* page) {
  page->setWindowTitle(MiscellaneousOptionsPage::tr("Miscellaneous Options"));
  auto* layout = new QVBoxLayout(page);
  auto* frame = new QGroupBox(MiscellaneousOptionsPage::tr("Output frame (coordinate system)"), page);
  auto* frameLayout = new QHBoxLayout(frame);
  // The three buttons share the group box as parent, which makes Qt treat them as mutually
  // exclusive. Their labels are not translated.
  enuRadioButton = new QRadioButton(QStringLiteral("ENU"), frame);
  nwuRadioButton = new QRadioButton(QStringLiteral("NWU"), frame);
  nedRadioButton = new QRadioButton(QStringLiteral("NED"), frame);
  frameLayout->addWidget(enuRadioButton);
  frameLayout->addWidget(nwuRadioButton);
  frameLayout->addWidget(nedRadioButton);
  layout->addWidget(frame);
  filterResetCheckBox = new QCheckBox(MiscellaneousOptionsPage::tr("Perform Filter Reset at Start of File"), page);
  // The user cannot change this box, but refreshUi() still loads its value and apply() writes it
  // back.
  filterResetCheckBox->setEnabled(false);
  layout->addWidget(filterResetCheckBox);
  floatingDeviceListCheckBox = new QCheckBox(MiscellaneousOptionsPage::tr("Don't force docking of device list"), page);
  layout->addWidget(floatingDeviceListCheckBox);
  showDockedCheckBox =
      new QCheckBox(MiscellaneousOptionsPage::tr("Show Docked KTc's in Device List (Rescan Required)"), page);
  layout->addWidget(showDockedCheckBox);
  auto* indented = new QHBoxLayout;
  indented->addSpacing(20);
  logDockedCheckBox = new QCheckBox(MiscellaneousOptionsPage::tr("Log and Visualize Data for Docked KTc's"), page);
  indented->addWidget(logDockedCheckBox);
  layout->addLayout(indented);
  rs485CheckBox = new QCheckBox(MiscellaneousOptionsPage::tr("Enable RS485 Compatibility"), page);
  layout->addWidget(rs485CheckBox);
  brioDataViewCheckBox = new QCheckBox(MiscellaneousOptionsPage::tr("Enable BRIO Data View"), page);
  layout->addWidget(brioDataViewCheckBox);
  imarUsageCheckBox = new QCheckBox(MiscellaneousOptionsPage::tr("Use iMAR"), page);
  layout->addWidget(imarUsageCheckBox);
  auto* grid = new QGridLayout;
  imarTypeLabel = new QLabel(MiscellaneousOptionsPage::tr("iMAR Type"), page);
  imarTypeComboBox = new QComboBox(page);
  imarPortLabel = new QLabel(MiscellaneousOptionsPage::tr("iMAR COM port"), page);
  imarPortComboBox = new QComboBox(page);
  imarBaudRateLabel = new QLabel(MiscellaneousOptionsPage::tr("iMAR BaudRate"), page);
  imarBaudRateComboBox = new QComboBox(page);
  grid->addWidget(imarTypeLabel, 0, 0);
  grid->addWidget(imarTypeComboBox, 0, 1);
  grid->addWidget(imarPortLabel, 1, 0);
  grid->addWidget(imarPortComboBox, 1, 1);
  grid->addWidget(imarBaudRateLabel, 2, 0);
  grid->addWidget(imarBaudRateComboBox, 2, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
}

MiscellaneousOptionsPage::MiscellaneousOptionsPage(QWidget* parent)
    : AbstractOptionsPage(parent), m_ui(new Ui_MiscellaneousOptionsPage) {
  m_ui->setupUi(this);
  refreshUi();
  m_ui->imarBaudRateComboBox->clear();
  // The text is for display; the ZV_BAUD constant beside it is the entry's data, and that number
  // is what gets saved and looked up.
  const std::pair<const char*, int> rates[] = {{"230400", ZV_BAUD_230400}, {"115200", ZV_BAUD_115200},
                                               {"57600", ZV_BAUD_57600},   {"38400", ZV_BAUD_38400},
                                               {"19200", ZV_BAUD_19200},   {"9600", ZV_BAUD_9600}};
  for (const auto& r : rates) m_ui->imarBaudRateComboBox->addItem(QLatin1String(r.first), r.second);
  m_ui->imarPortComboBox->clear();
  refreshPortCombo();
  m_ui->imarTypeComboBox->clear();
  // The numbers 0 and 1 are what the settings hold, so they must keep their meaning even if the
  // texts or the order of the entries change.
  m_ui->imarTypeComboBox->addItem(QStringLiteral("iMAR-FSAS"), 0);
  m_ui->imarTypeComboBox->addItem(QStringLiteral("iMAR-iFOG"), 1);
  // Connected after the first load and the filling of the boxes, so building the page reports no
  // change. A later refreshUi() that alters one of these widgets does reach itemChanged.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           m_ui->enuRadioButton, m_ui->nwuRadioButton, m_ui->nedRadioButton, m_ui->rs485CheckBox,
           m_ui->filterResetCheckBox, m_ui->showDockedCheckBox, m_ui->logDockedCheckBox,
           m_ui->floatingDeviceListCheckBox, m_ui->imarUsageCheckBox, m_ui->brioDataViewCheckBox})
    connect(b, &QAbstractButton::toggled, this, &AbstractOptionsPage::itemChanged);
  for (QComboBox* box : {m_ui->imarTypeComboBox, m_ui->imarPortComboBox, m_ui->imarBaudRateComboBox})
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &AbstractOptionsPage::itemChanged);
  connect(m_ui->showDockedCheckBox, &QCheckBox::toggled, this, &MiscellaneousOptionsPage::updateShowLogOptions);
  m_ui->floatingDeviceListCheckBox->hide();
}

// Frees only the structure of pointers; the widgets belong to the page through their Qt parents
// and are deleted with it.
MiscellaneousOptionsPage::~MiscellaneousOptionsPage() { delete m_ui; }

// name() and category() are the same in every language; trName() and trCategory() give the
// translated texts.
QString MiscellaneousOptionsPage::name() const { return QStringLiteral("Miscellaneous"); }
QString MiscellaneousOptionsPage::trName() const { return tr("Miscellaneous"); }
QString MiscellaneousOptionsPage::category() const { return QStringLiteral("Orbiscope"); }
QString MiscellaneousOptionsPage::trCategory() const { return tr("Orbiscope"); }

void MiscellaneousOptionsPage::refreshUi() {
  const QSettings settings;
  // The comparison is exact and ENU takes everything else: "NWU" selects NWU, but "nwu" or an
  // unknown word selects ENU.
  const QString frame = settings.value(QLatin1String(kGlobalOutputFrame), QLatin1String(kGlobalOutputFrameDefault)).toString();
  if (frame == QLatin1String("NWU")) m_ui->nwuRadioButton->setChecked(true);
  else if (frame == QLatin1String("NED")) m_ui->nedRadioButton->setChecked(true);
  else m_ui->enuRadioButton->setChecked(true);
  m_ui->rs485CheckBox->setChecked(storedBool(settings, kRs485Compatibility, true));
  m_ui->filterResetCheckBox->setChecked(storedBool(settings, kFilterResetAtStartOfFile, true));
  m_ui->showDockedCheckBox->setChecked(storedBool(settings, kShowDockedKTcs, defShowDockedKTcs));
  m_ui->logDockedCheckBox->setChecked(storedBool(settings, kLogDockedKTcs, defLogDockedKtcs));
  m_ui->brioDataViewCheckBox->setChecked(storedBool(settings, kBrioDataViewEnabled, defEnableBrioDataView));
  // When the flag is off the iMAR controls are hidden and their values are not loaded; apply()
  // tests the same flag before it saves them.
  const bool imar = storedBool(settings, kAllowImar, false);
  for (QWidget* w : std::initializer_list<QWidget*>{m_ui->imarUsageCheckBox, m_ui->imarTypeLabel, m_ui->imarPortLabel,
                                                    m_ui->imarBaudRateLabel, m_ui->imarTypeComboBox,
                                                    m_ui->imarPortComboBox, m_ui->imarBaudRateComboBox})
    w->setVisible(imar);
  if (imar) {
    // Searches the entry data, which is the raw port name, not the displayed text. A stored port
    // that is not in the list falls back to the first entry, whereas an unknown baud rate or type
    // below leaves its box without a selection.
    const int port = m_ui->imarPortComboBox->findData(settings.value(QLatin1String(kImarPort)).toString(),
                                                      Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_ui->imarPortComboBox->setCurrentIndex(port >= 0 ? port : 0);
    selectNumber(m_ui->imarBaudRateComboBox, settings.value(QLatin1String(kImarBaudRate), 0));
    selectNumber(m_ui->imarTypeComboBox, settings.value(QLatin1String(kImarType), 0));
    m_ui->imarUsageCheckBox->setChecked(storedBool(settings, kImarUsage, false));
  }
  // Needed as a direct call because toggled fires only when the state changes, and in the
  // constructor's first load it is not yet connected. With showing stored as false and logging as
  // true, the logging box ends up unchecked and disabled, and the next apply() stores false for
  // it.
  updateShowLogOptions();
}

void MiscellaneousOptionsPage::apply() {
  QSettings settings;
  if (m_ui->nwuRadioButton->isChecked()) settings.setValue(QLatin1String(kGlobalOutputFrame), QStringLiteral("NWU"));
  else if (m_ui->nedRadioButton->isChecked()) settings.setValue(QLatin1String(kGlobalOutputFrame), QStringLiteral("NED"));
  else if (m_ui->enuRadioButton->isChecked()) settings.setValue(QLatin1String(kGlobalOutputFrame), QStringLiteral("ENU"));
  settings.setValue(QLatin1String(kRs485Compatibility), m_ui->rs485CheckBox->isChecked());
  settings.setValue(QLatin1String(kFilterResetAtStartOfFile), m_ui->filterResetCheckBox->isChecked());
  settings.setValue(QLatin1String(kShowDockedKTcs), m_ui->showDockedCheckBox->isChecked());
  settings.setValue(QLatin1String(kLogDockedKTcs), m_ui->logDockedCheckBox->isChecked());
  settings.setValue(QLatin1String(kAllowFloatingDeviceList), m_ui->floatingDeviceListCheckBox->isChecked());
  settings.setValue(QLatin1String(kBrioDataViewEnabled), m_ui->brioDataViewCheckBox->isChecked());
  // Has to stay ahead of the iMAR writes: it keeps the stored iMAR values from being overwritten
  // by controls that were hidden and not loaded.
  if (!storedBool(settings, kAllowImar, false)) return;
  // A box without a selection gives an invalid QVariant, which is then saved as an empty port name
  // or as the number 0.
  const auto data = [](const QComboBox* box) { return box->currentIndex() >= 0 ? box->currentData() : QVariant(); };
  settings.setValue(QLatin1String(kImarPort), data(m_ui->imarPortComboBox).toString());
  settings.setValue(QLatin1String(kImarBaudRate), data(m_ui->imarBaudRateComboBox).toInt());
  settings.setValue(QLatin1String(kImarType), data(m_ui->imarTypeComboBox).toInt());
  settings.setValue(QLatin1String(kImarUsage), m_ui->imarUsageCheckBox->isChecked());
}

// Logging docked devices is possible only while they are shown. Switching the display off clears
// the logging box, and switching it on again only enables that box; the earlier tick does not come
// back.
void MiscellaneousOptionsPage::updateShowLogOptions() {
  if (m_ui->showDockedCheckBox->isChecked()) {
    m_ui->logDockedCheckBox->setEnabled(true);
  } else {
    m_ui->logDockedCheckBox->setChecked(false);
    m_ui->logDockedCheckBox->setEnabled(false);
  }
}

void MiscellaneousOptionsPage::refreshPortCombo() {
  QComboBox* box = m_ui->imarPortComboBox;
  // Has to be read before clear(), which drops the selection, so that the same port can be
  // selected again in the rebuilt list.
  const QString kept = box->currentText();
  box->clear();
  ZvPortInfoArray ports;
  ZvScanner_enumerateSerialPorts(&ports, 0);
  for (const ZvPortInfo& p : ports) {
    const QString name = QString::fromUtf8(p.portName);
    // The display name is what the user sees; the plain name goes in as data for refreshUi() to
    // search and apply() to save.
    box->addItem(comPortDisplayName(name), name);
  }
  // Looks for the earlier choice by its displayed text. If that port is gone, or nothing was
  // selected before as in the constructor, the first port is chosen.
  const int i = box->findText(kept, Qt::MatchExactly | Qt::MatchCaseSensitive);
  box->setCurrentIndex(i >= 0 ? i : 0);
}
