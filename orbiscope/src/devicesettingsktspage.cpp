/*
 * Shows one device's settings as a grid of rows and writes the edited ones back. The constructor
 * builds the widgets and fills the lists, doUpdateFromDevice loads values from the device and its
 * settings record (the SpexManager) and hides rows that do not apply, and doApply sends values to
 * the device, mirrors them in the record and stores the record when needed. Lists without a
 * current item and the modified marks of the text fields tell doApply what to leave alone, so the
 * load and the write must agree on bit layouts, units and list data.
 */
#include "devicesettingsktspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>

#include "briodevice.h"
#include "measurementpauser.h"
#include "scenariowidget.h"
#include "spexmanager.h"
#include "userprompt.h"
#include "zorvek_matrix.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvrotation.h"
#include "zvtypes/zvtime.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr ZvDeviceOptionFlag kBeiDou = 0x04, kKelm = 0x10, kSmoother = 0x20, kIcc = 0x80;
constexpr int kConnectivityReadOnly = 3;

// What the id predicates say about a device, taken once so that the conditions below stay
// readable. kindsOf fills it by position: a new or moved member needs the same change in the
// initializer there.
struct Kinds {
  bool kta, ktan, ktaNor, ktanSola, gnss, imu, ktc, ktaVex, ktanVera;
  // The constellation counts for these.
  bool constellation() const { return (ktaVex && gnss) || ktanSola || (ktaNor && gnss); }
  // The option-flag boxes count for these.
  bool optionFlags() const { return kta || ktan || (ktaNor && gnss); }
};

Kinds kindsOf(const ZvDeviceId& id) {
  return {ZvDeviceId_isKta(&id) != 0,      ZvDeviceId_isKtan(&id) != 0,   ZvDeviceId_isKtaNor(&id) != 0,
          ZvDeviceId_isKtanSola(&id) != 0, ZvDeviceId_isGnss(&id) != 0,   ZvDeviceId_isImu(&id) != 0,
          ZvDeviceId_isKtc(&id) != 0,      ZvDeviceId_isKtaVex(&id) != 0, ZvDeviceId_isKtanVera(&id) != 0};
}

// The nine elements, row by row, of a quaternion's rotation matrix.
void devicePageQuatMatrix(const ZvQuaternion& q, double out[9]) {
  // The elements are fetched through stride, since a row in memory may be longer than its three
  // columns. Row 1, column 2 comes from data[stride + 2] and lands in out[5].
  zorvek::Matrix m(3, 3);
  m.setQuat(q);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = m.data[r * m.stride + c];
}

// A matrix smaller than 3 by 3 gives nine zeros instead of a read past its data. Such a block can
// be shown, but isRotationMatrix rejects it if it is edited and still not a rotation.
void devicePageMatrixElements(const zorvek::Matrix& m, double out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * r + c] = (m.rows >= 3 && m.cols >= 3) ? m.data[r * m.stride + c] : 0.0;
}

// False as soon as one value is NaN or infinite; true for n of 0.
bool devicePageAllFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The combo box's item data, or the fallback when it has no current item.
uint32_t devicePageComboBits(const QComboBox* box, uint32_t fallback) {
  return box->currentIndex() >= 0 ? static_cast<uint32_t>(box->currentData().toInt()) : fallback;
}

// A value that is not listed makes findData return -1, which leaves the box without a current
// item. doApply relies on this to keep a device value the list cannot show.
void devicePageSelectData(QComboBox* box, int value) { box->setCurrentIndex(box->findData(value)); }

// The fraction is cut to whole milliseconds, the finest step of QTime: 123456789 ns becomes 123
// ms. The fields are taken as UTC, with no shift to local time.
QDateTime toDateTime(const ZvTimeInfo& t) {
  return QDateTime(QDate(t.year, t.month, t.day),
                   QTime(t.hour, t.minute, t.second, static_cast<int>(t.nanoseconds / 1000000)), Qt::UTC);
}

}  // namespace

// The order matters in places: the rows must be in the grid before the scenario row is looked up,
// and the widgets must exist before fillLists and the tab order use them. Object names start with
// the name of their section, such as frequency or gyroBias, and those section names are what
// hideSection is given.
DeviceSettingsKtsPage::DeviceSettingsKtsPage(BrioDevice& device, QWidget* parent)
    : KtSettingsOptionsPage(device, parent) {
  setObjectName(QStringLiteral("DeviceSettingsKtsPage"));
  m_grid = new QGridLayout(this);
  m_grid->setObjectName(QStringLiteral("gridLayout"));
  m_grid->setSpacing(6);
  m_grid->setContentsMargins(11, 11, 11, 11);
  // Gives the widget its name and returns it as a plain QWidget pointer. The static_cast at each
  // call is valid because the type is the one just created there.
  const auto named = [this](QWidget* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
  };
  // Port name, serial baud rate, USB name.
  m_grid->addWidget(label("portNameLabel", tr("COM port name")), 2, 0);
  m_portName = label("portNameNameLabel", QStringLiteral("TextLabel"));
  m_grid->addWidget(m_portName, 2, 2, 1, 9);
  line("portName", 3);
  m_grid->addWidget(label("serialBaudRateLabel", tr("COM port baudrate")), 4, 0);
  m_serialBaudRate = static_cast<QComboBox*>(named(new QComboBox(this), "serialBaudRateComboBox"));
  m_grid->addWidget(m_serialBaudRate, 4, 2);
  line("serialBaudRate", 5);
  buildPortRows();
  m_grid->addWidget(label("usbNameLabel", tr("USB name")), 11, 0);
  m_usbName = label("usbNameNameLabel", QStringLiteral("TextLabel"));
  m_grid->addWidget(m_usbName, 11, 2, 1, 9);
  line("usbName", 12);
  // Filter profiles.
  m_grid->addWidget(label("scenarioLabel", tr("Filter Settings")), 13, 0);
  line("scenario", 14);
  // Option flags.
  m_grid->addWidget(label("filterFlagsLabel", tr("Option Flags")), 15, 0);
  m_icc = static_cast<QCheckBox*>(named(new QCheckBox(tr("In-Run Compass Calibration (ICC)"), this),
                                        "filterFlagsICCCheckBox"));
  m_kelm = static_cast<QCheckBox*>(named(new QCheckBox(tr("Kelm (KELM)"), this), "filterFlagsMagAidedVRUCheckBox"));
  m_smoother = static_cast<QCheckBox*>(
      named(new QCheckBox(tr("Orientation Smoother"), this), "filterFlagsOrientationSmootherCheckBox"));
  m_grid->addWidget(m_icc, 15, 2);
  m_grid->addWidget(m_kelm, 15, 4);
  m_grid->addWidget(m_smoother, 15, 6);
  line("filterFlags", 16);
  // Receiver constellation and platform.
  m_grid->addWidget(label("gnssConfigurationLabel", tr("GNSS Configuration")), 17, 0);
  m_gnssConfiguration = combo("gnssConfigurationComboBox");
  m_grid->addWidget(m_gnssConfiguration, 17, 2, 1, 2);
  line("gnssConfiguration", 18);
  m_grid->addWidget(label("gnssPlatformLabel", tr("GNSS Platform")), 19, 0);
  m_gnssPlatform = combo("gnssPlatformComboBox");
  m_grid->addWidget(m_gnssPlatform, 19, 2, 1, 2);
  line("gnssPlatform", 20);
  // Filter and strapdown frequencies (always hidden, still filled and written).
  m_grid->addWidget(label("frequencyFusaLabel", tr("Filter")), 23, 2);
  m_sdiLabel = label("frequencySdiLabel", tr("SDI"));
  m_grid->addWidget(m_sdiLabel, 23, 3);
  m_grid->addWidget(label("frequencyLabel", tr("Frequency")), 25, 0);
  m_fusaFrequency = edit("frequencyFusaLineEdit");
  m_sdiFrequency = combo("frequencySdiComboBox");
  m_grid->addWidget(m_fusaFrequency, 25, 2);
  m_grid->addWidget(m_sdiFrequency, 25, 3);
  line("frequency", 26);
  // Position and declination.
  m_grid->addWidget(label("posLabel", tr("Position")), 28, 0);
  m_grid->addWidget(label("latLabel", tr("Latitude [deg]")), 27, 2);
  m_grid->addWidget(label("lonLabel", tr("Longitude [deg]")), 27, 3);
  m_grid->addWidget(label("altLabel", tr("Altitude [m]")), 27, 4);
  m_latitude = edit("latitudeLineEdit");
  m_longitude = edit("longitudeLineEdit");
  m_altitude = edit("altitudeLineEdit");
  m_grid->addWidget(m_latitude, 28, 2);
  m_grid->addWidget(m_longitude, 28, 3);
  m_grid->addWidget(m_altitude, 28, 4);
  m_grid->addWidget(label("declination1Label", tr("Estimate Declination From Position")), 27, 6);
  m_grid->addWidget(label("declination2Label", tr("Magnetic Declination")), 27, 7);
  m_declinationButton = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("-->"), this),
                                                        "declinationPushButton"));
  m_declinationButton->setEnabled(false);
  m_declination = edit("declinationLineEdit");
  m_grid->addWidget(m_declinationButton, 28, 6);
  m_grid->addWidget(m_declination, 28, 7);
  m_grid->addWidget(label("declinationUnitLabel", tr("[deg]")), 28, 8);
  {
    auto* a = new QFrame(this);
    auto* b = new QFrame(this);
    a->setObjectName(QStringLiteral("line_3"));
    b->setObjectName(QStringLiteral("line_10"));
    for (QFrame* f : {a, b}) {
      f->setFrameShape(QFrame::HLine);
      f->setFrameShadow(QFrame::Sunken);
    }
    m_grid->addWidget(a, 29, 0);
    m_grid->addWidget(b, 29, 2, 1, 9);
  }
  // Fixed gravity.
  m_grid->addWidget(label("fixedGravityLabel", tr("Gravity")), 30, 0);
  m_fixedGravity = static_cast<QCheckBox*>(named(new QCheckBox(tr("Fixed Gravity"), this), "fixedGravityEnabledCheckBox"));
  m_gravity = edit("fixedGravityValueLineEdit");
  // Matches the box, which starts unchecked. From here on the toggled signal keeps the field
  // editable just while fixed gravity is on.
  m_gravity->setEnabled(false);
  connect(m_fixedGravity, &QCheckBox::toggled, m_gravity, &QWidget::setEnabled);
  m_grid->addWidget(m_fixedGravity, 30, 2);
  m_grid->addWidget(m_gravity, 30, 3);
  m_grid->addWidget(label("fixedGravityUnitLabel", tr("[m/s2]")), 30, 4);
  line("fixedGravity", 31);
  // UTC clock.
  m_grid->addWidget(label("utcTimeLabel", tr("UTC Time")), 32, 0);
  m_utcTime = static_cast<QDateTimeEdit*>(named(new QDateTimeEdit(this), "utcTimeDateTimeEdit"));
  // For display only: the clock is read with Get and set from the host's time, not typed in.
  m_utcTime->setReadOnly(true);
  m_utcTime->setButtonSymbols(QAbstractSpinBox::NoButtons);
  m_utcTime->setTimeSpec(Qt::UTC);
  m_utcTime->setCalendarPopup(false);
  m_utcGet = static_cast<QPushButton*>(named(new QPushButton(tr("Get"), this), "utcTimeGetPushButton"));
  m_utcSet = static_cast<QPushButton*>(named(new QPushButton(tr("Set current"), this), "utcTimeSetPushButton"));
  m_grid->addWidget(m_utcTime, 32, 2, 1, 2);
  m_grid->addWidget(m_utcGet, 32, 4);
  m_grid->addWidget(m_utcSet, 32, 5);
  line("utcTime", 33);
  // Initial gyro bias update.
  m_grid->addWidget(label("gyroBiasLabel", tr("Gyro Bias<br>Estimation")), 34, 0);
  m_initialGyroBias = static_cast<QCheckBox*>(
      named(new QCheckBox(tr("Initial Gyro Bias Update"), this), "gyroBiasInitialGyroBiasCheckBox"));
  m_grid->addWidget(m_initialGyroBias, 34, 2, 1, 3);
  const char* biasNames[3] = {"gyroBiasEstimationXLineEdit", "gyroBiasEstimationYLineEdit",
                              "gyroBiasEstimationZLineEdit"};
  for (int i = 0; i < 3; ++i) {
    m_gyroBiasEstimation[i] = edit(biasNames[i]);
    m_grid->addWidget(m_gyroBiasEstimation[i], 34, 5 + i);
    // Hidden but still filled by doUpdateFromDevice and compared by doApply, so the three fields
    // have to exist.
    m_gyroBiasEstimation[i]->hide();
  }
  line("gyroBias", 35);
  buildRotationRows();
  {
    auto* a = new QFrame(this);
    auto* b = new QFrame(this);
    a->setObjectName(QStringLiteral("line_6"));
    b->setObjectName(QStringLiteral("line_13"));
    for (QFrame* f : {a, b}) {
      f->setFrameShape(QFrame::HLine);
      f->setFrameShadow(QFrame::Sunken);
    }
    m_grid->addWidget(a, 42, 0);
    m_grid->addWidget(b, 42, 2, 1, 9);
  }
  m_grid->setRowStretch(43, 1);
  m_grid->setColumnStretch(10, 1);

  m_scenario = new ScenarioWidget(device, this);
  m_scenario->setAttribute(Qt::WA_DeleteOnClose);
  m_scenario->showButtons(false);
  // The page goes with its scenario widget: delete-on-close destroys the widget once it is closed,
  // and its destroyed signal then schedules the deletion of the page.
  connect(m_scenario, &QObject::destroyed, this, &QObject::deleteLater);
  connect(m_scenario, &ScenarioWidget::configurationChanged, this, &KtSettingsOptionsPage::configurationChanged);
  // Found by the label's name rather than by a fixed number, so the widget stays beside its label
  // if the rows are renumbered. Without the label the widget is hidden.
  const int scenarioRow = findWidgetRow(QStringLiteral("scenarioLabel"));
  if (scenarioRow < 0)
    m_scenario->hide();
  else
    m_grid->addWidget(m_scenario, scenarioRow, 2, 1, 9);
  connect(m_declinationButton, &QPushButton::clicked, this, &DeviceSettingsKtsPage::calcDeclination);
  connect(m_scenario, &ScenarioWidget::configurationSaved, this, &DeviceSettingsKtsPage::filterChanged);
  connect(m_scenario, &ScenarioWidget::onboardScenariosChanged, this, &DeviceSettingsKtsPage::onboardScenariosChanged);
  connect(m_scenario, &ScenarioWidget::filterOptionsShortcutTriggered, this,
          &DeviceSettingsKtsPage::filterOptionsShortcutTriggered);
  connect(m_utcGet, &QPushButton::clicked, this, &DeviceSettingsKtsPage::updateTimeFromDevice);
  connect(m_utcSet, &QPushButton::clicked, this, &DeviceSettingsKtsPage::currentTimeToDevice);
  m_utcTime->setDisplayFormat(QLocale().dateTimeFormat(QLocale::ShortFormat));
  // A placeholder of midnight, 1 January 1970, shown until the time is fetched or set.
  m_utcTime->setDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
  m_sdiFrequency->addItem(QStringLiteral("400"), 400);
  m_sdiFrequency->addItem(QStringLiteral("500"), 500);
  const Kinds k = kindsOf(device.deviceId());
  // The ktc kind loses both the device scenarios and the manage button; a ktaNor without gnss
  // loses just the button.
  if (k.ktc) {
    m_scenario->showDeviceScenarios(false);
    m_scenario->showManageButton(false);
  } else if (k.ktaNor && !k.gnss) {
    m_scenario->showManageButton(false);
  }
  hideSection(QStringLiteral("frequency"));
  connectChangedSignals(this);
  fillLists();
  // Tab order of the lower rows.
  QList<QWidget*> order = {m_fusaFrequency, m_sdiFrequency, m_latitude,     m_longitude, m_altitude,
                           m_declinationButton, m_declination, m_fixedGravity, m_gravity, m_initialGyroBias};
  for (QLineEdit* e : m_gyroBiasEstimation) order << e;
  for (QLineEdit* e : m_rotSensor) order << e;
  for (QLineEdit* e : m_rotLocal) order << e;
  // setTabOrder links one pair at a time, so the chain is made from neighbours, front to back: the
  // first field to the second, the second to the third, and so on.
  for (int i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// The item data is what doUpdateFromDevice looks up and doApply writes, so it must hold the form
// the device or record uses; the texts can be changed freely except where they are searched or
// parsed, as with the constellation and the strapdown frequency.
void DeviceSettingsKtsPage::fillLists() {
  const struct {
    const char* text;
    ZvBaudRate value;
  } bauds[] = {{"2000000", 4107}, {"921600", 4103}, {"460800", 4100}, {"230400", 4099}, {"115200", 4098},
               {"57600", 4097},   {"38400", 15},    {"19200", 14},    {"9600", 13},     {"4800", 12}};
  for (const auto& b : bauds) {
    // The serial list keeps the baud rate value itself, while the port lists keep its code. The
    // port word has just eight bits for the rate, too few for a value such as 4098, so the two
    // kinds of data must not be swapped.
    m_serialBaudRate->addItem(QLatin1String(b.text), b.value);
    for (QComboBox* box : m_portBaud) box->addItem(QLatin1String(b.text), ZvBaud_rateToCode(b.value));
  }
  // Code 0 is a real rate here, 250k. No selection therefore has to be told by a current index of
  // -1 and not by a value of 0.
  const struct {
    const char* text;
    int code;
  } canBauds[] = {{"1M", 12},   {"800k", 11}, {"500k", 10}, {"250k", 0}, {"125k", 1}, {"100k", 2}, {"83.3k", 3},
                  {"62.5k", 4}, {"50k", 5},   {"33k3", 6},  {"20k", 7},  {"10k", 8},  {"5k", 9}};
  for (const auto& b : canBauds) m_canBaud->addItem(QLatin1String(b.text), b.code);
  for (QComboBox* box : m_portProtocol) {
    // These numbers go into the four protocol bits of a port word, so an added protocol must have
    // a number from 0 to 15.
    box->addItem(tr("Tbus"), 1);
    box->addItem(tr("String Output"), 5);
  }
  // These items carry no data: loading and applying find the constellation by searching the text
  // for glonass or beidou. That is why the texts are not translated, and why both words must stay
  // in them.
  m_gnssConfiguration->addItem(QStringLiteral("GPS & GLONASS"));
  m_gnssConfiguration->addItem(QStringLiteral("GPS & BeiDou"));
  m_gnssPlatform->addItem(tr("Portable"), 0);
  m_gnssPlatform->addItem(tr("Airborne less than 4g"), 8);
  // A list only the device or the record fills has no current item until then, so an
  // unfilled list is never written.
  for (QComboBox* box : findChildren<QComboBox*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Blocked because the change signals are already connected, and clearing a list is not an
    // edit. The search takes direct children only, so the lists inside the scenario widget keep
    // their selection.
    const QSignalBlocker block(box);
    box->setCurrentIndex(-1);
  }
}

QComboBox* DeviceSettingsKtsPage::combo(const char* name) {
  auto* box = new QComboBox(this);
  box->setObjectName(QLatin1String(name));
  return box;
}

// Takes a plain name that is copied into the object name, so a temporary buffer is enough for the
// caller.
QLineEdit* DeviceSettingsKtsPage::edit(const char* name) {
  auto* e = new QLineEdit(this);
  e->setObjectName(QLatin1String(name));
  e->setFrame(false);
  return e;
}

// Lays out two ports side by side, port 0 from column 2 and port 1 from column 6, with the CAN row
// below. The index into the box arrays is also the index of the port's word in the device's port
// configuration, so their order must not change.
void DeviceSettingsKtsPage::buildPortRows() {
  m_grid->addWidget(label("portConfigLabel", tr("Port Configuration")), 7, 0);
  m_grid->addWidget(label("portConfig0Label1", tr("RS232")), 6, 2, 1, 2);
  m_grid->addWidget(label("portConfig1Label1", tr("UART")), 6, 6, 1, 2);
  auto* separator = new QFrame(this);
  separator->setObjectName(QStringLiteral("portConfigLine2"));
  separator->setFrameShape(QFrame::VLine);
  separator->setFrameShadow(QFrame::Sunken);
  // Spans rows 6 to 9 in column 5, between the two ports and down through the CAN row.
  m_grid->addWidget(separator, 6, 5, 4, 1);
  const char* protocolLabels[2] = {"portConfig0Label2", "portConfig1Label2"};
  const char* protocolBoxes[2] = {"portConfig0ProtocolComboBox", "portConfig1ProtocolComboBox"};
  const char* baudLabels[2] = {"portConfig0Label3", "portConfig1Label3"};
  const char* baudBoxes[2] = {"portConfig0BaudrateComboBox", "portConfig1BaudrateComboBox"};
  for (int p = 0; p < 2; ++p) {
    const int column = p == 0 ? 2 : 6;
    m_grid->addWidget(label(protocolLabels[p], tr("Protocol")), 7, column);
    m_portProtocol[p] = combo(protocolBoxes[p]);
    m_grid->addWidget(m_portProtocol[p], 7, column + 1);
    m_grid->addWidget(label(baudLabels[p], tr("Baudrate")), 8, column);
    m_portBaud[p] = combo(baudBoxes[p]);
    m_grid->addWidget(m_portBaud[p], 8, column + 1);
  }
  m_grid->addWidget(label("portConfigCanLabel1", tr("CAN")), 9, 2);
  m_canEnable = new QCheckBox(tr("Enable"), this);
  m_canEnable->setObjectName(QStringLiteral("portConfigCanCheckBox"));
  m_grid->addWidget(m_canEnable, 9, 3);
  m_grid->addWidget(label("portConfigCanLabel2", tr("Baudrate")), 9, 6);
  m_canBaud = combo("portConfigCanComboBox");
  m_grid->addWidget(m_canBaud, 9, 7);
  line("portConfig", 10);
}

// Builds two 3 by 3 blocks of fields, the sensor one from column 2 and the local one from column
// 6. Fields are kept row by row, the same layout as the double[9] arrays used for loading and
// applying.
void DeviceSettingsKtsPage::buildRotationRows() {
  for (const bool sensor : {true, false}) {
    const QString prefix = sensor ? QStringLiteral("rotSensor") : QStringLiteral("rotLocal");
    const int column = sensor ? 2 : 6;
    QLabel* head = label(sensor ? "rotSensorLabel" : "rotLocalLabel", sensor ? tr("RotSensor") : tr("RotLocal"));
    head->setMinimumWidth(80);
    head->setAlignment(Qt::AlignCenter);
    m_grid->addWidget(head, 36, column, 1, 3);
    QLineEdit** fields = sensor ? m_rotSensor : m_rotLocal;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Row 1, column 2 of the sensor block is named rotSensor12LineEdit and stored at index 5.
        // readRotation cuts the block's name out of this pattern, so a change here needs one
        // there.
        const QByteArray name = QStringLiteral("%1%2%3LineEdit").arg(prefix).arg(r).arg(c).toLatin1();
        fields[3 * r + c] = edit(name.constData());
        m_grid->addWidget(fields[3 * r + c], 37 + r, column + c);
      }
    QLabel* picture = label(sensor ? "rotSensorMathLabel" : "rotLocalMathLabel", QString());
    picture->setPixmap(QPixmap(sensor ? QStringLiteral(":/orbiscope/Resources/filtersettings/rotsensor_R.png")
                                      : QStringLiteral(":/orbiscope/Resources/filtersettings/rotlocal_R.png")));
    m_grid->addWidget(picture, 40, column, 1, 3);
  }
}

// Checks that the columns are of unit length and at right angles, then that the determinant is
// positive. The tolerance of 1e-4 lets through values rounded for display: a column of 0.707107,
// 0.707107, 0 has a squared length of about 1.0000006. With 0.71 instead it is 1.0082 and is
// refused.
bool DeviceSettingsKtsPage::isRotationMatrix(const double m[9]) {
  if (!devicePageAllFinite(m, 9)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (int k = 0; k < 3; ++k) dot += m[3 * k + i] * m[3 * k + j];
      if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > 1e-4) return false;
    }
  // Orthonormal columns leave a determinant near 1 or -1, so the sign decides. A mirror such as
  // diag(1, 1, -1) passes the column test and is turned down here.
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  return det > 0.0;
}

// Reads one block into out and reports in changed whether it has to be written. True with changed
// false means nothing was edited; false means the edit was refused and the user told. After a
// refusal out still holds the refused numbers, so callers must test both results before using it.
bool DeviceSettingsKtsPage::readRotation(QLineEdit* const fields[9], const double current[9], double out[9],
                                         bool* changed) {
  *changed = false;
  for (int i = 0; i < 9; ++i) {
    out[i] = widgetText(fields[i], current[i]);
    // A field counts when the user touched it and its value differs from the current one, so
    // retyping the same number is no change. A NaN equals nothing, counts as changed and is then
    // refused by the check below.
    if (fields[i]->isModified() && !(out[i] == current[i])) *changed = true;
  }
  if (*changed && !isRotationMatrix(out)) {
    // The name shown is the first field's without its last ten characters, two digits and
    // LineEdit: rotLocal00LineEdit gives rotLocal.
    UserPrompt::notify(this, QMessageBox::Warning, tr("Write Settings"),
                       tr("The matrix in %1 is not a rotation; it was not written.")
                           .arg(fields[0]->objectName().left(fields[0]->objectName().size() - 10)));
    *changed = false;
    return false;
  }
  return true;
}

QLabel* DeviceSettingsKtsPage::label(const char* name, const QString& text) {
  auto* l = new QLabel(text, this);
  l->setObjectName(QLatin1String(name));
  return l;
}

// Draws a rule in two pieces, one under the label column and one under columns 2 to 10, leaving
// column 1 as a gap. The names carry the section's prefix, for example usbNameLine0 and
// usbNameLine1.
void DeviceSettingsKtsPage::line(const char* prefix, int row) {
  for (int i = 0; i < 2; ++i) {
    auto* l = new QFrame(this);
    l->setObjectName(QStringLiteral("%1Line%2").arg(QLatin1String(prefix)).arg(i));
    l->setFrameShape(QFrame::HLine);
    l->setFrameShadow(QFrame::Sunken);
    m_grid->addWidget(l, row, i == 0 ? 0 : 2, 1, i == 0 ? 1 : 9);
  }
}

// Scans row by row and returns the first row in which the named widget appears, which for a widget
// spanning rows is its top one. Empty cells and items that are not widgets are skipped; -1 means
// not found.
int DeviceSettingsKtsPage::findWidgetRow(const QString& objectName) const {
  for (int r = 0; r < m_grid->rowCount(); ++r)
    for (int c = 0; c < m_grid->columnCount(); ++c)
      if (QLayoutItem* item = m_grid->itemAtPosition(r, c))
        if (item->widget() && item->widget()->objectName() == objectName) return r;
  return -1;
}

// Tells a USB device path from a serial port by its start. The escaped literal stands for two
// backslashes, a question mark, a backslash and usb; the comparison is case-sensitive. COM3 is not
// a USB name.
bool DeviceSettingsKtsPage::isUsbPortName(const QString& name) {
  return name.startsWith(QLatin1String("\\\\?\\usb")) || name.startsWith(QLatin1String("USB"));
}

// Fills the rows from the device and the record and hides the sections that this kind of device or
// this record does not have. Each condition here has a counterpart in doApply, so a field that is
// filled differently must be written differently too.
void DeviceSettingsKtsPage::doUpdateFromDevice() {
  BrioDevice& dev = device();
  const Kinds k = kindsOf(dev.deviceId());
  SpexManager* spex = this->spex();
  const QString port = QString::fromLatin1(dev.portName().c_str());
  if (spex && spex->hasPortConfig()) {
    hideSection(QStringLiteral("serialBaudRate"));
    const ZvIntArray words = dev.portConfiguration();
    for (int p = 0; p < 2; ++p) {
      // A word the device did not deliver is read as 0. In a word, bits 0 to 7 hold the baud code
      // and bits 16 to 19 the protocol: 0x00050002 selects code 2 and protocol 5, String Output.
      const uint32_t w = static_cast<size_t>(p) < words.count() ? static_cast<uint32_t>(words[p]) : 0u;
      devicePageSelectData(m_portBaud[p], static_cast<int>(w & 0xFFu));
      devicePageSelectData(m_portProtocol[p], static_cast<int>((w >> 16) & 0xFu));
    }
  } else {
    hideSection(QStringLiteral("portConfig"));
    // An unlisted baud rate leaves the list without a current item; apply then keeps the
    // device's rate.
    devicePageSelectData(m_serialBaudRate, dev.serialBaudRate());
  }
  if (spex && spex->hasCanConfig()) {
    // The low byte is the rate code and bit 8 the enable bit: 0x10A selects code 10, 500k, and
    // checks the box.
    const uint32_t can = dev.canConfiguration();
    devicePageSelectData(m_canBaud, static_cast<int>(can & 0xFFu));
    m_canEnable->setChecked((can & 0x100u) != 0);
  }
  if (isUsbPortName(port)) {
    m_usbName->setText(port);
    hideSection(QStringLiteral("port"));
  } else {
    m_portName->setText(port);
    hideSection(QStringLiteral("usb"));
  }
  if (k.gnss && spex && spex->hasGnssPlatform())
    devicePageSelectData(m_gnssPlatform, dev.gnssPlatform());
  else
    hideSection(QStringLiteral("gnssPlatform"));
  const ZvDeviceOptionFlag flags = dev.deviceOptionFlags();
  if (k.gnss && !k.ktanVera) {
    // One bit covers both choices: set means the BeiDou entry, clear the GLONASS one. The loop
    // stops at the first text that contains the word.
    const QLatin1String wanted((flags & kBeiDou) ? "beidou" : "glonass");
    int index = -1;
    for (int i = 0; i < m_gnssConfiguration->count() && index < 0; ++i)
      if (m_gnssConfiguration->itemText(i).contains(wanted, Qt::CaseInsensitive)) index = i;
    m_gnssConfiguration->setCurrentIndex(index);
  } else {
    hideSection(QStringLiteral("gnssConfiguration"));
  }
  if (k.kta && !k.gnss && !k.imu && !k.ktaNor)
    m_kelm->setChecked((flags & kKelm) != 0);
  else
    hideSection(QStringLiteral("filterFlagsMagAidedVRU"));
  if ((k.kta || k.ktan) && !k.imu) {
    // The page can be updated more than once, so the suffix is added only if it is not there yet.
    if (!m_icc->text().contains(QLatin1String("Beta"))) m_icc->setText(m_icc->text() + QStringLiteral(" - Beta"));
    m_icc->setChecked((flags & kIcc) != 0);
  } else {
    hideSection(QStringLiteral("filterFlagsICC"));
  }
  if (k.ktanSola || (k.ktaNor && k.gnss))
    m_smoother->setChecked((flags & kSmoother) != 0);
  else
    hideSection(QStringLiteral("filterFlagsOrientationSmoother"));
  if (k.imu) hideSection(QStringLiteral("filterFlags"));
  if (spex) {
    // A record frequency of 0 means the field is worked out from the sample period instead: a
    // period of 1152 gives 115200 / 1152 = 100.
    if (spex->fusaFrequency() != 0)
      setWidgetText(m_fusaFrequency, static_cast<unsigned short>(spex->fusaFrequency()), 10);
    else
      setWidgetText(m_fusaFrequency, 115200.0 / spex->samplePeriod(), 'g', 6);  // "inf" for a period of 0
    if (spex->sdiFrequency() != 0) {
      devicePageSelectData(m_sdiFrequency, spex->sdiFrequency());
    } else {
      m_sdiFrequency->hide();
      m_sdiLabel->hide();
    }
    const zorvek::Vector lla = spex->lastKnownLatLongAlt();
    setWidgetText(m_latitude, lla.data[0], 'g', 10);
    setWidgetText(m_longitude, lla.data[1], 'g', 10);
    setWidgetText(m_altitude, lla.data[2], 'g', 10);
    double shown[9];
    // The sensor rotation comes as a quaternion and is shown as its matrix. The section is hidden
    // when the record has none or the device is in the read-only connectivity state.
    if (spex->hasQuatRotSensor() && dev.connectivityState() != kConnectivityReadOnly) {
      devicePageQuatMatrix(spex->quatRotSensor(), shown);
      for (int i = 0; i < 9; ++i) setWidgetText(m_rotSensor[i], shown[i], 'g', 6);
    } else {
      hideSection(QStringLiteral("rotSensor"));
    }
    if (spex->hasObjectAlignment()) {
      // Uses the same nine fields as the sensor rotation. Since it runs second, the object
      // alignment is what they hold when the record has both.
      devicePageMatrixElements(spex->objectAlignment(), shown);
      for (int i = 0; i < 9; ++i) setWidgetText(m_rotSensor[i], shown[i], 'g', 6);
    }
    if (spex->hasQuatRotLocal() && !k.imu) {
      devicePageQuatMatrix(spex->quatRotLocal(), shown);
      for (int i = 0; i < 9; ++i) setWidgetText(m_rotLocal[i], shown[i], 'g', 6);
    } else {
      hideSection(QStringLiteral("rotLocal"));
    }
    if (spex->hasMagneticDeclination())
      setWidgetText(m_declination, spex->magneticDeclination() * kRadToDeg, 'g', 6);
    else
      hideSection(QStringLiteral("declination"));
    if (spex->hasGravityMagnitude()) {
      // The magnitude and the choice to fix it are separate: the number has its own entry in the
      // record, the box shows the bit of value 2 in the processing flags.
      setWidgetText(m_gravity, spex->gravityMagnitude(), 'g', 6);
      m_fixedGravity->setChecked((spex->processingFlags() & 2) != 0);
    } else {
      hideSection(QStringLiteral("fixedGravity"));
    }
    if (spex->hasProcessingFlags())
      m_initialGyroBias->setChecked((spex->processingFlags() & 1) != 0);
    else if (spex->hasControlInputFlags() && !k.kta && !k.ktan)
      m_initialGyroBias->setChecked((spex->controlInputFlags() & 1) != 0);
    else
      hideSection(QStringLiteral("gyroBias"));
    // An estimate with fewer than three elements is filled up with zeros. doApply uses the same
    // zeros for comparison, so a short vector does not look edited.
    const zorvek::Vector bias = spex->gyroBiasEstimation();
    for (int i = 0; i < 3; ++i)
      setWidgetText(m_gyroBiasEstimation[i], bias.size > static_cast<ZvSize>(i) ? bias.data[i] : 0.0, 'g', 6);
  } else {
    // Nothing to fill from a record: the record's rows stay hidden.
    for (const char* section : {"gnssPlatform", "rotSensor", "rotLocal", "declination", "fixedGravity", "gyroBias"})
      hideSection(QLatin1String(section));
  }
  // The scenario widget has its own load and is refreshed with or without a record.
  m_scenario->updateFromDevice();
  // Without a record an apply wrote nothing: the edits stay marked.
  if (spex) setHaveChanges(false);
}

// Writes the page in numbered steps, some to the device, some to the record and some to both, and
// stores the record at the end if a step asked for it. The steps share state: the constellation
// chosen in step 5 is sent in step 16, and step 11 builds on the flags step 10 changed. A step
// whose record entry is absent is passed over.
void DeviceSettingsKtsPage::doApply() {
  BrioDevice& dev = device();
  SpexManager* spex = this->spex();
  if (!spex) {
    // Unfilled fields would write defaults.
    UserPrompt::notify(this, QMessageBox::Warning, tr("Write Settings"), tr("Settings NOT successfully written"));
    return;
  }
  // Tested before the pauser is made and before the first write, so a refused number leaves the
  // device and the record as they were.
  if (!checkNumberFields(tr("Write Settings"))) return;
  // Lives until the method returns, so the writes below and the final store all happen within its
  // lifetime.
  BrioDeviceMeasurementPauser pause(dev, true);
  const Kinds k = kindsOf(dev.deviceId());
  zorvek::Spex* record = spex->spex();
  // Set by a changed frequency, position, declination or gyro bias estimation. The other steps
  // update the record without asking for it to be stored.
  bool store = false;
  // 1. Filter profiles.
  m_scenario->apply();
  // 2. Port. A list without a current item keeps the device's bits.
  if (spex->hasPortConfig()) {
    ZvIntArray words = dev.portConfiguration();
    if (words.count() > 0) {
      for (size_t p = 0; p < 2 && p < words.count(); ++p) {
        uint32_t w = static_cast<uint32_t>(words[p]);
        const uint32_t baud = devicePageComboBits(m_portBaud[p], w & 0xFFu) & 0xFFu;
        const uint32_t protocol = devicePageComboBits(m_portProtocol[p], (w >> 16) & 0xFu) & 0xFu;
        // Replaces the baud and protocol bits and keeps the rest. With baud code 10 and protocol
        // 1, 0x12350002 is first masked to 0x12300000 and then becomes 0x1231000A.
        w = (w & ~0x000F00FFu) | baud | (protocol << 16);
        words[p] = static_cast<int32_t>(w);
      }
      dev.setPortConfiguration(words);
      // Starts from the record's present words and overwrites at most the first two, so further
      // entries keep their values.
      zorvek::Spex::Kind_portConfig::type recordWords = record->portConfig();
      for (uint32_t p = 0; p < 2 && p < words.count(); ++p) recordWords(0, p) = static_cast<uint32_t>(words[p]);
      record->setPortConfig(recordWords);
    }
  } else if (m_serialBaudRate->currentIndex() >= 0) {
    // The device call takes the rate value and the record its code, hence the conversion in the
    // next step.
    const auto baud = static_cast<ZvBaudRate>(m_serialBaudRate->currentData().toInt());
    dev.setSerialBaudRate(baud);
    if (record->hasBaudrate()) record->setBaudrate(ZvBaud_rateToCode(baud));
  }
  // 3. CAN.
  if (spex->hasCanConfig()) {
    // Built anew from the rate code, so an unchecked box leaves the enable bit clear. 500k with
    // the box checked gives 0x0A | 0x100 = 0x10A.
    uint32_t can = devicePageComboBits(m_canBaud, dev.canConfiguration() & 0xFFu) & 0xFFu;
    if (m_canEnable->isChecked()) can |= 0x100u;
    dev.setCanConfiguration(can);
    record->setCanConfig(can);
  }
  // 4. Platform, only as listed.
  if (k.gnss && m_gnssPlatform->currentIndex() >= 0)
    dev.setGnssPlatform(static_cast<ZvGnssPlatform>(m_gnssPlatform->currentData().toInt()));
  // 5. Constellation.
  const bool constellation = k.constellation() && m_gnssConfiguration->currentIndex() >= 0;
  // Just noted here and sent with the option flags in step 16. It means something only while
  // constellation is true, as a list without a current item has an empty text and gives false.
  const bool beiDou = m_gnssConfiguration->currentText().contains(QLatin1String("beidou"), Qt::CaseInsensitive);
  // 6. Filter frequency.
  if (spex->hasFusaFrequency()) {
    bool ok = false;
    // Text that is no whole number counts as 0. The inf shown for a sample period of 0 therefore
    // equals a record frequency of 0 and causes no write.
    int frequency = m_fusaFrequency->text().toInt(&ok, 10);
    if (!ok) frequency = 0;
    if (frequency != spex->fusaFrequency()) {
      record->setFusaFrequency(static_cast<uint16_t>(frequency & 0xFFFF));
      store = true;
    }
  }
  // 7. Strapdown frequency, only as listed.
  if (spex->hasSdiFrequency() && m_sdiFrequency->currentIndex() >= 0) {
    if (m_sdiFrequency->currentText().toInt(nullptr, 10) != spex->sdiFrequency()) {
      record->setSdiFrequency(static_cast<uint16_t>(m_sdiFrequency->currentData().toInt()));
      store = true;
    }
  }
  // 8. Position; a non-finite one is neither sent nor written. A position the user edited
  // is stored, so the dialog shows it when opened again.
  const zorvek::Vector lla = spex->lastKnownLatLongAlt();
  QLineEdit* const positionFields[3] = {m_latitude, m_longitude, m_altitude};
  double position[3];
  bool positionEdited = false;
  for (int i = 0; i < 3; ++i) {
    position[i] = widgetText(positionFields[i], lla.data[i]);
    // Needs both the user's touch and a different value, so a number that was merely rounded for
    // display does not trigger a store.
    positionEdited |= positionFields[i]->isModified() && !(position[i] == lla.data[i]);
  }
  if (devicePageAllFinite(position, 3)) {
    // A finite position goes to the record and the device on every apply, edited or not; the edit
    // decides just whether the record is stored for it.
    record->setLastKnownLatLongAlt(zorvek::Vector(3, position));
    store |= positionEdited;
    ZvVector v;
    // The vector borrows the local array instead of owning a copy, so position has to stay in
    // scope until the device call has returned.
    v.data = position;
    v.size = 3;
    v.flags = 0;
    dev.setInitialPositionLLA(v);
  }
  // 9. An edited declination is written, converted; an untouched one never.
  if (spex->hasMagneticDeclination() && m_declination->isModified()) {
    // The field is in degrees and the record in radians: 2 degrees are written as about 0.0349066.
    // doUpdateFromDevice applies the inverse factor.
    record->setMagneticDeclination(widgetText(m_declination, 0.0) * kDegToRad);
    store = true;
  }
  // 10. Initial gyro bias update.
  const bool fromProcessing = spex->hasProcessingFlags();
  const bool fromControl = !fromProcessing && spex->hasControlInputFlags();
  // One flag word is used, the processing flags if the record has them and otherwise the control
  // input flags. Bit 0 is the one that changes, and the remaining bits are written back as read.
  // When clearing, the test is isHidden and not isVisible: a section hidden on purpose must not
  // clear the bit, while a page that is simply not in front still may.
  const uint16_t flags = fromProcessing ? spex->processingFlags() : fromControl ? spex->controlInputFlags() : 0;
  if (m_initialGyroBias->isChecked()) {
    dev.setInitialBiasUpdateEnabled(true);
    if (fromProcessing) record->setProcessingFlags(static_cast<uint16_t>(flags | 1));
    if (fromControl) {
      dev.setInitialBiasUpdateEnabled(true);
      record->setControlInputFlags(static_cast<uint16_t>(flags | 1));
    }
  } else if (!m_initialGyroBias->isHidden() && (fromProcessing || fromControl) && (flags & 1)) {
    // Unchecking a shown box reaches device and record too.
    dev.setInitialBiasUpdateEnabled(false);
    if (fromProcessing) record->setProcessingFlags(static_cast<uint16_t>(flags & ~1u));
    if (fromControl) record->setControlInputFlags(static_cast<uint16_t>(flags & ~1u));
  }
  // 11. Gravity; a non-finite one is neither sent nor written.
  if (spex->hasGravityMagnitude()) {
    const double g = widgetText(m_gravity, spex->gravityMagnitude());
    // An unedited finite magnitude is sent as well; a NaN or infinite one leaves both device and
    // record alone, but the box is still written below.
    if (std::isfinite(g)) {
      dev.setGravityMagnitude(g);
      record->setGravityMagnitude(g);
    }
    // Sets or clears the bit of value 2 and keeps the others: 5 becomes 7 with the box checked,
    // and 7 becomes 5 without it.
    const auto withGravityBit = [this](uint16_t f) {
      return static_cast<uint16_t>(m_fixedGravity->isChecked() ? (f | 2u) : (f & ~2u));
    };
    // The flags are read again here. The copy taken in step 10 predates that step's change, and
    // writing it back would undo the new bit 0.
    if (spex->hasProcessingFlags())
      record->setProcessingFlags(withGravityBit(spex->processingFlags()));
    else if (spex->hasControlInputFlags())
      record->setControlInputFlags(withGravityBit(spex->controlInputFlags()));
  }
  // 12. Gyro bias estimation (hidden fields).
  if (spex->hasGyroBiasEstimation()) {
    const zorvek::Vector bias = spex->gyroBiasEstimation();
    bool changed = false;
    double values[3];
    for (int i = 0; i < 3; ++i) {
      const double current = bias.size > static_cast<ZvSize>(i) ? bias.data[i] : 0.0;
      values[i] = widgetText(m_gyroBiasEstimation[i], current);
      // Collects over the three fields: one real edit is enough to write the whole vector, with
      // the other two elements as read.
      changed |= m_gyroBiasEstimation[i]->isModified() && !(values[i] == current);
    }
    if (changed) {
      record->setGyroBiasEstimation(zorvek::Vector(3, values));
      store = true;
    }
  }
  // 13-15. Rotations: an untouched block is not sent; an edited one must be a rotation.
  const auto sendRotation = [&dev](ZvAlignmentFrame frame, const double m[9]) {
    zorvek::Matrix copy(3, 3, m);
    dev.setAlignmentRotationMatrix(frame, copy);
  };
  // Normalized after the conversion because the matrix is accepted with an error of up to 1e-4 and
  // need not give a quaternion of exactly unit length.
  const auto quaternionOf = [](const double m[9]) {
    zorvek::Matrix matrix(3, 3, m);
    ZvQuaternion q, unit;
    ZvQuaternion_fromRotationMatrix(&q, &matrix);
    ZvQuaternion_normalized(&q, &unit);
    return zorvek::Quaternion(unit.w, unit.x, unit.y, unit.z);
  };
  // Shared by the three blocks below. Each of them refills current, and readRotation resets
  // changed at its start, so nothing carries over from one block to the next.
  double current[9], edited[9];
  bool changed = false;
  if (spex->hasQuatRotSensor()) {
    devicePageQuatMatrix(spex->quatRotSensor(), current);
    // Both results are needed: false means the edit was refused, and true without changed means
    // the block was left as it was.
    if (readRotation(m_rotSensor, current, edited, &changed) && changed) {
      record->setQuatRotSensor(quaternionOf(edited));
      sendRotation(ZV_ALIGNMENT_FRAME_SENSOR, edited);
    }
  }
  if (spex->hasObjectAlignment()) {
    // Reads the same fields as the block before but compares them with the alignment. When the
    // record has both entries, one edit can update both, and the sensor frame is then sent twice
    // with the same matrix.
    devicePageMatrixElements(spex->objectAlignment(), current);
    if (readRotation(m_rotSensor, current, edited, &changed) && changed) {
      record->setObjectAlignment(zorvek::Matrix(3, 3, edited));
      sendRotation(ZV_ALIGNMENT_FRAME_SENSOR, edited);
    }
  }
  if (spex->hasQuatRotLocal()) {
    devicePageQuatMatrix(spex->quatRotLocal(), current);
    // Follows the pattern of the sensor rotation, with the local fields and the local frame. A
    // refused sensor block does not stop this one.
    if (readRotation(m_rotLocal, current, edited, &changed) && changed) {
      record->setQuatRotLocal(quaternionOf(edited));
      sendRotation(ZV_ALIGNMENT_FRAME_LOCAL, edited);
    }
  }
  // 16. Option flags.
  if (k.optionFlags()) {
    // Each box puts its flag in one of the two masks, so no flag is both set and cleared. With ICC
    // checked and the other two boxes not, set is 0x80 and clear is 0x30; choosing BeiDou makes
    // set 0x84. Without a constellation to write, its bit is in neither mask and stays untouched.
    ZvDeviceOptionFlag set = 0, clear = 0;
    (m_kelm->isChecked() ? set : clear) |= kKelm;
    (m_smoother->isChecked() ? set : clear) |= kSmoother;
    (m_icc->isChecked() ? set : clear) |= kIcc;
    if (constellation) (beiDou ? set : clear) |= kBeiDou;
    dev.setDeviceOptionFlags(set, clear);
  } else if (constellation) {
    // For kinds without the option boxes, just the constellation bit is named, in one mask or the
    // other, and the boxes' flags are left out of the call.
    dev.setDeviceOptionFlags(beiDou ? kBeiDou : 0, beiDou ? 0 : kBeiDou);
  }
  // 17. The onboard profile in use.
  record->setFusaScenario(dev.onboardFilterProfile().type);
  // 18. Store.
  if (store) {
    // The changes stay marked when the store fails, so the user can apply again.
    setHaveChanges(!storeSpex());
  } else {
    setHaveChanges(false);
    // With nothing to store, storeSpex is not called, so this branch reports the finished apply
    // itself.
    emit configurationSaved();
  }
}

void DeviceSettingsKtsPage::calcDeclination() {
  UserPrompt::notify(this, QMessageBox::Warning, QStringLiteral("Warning"), QStringLiteral("Not yet implemented"));
}

// Replaces the shown time with the device's clock at the moment of the click. The field does not
// keep running afterwards.
void DeviceSettingsKtsPage::updateTimeFromDevice() {
  BrioDeviceMeasurementPauser pause(device(), true);
  m_utcTime->setDateTime(toDateTime(device().utcTime()));
}

// Shows the host's UTC time and sends the device a time read separately just after, so the two can
// differ slightly. The field is not read back from the device; Get does that.
void DeviceSettingsKtsPage::currentTimeToDevice() {
  BrioDeviceMeasurementPauser pause(device(), true);
  m_utcTime->setDateTime(QDateTime::currentDateTimeUtc());
  ZvTimeInfo now;
  ZvTimeInfo_currentTime(&now);
  device().setUtcTime(now);
}
