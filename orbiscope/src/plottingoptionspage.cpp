/*
 * Builds a preferences page of graph options and moves its values between the widgets and
 * QSettings. setupUi() creates the widgets, the constructor connects them and then calls
 * refreshUi() to load the stored values, and apply() writes them all back. Between these two calls
 * the widgets alone hold the state. Two pairs of slots, one for live and one for file graphs, keep
 * each minimum display time at or below its maximum, whether the user, a Default button or
 * refreshUi() changes a value.
 */
#include "plottingoptionspage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "settingskeys.h"

namespace {

using namespace SettingsKeys;

// All four display times share this range, so a value copied from a minimum to its maximum, or
// back, is never cut by the other box.
QSpinBox* timeSpinBox(QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(kDisplayTimeLowest, kDisplayTimeHighest);
  box->setSuffix(QStringLiteral(" ms"));
  // Without keyboard tracking, valueChanged waits until the entry is finished. Otherwise typing
  // 5000 into a maximum could report 500 on the way, and the coupling slot would pull the minimum
  // down to 500 for good.
  box->setKeyboardTracking(false);
  return box;
}

// A stored display time, within int (a text counts as 0, which the spin box raises).
int storedTime(const QSettings& settings, const char* key, int fallback) {
  // The value is read as 64 bits and clamped before it is narrowed: 3000000000 becomes 2147483647,
  // which the spin box then lowers to its own maximum, instead of wrapping to a negative number.
  // The fallback applies only when the key is missing, not when its text is no number.
  const qlonglong v = settings.value(QLatin1String(key), fallback).toLongLong();
  return static_cast<int>(std::clamp<qlonglong>(v, INT_MIN, INT_MAX));
}

}  // namespace

// Creates the widgets and sets every pointer of the struct, so it has to run before any of them is
// used. The struct is no QObject and borrows tr() from PlottingOptionsPage, which puts the texts
// in that class's translation context. The page becomes the owner of all widgets through the
// parent chain.
void Ui_PlottingOptionsPage::setupUi(QWidget* page) {
  page->setWindowTitle(PlottingOptionsPage::tr("Plotting Options"));
  auto* layout = new QVBoxLayout(page);
  auto* orientation = new QGroupBox(PlottingOptionsPage::tr("Orientation Plots"), page);
  auto* orientationLayout = new QVBoxLayout(orientation);
  // Radio buttons with the same parent exclude each other. Giving each set its own group box as
  // parent keeps the orientation, temperature and file choices independent; with the page as
  // parent, choosing Celsius would switch off Euler.
  eulerRadioButton = new QRadioButton(PlottingOptionsPage::tr("Euler Angles"), orientation);
  quaternionRadioButton = new QRadioButton(PlottingOptionsPage::tr("Quaternion"), orientation);
  orientationLayout->addWidget(eulerRadioButton);
  orientationLayout->addWidget(quaternionRadioButton);
  layout->addWidget(orientation);
  auto* temperature = new QGroupBox(PlottingOptionsPage::tr("Temperature Plots"), page);
  auto* temperatureLayout = new QVBoxLayout(temperature);
  celsiusRadioButton = new QRadioButton(PlottingOptionsPage::tr("Celsius"), temperature);
  fahrenheitRadioButton = new QRadioButton(PlottingOptionsPage::tr("Fahrenheit"), temperature);
  temperatureLayout->addWidget(celsiusRadioButton);
  temperatureLayout->addWidget(fahrenheitRadioButton);
  layout->addWidget(temperature);
  strobesCheckBox = new QCheckBox(PlottingOptionsPage::tr("Display Graphs as Strobes"), page);
  layout->addWidget(strobesCheckBox);
  auto* file = new QGroupBox(PlottingOptionsPage::tr("File Plotting"), page);
  auto* fileLayout = new QVBoxLayout(file);
  realTimeRadioButton = new QRadioButton(PlottingOptionsPage::tr("Real-Time"), file);
  allDataRadioButton =
      new QRadioButton(PlottingOptionsPage::tr("All Data (update every 5 seconds until all data is processed)"), file);
  allDataFastRadioButton = new QRadioButton(PlottingOptionsPage::tr("All Data (as fast as possible)"), file);
  fileLayout->addWidget(realTimeRadioButton);
  fileLayout->addWidget(allDataRadioButton);
  fileLayout->addWidget(allDataFastRadioButton);
  layout->addWidget(file);
  auto* times = new QGroupBox(PlottingOptionsPage::tr("Time Options"), page);
  auto* timesLayout = new QVBoxLayout(times);
  // Places one label, spin box and button in columns 0 to 2 of a grid. The label is made without a
  // parent; addWidget() hands it to the group box on which the grid is already installed.
  auto row = [](QGridLayout* grid, int r, const QString& label, QSpinBox* box, QPushButton* button) {
    auto* l = new QLabel(label);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(l, r, 0);
    grid->addWidget(box, r, 1);
    grid->addWidget(button, r, 2);
  };
  auto* minimum = new QGroupBox(PlottingOptionsPage::tr("Minimum Display Time"), times);
  auto* minimumGrid = new QGridLayout(minimum);
  minimumLiveSpinBox = timeSpinBox(minimum);
  minimumLiveDefaultButton = new QPushButton(PlottingOptionsPage::tr("Default"), minimum);
  minimumFileSpinBox = timeSpinBox(minimum);
  minimumFileDefaultButton = new QPushButton(PlottingOptionsPage::tr("Default"), minimum);
  row(minimumGrid, 0, PlottingOptionsPage::tr("Live"), minimumLiveSpinBox, minimumLiveDefaultButton);
  row(minimumGrid, 1, PlottingOptionsPage::tr("File"), minimumFileSpinBox, minimumFileDefaultButton);
  auto* maximum = new QGroupBox(PlottingOptionsPage::tr("Maximum Display Time"), times);
  auto* maximumGrid = new QGridLayout(maximum);
  maximumLiveSpinBox = timeSpinBox(maximum);
  maximumLiveDefaultButton = new QPushButton(PlottingOptionsPage::tr("Default"), maximum);
  maximumFileSpinBox = timeSpinBox(maximum);
  maximumFileDefaultButton = new QPushButton(PlottingOptionsPage::tr("Default"), maximum);
  autoAdjustCheckBox = new QCheckBox(PlottingOptionsPage::tr("Auto Adjust"), maximum);
  row(maximumGrid, 0, PlottingOptionsPage::tr("Live"), maximumLiveSpinBox, maximumLiveDefaultButton);
  row(maximumGrid, 1, PlottingOptionsPage::tr("File"), maximumFileSpinBox, maximumFileDefaultButton);
  // The check box shares the File row of the maximum times, in column 3, just right of the columns
  // that row() fills.
  maximumGrid->addWidget(autoAdjustCheckBox, 1, 3);
  timesLayout->addWidget(minimum);
  timesLayout->addWidget(maximum);
  layout->addWidget(times);
  layout->addStretch(1);
}

// The slots are connected before refreshUi() runs, so the coupling of minimum and maximum already
// applies to the stored values.
PlottingOptionsPage::PlottingOptionsPage(QWidget* parent)
    : AbstractOptionsPage(parent), m_ui(new Ui_PlottingOptionsPage) {
  m_ui->setupUi(this);
  // These coupling slots are connected before itemChanged below. Direct connections run in the
  // order they were made, so the partner box is already adjusted when itemChanged is called for
  // the box that was changed.
  connect(m_ui->minimumLiveSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &PlottingOptionsPage::minimumDisplayTimeChangedLive);
  connect(m_ui->maximumLiveSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &PlottingOptionsPage::maximumDisplayTimeChangedLive);
  connect(m_ui->minimumFileSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &PlottingOptionsPage::minimumDisplayTimeChangedFile);
  connect(m_ui->maximumFileSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &PlottingOptionsPage::maximumDisplayTimeChangedFile);
  connect(m_ui->minimumLiveDefaultButton, &QPushButton::clicked, this,
          &PlottingOptionsPage::minimumDisplayTimeDefaultButtonClickedLive);
  connect(m_ui->maximumLiveDefaultButton, &QPushButton::clicked, this,
          &PlottingOptionsPage::maximumDisplayTimeDefaultButtonClickedLive);
  connect(m_ui->minimumFileDefaultButton, &QPushButton::clicked, this,
          &PlottingOptionsPage::minimumDisplayTimeDefaultButtonClickedFile);
  connect(m_ui->maximumFileDefaultButton, &QPushButton::clicked, this,
          &PlottingOptionsPage::maximumDisplayTimeDefaultButtonClickedFile);
  // The quaternion button needs no connection: once one of the pair is checked, switching between
  // them also toggles the Euler button. The signal toggled() also fires for setChecked() in code,
  // so refreshUi() can trigger itemChanged as well.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           m_ui->strobesCheckBox, m_ui->eulerRadioButton, m_ui->celsiusRadioButton, m_ui->fahrenheitRadioButton,
           m_ui->realTimeRadioButton, m_ui->allDataRadioButton, m_ui->allDataFastRadioButton, m_ui->autoAdjustCheckBox})
    connect(b, &QAbstractButton::toggled, this, &AbstractOptionsPage::itemChanged);
  for (QSpinBox* box : {m_ui->minimumLiveSpinBox, m_ui->maximumLiveSpinBox, m_ui->minimumFileSpinBox,
                        m_ui->maximumFileSpinBox})
    connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &AbstractOptionsPage::itemChanged);
  refreshUi();
}

// Frees only the struct of pointers. The widgets are children of the page and are deleted by the
// QWidget destructor afterwards.
PlottingOptionsPage::~PlottingOptionsPage() { delete m_ui; }

QString PlottingOptionsPage::name() const { return QStringLiteral("Graphs"); }
QString PlottingOptionsPage::trName() const { return tr("Graphs"); }
QString PlottingOptionsPage::category() const { return QStringLiteral("Orbiscope"); }
QString PlottingOptionsPage::trCategory() const { return tr("Orbiscope"); }

// Loads every widget from QSettings, replacing edits that were not applied. Missing keys get their
// defaults, and unknown texts fall to one fixed choice of each pair, so a damaged setting still
// gives a usable page.
void PlottingOptionsPage::refreshUi() {
  const QSettings settings;
  bool ok = false;
  const uint style = settings.value(QLatin1String(kGraphStyle), kGraphStyleDefault).toUInt(&ok);
  // Only 256, the number apply() writes for a ticked box, ticks it. Any other stored style, such
  // as 1, shows as unticked, and the next apply() replaces it with 0.
  m_ui->strobesCheckBox->setChecked(ok && style == 256);
  const QString orientation =
      settings.value(QLatin1String(kPlotOrientationMode), QLatin1String(kPlotOrientationModeDefault)).toString();
  // Case is ignored, so "quaternion" also matches. Any other text, even an unknown one, selects
  // Euler.
  if (orientation.compare(QLatin1String("Quaternion"), Qt::CaseInsensitive) == 0) m_ui->quaternionRadioButton->setChecked(true);
  else m_ui->eulerRadioButton->setChecked(true);
  const QString temperature =
      settings.value(QLatin1String(kPlotTemperatureFormat), QLatin1String(kPlotTemperatureFormatDefault)).toString();
  // Here the fallback is Fahrenheit: any text other than Celsius selects it, whatever the default
  // for a missing key is.
  if (temperature.compare(QLatin1String("Celsius"), Qt::CaseInsensitive) == 0) m_ui->celsiusRadioButton->setChecked(true);
  else m_ui->fahrenheitRadioButton->setChecked(true);
  // The last mode stored true wins.
  if (storedBool(settings, kFilePlayRealtime, false)) m_ui->realTimeRadioButton->setChecked(true);
  // Checking a button unchecks the earlier one in its group. With both the real-time and the
  // all-data key stored as true, the page ends on all data.
  if (storedBool(settings, kFilePlayAllData, false)) m_ui->allDataRadioButton->setChecked(true);
  if (storedBool(settings, kFilePlayAllDataFast, false)) m_ui->allDataFastRadioButton->setChecked(true);
  // On a new page with no mode stored as true this picks real-time, so that the group does not
  // start without a choice.
  if (!m_ui->allDataRadioButton->isChecked() && !m_ui->allDataFastRadioButton->isChecked())
    m_ui->realTimeRadioButton->setChecked(true);
  // The coupling slots run during these calls. A stored pair in order comes through unchanged. For
  // a reversed pair the maximum wins: with 5000 and 2000, both in range, the minimum first lifts
  // the maximum to 5000, then setting the maximum to 2000 pulls the minimum down to 2000.
  m_ui->minimumLiveSpinBox->setValue(storedTime(settings, kMinimumDisplayTimeLive, kMinimumDisplayTimeLiveDefault));
  m_ui->maximumLiveSpinBox->setValue(storedTime(settings, kMaximumDisplayTimeLive, kMaximumDisplayTimeLiveDefault));
  // The file times have keys of their own but fall back to the same defaults as the live times.
  m_ui->minimumFileSpinBox->setValue(storedTime(settings, kMinimumDisplayTimeFile, kMinimumDisplayTimeLiveDefault));
  m_ui->maximumFileSpinBox->setValue(storedTime(settings, kMaximumDisplayTimeFile, kMaximumDisplayTimeLiveDefault));
  m_ui->autoAdjustCheckBox->setChecked(storedBool(settings, kAutoFileTimeAdjust, kAutoFileTimeAdjustDefault));
}

// Writes every option, changed or not, so defaults become stored values. It does not touch the
// cache in PlotSettings: graphs reading the orientation mode there keep the old one until
// PlotSettings::invalidate() is called.
void PlottingOptionsPage::apply() {
  QSettings settings;
  settings.setValue(QLatin1String(kGraphStyle), m_ui->strobesCheckBox->isChecked() ? 256 : 0);
  if (m_ui->quaternionRadioButton->isChecked()) settings.setValue(QLatin1String(kPlotOrientationMode), QStringLiteral("Quaternion"));
  else if (m_ui->eulerRadioButton->isChecked()) settings.setValue(QLatin1String(kPlotOrientationMode), QStringLiteral("Euler"));
  settings.setValue(QLatin1String(kPlotTemperatureFormat),
                    m_ui->celsiusRadioButton->isChecked() ? QStringLiteral("Celsius") : QStringLiteral("Fahrenheit"));
  // The one choice is stored as three booleans. All three have to be written each time, since a
  // stale true left by an earlier choice could win in refreshUi().
  settings.setValue(QLatin1String(kFilePlayRealtime), m_ui->realTimeRadioButton->isChecked());
  settings.setValue(QLatin1String(kFilePlayAllData), m_ui->allDataRadioButton->isChecked());
  settings.setValue(QLatin1String(kFilePlayAllDataFast), m_ui->allDataFastRadioButton->isChecked());
  settings.setValue(QLatin1String(kMinimumDisplayTimeLive), m_ui->minimumLiveSpinBox->value());
  settings.setValue(QLatin1String(kMaximumDisplayTimeLive), m_ui->maximumLiveSpinBox->value());
  settings.setValue(QLatin1String(kMinimumDisplayTimeFile), m_ui->minimumFileSpinBox->value());
  settings.setValue(QLatin1String(kMaximumDisplayTimeFile), m_ui->maximumFileSpinBox->value());
  settings.setValue(QLatin1String(kAutoFileTimeAdjust), m_ui->autoAdjustCheckBox->isChecked());
}

// Lifts the maximum when the minimum passes it: with a maximum of 2000, a new minimum of 3000 sets
// both to 3000. The nested call of the maximum's slot finds the two equal and changes nothing, so
// the slots do not keep calling each other. Equal times are allowed.
void PlottingOptionsPage::minimumDisplayTimeChangedLive(int value) {
  if (value > m_ui->maximumLiveSpinBox->value()) m_ui->maximumLiveSpinBox->setValue(value);
}

// The mirror case: a maximum set below the minimum pulls the minimum down to the same value.
void PlottingOptionsPage::maximumDisplayTimeChangedLive(int value) {
  if (value < m_ui->minimumLiveSpinBox->value()) m_ui->minimumLiveSpinBox->setValue(value);
}

void PlottingOptionsPage::minimumDisplayTimeChangedFile(int value) {
  if (value > m_ui->maximumFileSpinBox->value()) m_ui->maximumFileSpinBox->setValue(value);
}

void PlottingOptionsPage::maximumDisplayTimeChangedFile(int value) {
  if (value < m_ui->minimumFileSpinBox->value()) m_ui->minimumFileSpinBox->setValue(value);
}

// The default goes in through setValue(), so the coupling applies: if it lies above the current
// maximum, the maximum rises with it. Nothing is stored until apply().
void PlottingOptionsPage::minimumDisplayTimeDefaultButtonClickedLive() {
  m_ui->minimumLiveSpinBox->setValue(kMinimumDisplayTimeLiveDefault);
}

void PlottingOptionsPage::maximumDisplayTimeDefaultButtonClickedLive() {
  m_ui->maximumLiveSpinBox->setValue(kMaximumDisplayTimeLiveDefault);
}

// Uses the live constant, matching the fallback that refreshUi() passes for the file times.
void PlottingOptionsPage::minimumDisplayTimeDefaultButtonClickedFile() {
  m_ui->minimumFileSpinBox->setValue(kMinimumDisplayTimeLiveDefault);
}

void PlottingOptionsPage::maximumDisplayTimeDefaultButtonClickedFile() {
  m_ui->maximumFileSpinBox->setValue(kMaximumDisplayTimeLiveDefault);
}
