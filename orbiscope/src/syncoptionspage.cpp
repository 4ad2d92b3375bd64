/*
 * Edits a device's list of synchronization entries: a list view shows the model's rows, and a form
 * of boxes edits the selected one. Selecting a row runs updateWidgetsForSetting, which loads the
 * boxes; a change in a box fires a slot that writes straight into the model's current entry and
 * passes the value to the pulse diagram. Those signals stay connected while the code itself fills
 * the boxes, so loading an entry runs the slots too, and the order of calls matters. What the
 * device reports as supported decides which boxes show. The edited array is sent to the device in
 * doApply, with the measurement paused.
 */
#include "syncoptionspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "briodevice.h"
#include "gpsclocksync.h"
#include "measurementpauser.h"
#include "syncnamedatabase.h"
#include "syncoptionsmodel.h"
#include "syncrenderarea.h"
#include "userprompt.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zvtypes/zvdeviceid.h"

namespace {

constexpr ZvSyncFunction kNoFunction = 16, kStartSampling = 11;
constexpr ZvSyncLine kReqData = 7, kGnssClock = 5;

// Returns the pointer with its own type, so a widget or a layout can be created, named and stored
// in one expression.
template <typename W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

QLabel* label(const char* name, const QString& text, QWidget* parent) {
  return named(new QLabel(text, parent), name);
}

// The range is set at creation because a QSpinBox otherwise ends at 99 and would cut larger values
// down to that.
QSpinBox* spin(const char* name, int minimum, int maximum, QWidget* parent) {
  QSpinBox* s = named(new QSpinBox(parent), name);
  s->setRange(minimum, maximum);
  return s;
}

// Limits are computed in 64 bits and cut to the int range here, where a plain cast could wrap.
// With a step of 32769, 65535 * 32769 is 2147516415 and becomes 2147483647.
int clampToInt(long long v) { return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v))); }

ZvSyncSetting defaultConstructed() { return ZvSyncSetting(); }

}  // namespace

// The order of the steps matters. The form must exist before anything touches a box, and the
// supported settings must be read before retranslateUi builds the function box from them. The box
// signals are connected before that call, so the first function added runs setFunction, which in
// turn fills the line box. The device's own entries are loaded after that and then shown.
SyncOptionsPage::SyncOptionsPage(BrioDevice& device, QWidget* parent)
    : KtSettingsOptionsPage(device, parent),
      m_model(new SyncOptionsModel(this)),
      m_names(std::make_unique<SyncNameDatabase>()) {
  buildForm();
  const ZvSyncSettingArray supported = device.supportedSyncSettings();
  for (const ZvSyncSetting& s : supported) {
    m_supportedSettings.push_back(s);
    // Compares with the last function added, so a function is listed once as long as its supported
    // entries stand next to each other. Functions 9, 9, 11 give the list 9, 11.
    if (m_functionList.isEmpty() || m_functionList.last() != s.function) m_functionList.push_back(s.function);
  }
  m_polarityList = {1, 2, 3};
  const ZvDeviceId& id = device.deviceId();
  int rate = 100;
  if (ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id)) {
    const ZvIntArray rates = device.supportedUpdateRates(0x8000);
    // No rate, or none above 0: the diagram draws 100 Hz.
    if (rates.count() > 0 && rates[0] > 0) rate = rates[0];
  }
  setUpdateRate(rate);
  m_diagram->setZeroPwMode((ZvDeviceId_isWirelessMaster(&id) || ZvDeviceId_isPulsebayX(&id))
                               ? SyncRenderArea::ZeroPwActiveLevel
                               : SyncRenderArea::ZeroPwOneMicrosecond);
  m_list->setModel(m_model);
  // The signal belongs to the selection model that setModel has just created, so this must follow
  // setModel. doApply repeats the connection when it sets the model again.
  connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { updateWidgetsForSetting(current); });
  // Runs before the boxes are connected, so putting default values into them does not call the
  // slots.
  updateWidgetsForSetting(QModelIndex());
  connect(m_function, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SyncOptionsPage::setFunction);
  connect(m_line, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SyncOptionsPage::setLine);
  connect(m_polarity, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SyncOptionsPage::setPolarity);
  connect(m_triggerOnce, &QCheckBox::toggled, this, &SyncOptionsPage::setTriggerOnce);
  const struct {
    QSpinBox* box;
    void (SyncOptionsPage::*slot)(int);
  } spins[] = {{m_skipFirst, &SyncOptionsPage::setSkipFirst},
               {m_skipFactor, &SyncOptionsPage::setSkipFactor},
               {m_clockPeriod, &SyncOptionsPage::setClockPeriod},
               {m_pulseWidth, &SyncOptionsPage::setPulseWidth},
               {m_offset, &SyncOptionsPage::setOffset}};
  // Each box gets two connections, which run in this order: the setter stores the value, then the
  // duplicate warning goes, since it was worked out for the old values.
  for (const auto& s : spins) {
    connect(s.box, QOverload<int>::of(&QSpinBox::valueChanged), this, s.slot);
    connect(s.box, QOverload<int>::of(&QSpinBox::valueChanged), this, &SyncOptionsPage::clearWarningText);
  }
  retranslateUi();
  connect(m_add, &QPushButton::clicked, this, &SyncOptionsPage::addEntry);
  connect(m_delete, &QPushButton::clicked, this, &SyncOptionsPage::deleteEntry);
  if (device.isValid()) m_model->setSyncSettings(device.syncSettings());
  updateWindowTitle();
  updateWidgetsForSetting(currentIndex());
  connectChangedSignals(this);
}

// Defaulted here and not in the header because destroying the unique_ptr needs the complete
// SyncNameDatabase type, which the header only declares.
SyncOptionsPage::~SyncOptionsPage() = default;

// Creates every widget the other methods use through the member pointers, so it has to run first
// in the constructor. The widgets are children of the page or of the inner frame and are deleted
// with them; the nested layouts are taken over by the layout they are added to.
void SyncOptionsPage::buildForm() {
  setObjectName(QStringLiteral("SyncOptionsWidgetClass"));
  setMinimumHeight(560);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  auto* grid = named(new QGridLayout(this), "gridLayout");
  grid->setSpacing(6);
  grid->setContentsMargins(11, 11, 11, 11);
  auto* left = named(new QVBoxLayout, "verticalLayout_3");
  left->addWidget(label("label", tr("Configured Settings"), this));
  m_list = named(new QListView(this), "settingsListView");
  m_list->setMinimumWidth(186);
  m_list->setMovement(QListView::Static);
  m_list->setFlow(QListView::TopToBottom);
  m_list->setWrapping(false);
  m_list->setViewMode(QListView::ListMode);
  left->addWidget(m_list);
  auto* buttons = named(new QHBoxLayout, "horizontalLayout_2");
  m_delete = named(new QPushButton(tr("Delete"), this), "deletePushButton");
  m_delete->setFocusPolicy(Qt::NoFocus);
  m_delete->setAutoDefault(false);
  m_add = named(new QPushButton(tr("Add"), this), "addPushButton");
  m_add->setFocusPolicy(Qt::NoFocus);
  buttons->addWidget(m_delete);
  buttons->addWidget(m_add);
  left->addLayout(buttons);
  grid->addLayout(left, 0, 0, 1, 2);
  auto* frame = named(new QFrame(this), "frame");
  grid->addWidget(frame, 0, 2);
  auto* line = named(new QFrame(this), "line");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, 1, 0, 1, 3);
  grid->setColumnStretch(0, 1);

  auto* g = named(new QGridLayout(frame), "gridLayout_3");
  g->setSpacing(6);
  g->setContentsMargins(11, 11, 11, 11);
  m_warning = label("warningLabel", tr("Warning"), frame);
  m_warning->setScaledContents(true);
  g->addWidget(m_warning, 0, 0, 1, 5);
  m_functionLabel = label("functionLabel", tr("Function"), frame);
  g->addWidget(m_functionLabel, 1, 0);
  m_function = named(new QComboBox(frame), "functionComboBox");
  g->addWidget(m_function, 1, 1, 1, 4);
  m_lineLabel = label("lineLabel", tr("Line"), frame);
  m_line = named(new QComboBox(frame), "lineComboBox");
  m_line->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
  g->addWidget(m_lineLabel, 2, 0);
  g->addWidget(m_line, 2, 1);
  g->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);
  m_polarityLabel = label("polarityLabel", tr("Polarity"), frame);
  m_polarity = named(new QComboBox(frame), "polarityComboBox");
  g->addWidget(m_polarityLabel, 2, 3);
  g->addWidget(m_polarity, 2, 4);
  m_skipFactorLabel = label("skipFactorLabel", tr("Skip Factor"), frame);
  // 0 to 65535 is the whole range of the 16-bit field, so the cast in setSkipFactor loses nothing.
  m_skipFactor = spin("skipFactorSpinBox", 0, 65535, frame);
  g->addWidget(m_skipFactorLabel, 3, 0);
  g->addWidget(m_skipFactor, 3, 1);
  auto* labels = named(new QHBoxLayout, "horizontalLayout_4");
  m_clockPeriodLabel = label("clockPeriodLabel", tr("Clock Period (ms)"), frame);
  m_offsetLabel = label("offsetLabel", tr("Offset (µs)"), frame);
  labels->addWidget(m_clockPeriodLabel);
  labels->addWidget(m_offsetLabel);
  // Clock period and offset share one grid cell for the labels and one for the boxes. A hidden
  // widget takes no room in its layout, so whichever is shown can use the space.
  g->addLayout(labels, 3, 3);
  auto* values = named(new QHBoxLayout, "horizontalLayout_5");
  auto* clock = named(new QHBoxLayout, "horizontalLayoutClockPeriod");
  m_clockPeriod = spin("clockPeriodSpinBox", 0, 65535, frame);
  m_clockPeriodHz = label("clockPeriodHzLabel", tr("0 Hz"), frame);
  m_clockPeriodHz->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  clock->addWidget(m_clockPeriod);
  clock->addWidget(m_clockPeriodHz);
  values->addLayout(clock);
  // This is just the starting range; updateWidgetsAvailability narrows it to what the device's
  // time resolution and the line's direction allow.
  m_offset = spin("offsetSpinBox", -2147483647, 2147483647, frame);
  m_offset->setSingleStep(10);
  values->addWidget(m_offset);
  g->addLayout(values, 3, 4);
  m_skipFirstLabel = label("skipFirstLabel", tr("Skip First"), frame);
  m_skipFirst = spin("skipFirstSpinBox", 0, 65535, frame);
  g->addWidget(m_skipFirstLabel, 5, 0);
  g->addWidget(m_skipFirst, 5, 1);
  m_pulseWidthLabel = label("pulseWidthLabel", tr("Pulse Width (µs)"), frame);
  m_pulseWidth = spin("pulseWidthSpinBox", 0, 2147483647, frame);
  m_pulseWidth->setValue(0);
  g->addWidget(m_pulseWidthLabel, 5, 3);
  g->addWidget(m_pulseWidth, 5, 4);
  m_triggerOnceLabel = label("triggerOnceLabel", tr("Trigger Once"), frame);
  m_triggerOnceLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_triggerOnce = named(new QCheckBox(frame), "triggerOnceCheckBox");
  g->addWidget(m_triggerOnceLabel, 7, 0);
  g->addWidget(m_triggerOnce, 7, 1);
  g->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 14, 0);
  g->addItem(new QSpacerItem(500, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 15, 0, 1, 5);
  m_diagram = named(new SyncRenderArea(frame), "theSyncRenderArea");
  g->addWidget(m_diagram, 16, 0, 1, 5);
  m_explanation = label("explanationTextLabel", tr("Red: voltage on Sync lines"), frame);
  m_explanation->setAlignment(Qt::AlignCenter);
  g->addWidget(m_explanation, 17, 0, 1, 5);
  g->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 18, 0);
  setTabOrder(m_function, m_line);
  setTabOrder(m_line, m_polarity);
  setTabOrder(m_polarity, m_skipFactor);
  setTabOrder(m_skipFactor, m_clockPeriod);
  setTabOrder(m_clockPeriod, m_offset);
  setTabOrder(m_offset, m_skipFirst);
  setTabOrder(m_skipFirst, m_pulseWidth);
  setTabOrder(m_pulseWidth, m_triggerOnce);
  setTabOrder(m_triggerOnce, m_delete);
  setTabOrder(m_delete, m_add);
  setTabOrder(m_add, m_list);
}

QModelIndex SyncOptionsPage::currentIndex() const { return m_list->currentIndex(); }

ZvSyncSetting SyncOptionsPage::currentSetting() const { return m_model->getSettings(currentIndex()); }
ZvSyncSetting& SyncOptionsPage::currentSetting() { return m_model->getSettings(currentIndex()); }
ZvSyncSetting& SyncOptionsPage::settings(const QModelIndex& index) { return m_model->getSettings(index); }

void SyncOptionsPage::setUpdateRate(int rate) { m_diagram->setUpdateRate(rate); }

// Falls back to the first item when the value is not in the box. restoreUiSettings does not use
// this fallback: there a missing value leaves the box without a selection.
void SyncOptionsPage::select(QComboBox* combo, int value) {
  const int index = combo->findData(value);
  combo->setCurrentIndex(index >= 0 ? index : 0);
}

// Rebuilds the three boxes from the stored lists. Clearing and refilling them emits index changes
// that run the slots, so the boxes cannot be trusted to match the entry until
// updateWidgetsForSetting at the end.
void SyncOptionsPage::retranslateUi() {
  const QModelIndex remembered = currentIndex();
  m_polarity->clear();
  for (ZvSyncPolarity p : m_polarityList) m_polarity->addItem(m_names->polarityName(p), p);
  m_line->clear();
  for (ZvSyncLine l : m_lineList) m_line->addItem(m_names->lineName(l), l);
  m_function->clear();
  for (ZvSyncFunction f : m_functionList) m_function->addItem(m_names->functionName(f), f);
  m_list->reset();
  // The view's reset drops the current row, so the remembered one is put back. Without one the
  // first row is chosen, and in an empty model that index is invalid too.
  m_list->setCurrentIndex(remembered.isValid() ? remembered : m_model->index(0, 0));
  updateWidgetsForSetting(currentIndex());
}

// Loads one entry into the boxes and the diagram, or default values when the index is invalid. The
// setters emit their signals, so the slots write back into the model's current entry on the way.
void SyncOptionsPage::updateWidgetsForSetting(const QModelIndex& index) {
  // A copy, not a reference: setting the function box below can run setFunction, which puts other
  // values into the same entry. The copy keeps the original values for the lines that follow.
  const ZvSyncSetting s = index.isValid() ? m_model->getSettings(index) : defaultConstructed();
  m_diagram->setFunction(s.function);
  m_diagram->setFunctionText(m_names->functionName(s.function));
  // The function goes first because setFunction refills the line box for it. Selecting the line
  // earlier would search the lines of the previous function.
  select(m_function, s.function);
  select(m_line, s.line);
  select(m_polarity, s.polarity);
  m_triggerOnce->setChecked(s.triggerOnce != 0);
  m_skipFirst->setValue(s.skipFirst);
  m_skipFactor->setValue(s.skipFactor);
  m_clockPeriod->setValue(s.clockPeriod);
  // The field is unsigned and the box holds an int, so the value is capped before the cast:
  // 3000000000 becomes 2147483647 and not a negative number.
  m_pulseWidth->setValue(static_cast<int>(std::min<uint32_t>(s.pulseWidth, INT_MAX)));
  m_offset->setValue(s.offset);
  // The duplicate test has to come last, because both the setters above and
  // updateWidgetsAvailability clear the warning.
  updateWidgetsAvailability(index);
  testForDuplicate(index);
}

// The line and function boxes stay visible and are just greyed out, while the parameter boxes
// disappear. In read-only mode the function box is left as setReadOnlyMode set it.
void SyncOptionsPage::enableParameters(bool on) {
  m_diagram->setEnabled(on);
  m_line->setEnabled(on);
  if (!m_readOnly) m_function->setEnabled(on);
  m_polarity->setVisible(on);
  m_polarity->setEnabled(on);
  m_polarityLabel->setVisible(on);
  for (QWidget* w : std::initializer_list<QWidget*>{m_triggerOnce, m_triggerOnceLabel, m_skipFirst, m_skipFirstLabel,
                                                    m_skipFactor, m_skipFactorLabel, m_clockPeriod, m_clockPeriodLabel,
                                                    m_clockPeriodHz, m_pulseWidth, m_pulseWidthLabel, m_offset,
                                                    m_offsetLabel, m_explanation})
    w->setVisible(on);
}

// Starts with everything off and then turns on what the entry's function and line support, so
// nothing remains visible from the entry shown before. It also sets the ranges and steps of the
// pulse width and offset boxes. An invalid index leaves everything off.
void SyncOptionsPage::updateWidgetsAvailability(const QModelIndex& index) {
  enableParameters(false);
  if (index.isValid()) {
    const ZvSyncSetting& s = m_model->getSettings(index);
    // An entry without a function has no parameters to edit, so just the function box is opened
    // for choosing one.
    if (s.function == kNoFunction) {
      if (!m_readOnly) m_function->setEnabled(true);
    } else {
      m_diagram->setEnabled(true);
      m_explanation->setVisible(true);
      if (!m_readOnly) {
        m_function->setEnabled(true);
        m_line->setEnabled(true);
      }
      const ZvDeviceId& id = device().deviceId();
      // A resolution of 0 (an invalid id) counts as 1 µs; ranges are clamped to int.
      const long long step = std::max<long long>(1, ZvDevice_syncSettingsTimeResolutionInMicroSeconds(&id));
      // Support depends on the pair of function and line, so the same function can show different
      // boxes on another line. If the pair is not found, no parameter box is shown.
      const auto supported = std::find_if(m_supportedSettings.begin(), m_supportedSettings.end(),
                                          [&s](const ZvSyncSetting& e) {
                                            return e.function == s.function && e.line == s.line;
                                          });
      if (supported != m_supportedSettings.end()) {
        // In a supported entry the fields act as flags: a nonzero value means the parameter can be
        // edited for this function and line.
        const ZvSyncSetting& e = *supported;
        const auto reveal = [](bool on, std::initializer_list<QWidget*> widgets) {
          if (on)
            for (QWidget* w : widgets) w->setVisible(true);
        };
        reveal(e.triggerOnce != 0, {m_triggerOnce, m_triggerOnceLabel});
        reveal(e.skipFirst != 0, {m_skipFirst, m_skipFirstLabel});
        reveal(e.skipFactor != 0, {m_skipFactor, m_skipFactorLabel});
        reveal(e.clockPeriod != 0, {m_clockPeriod, m_clockPeriodLabel, m_clockPeriodHz});
        if (e.pulseWidth) {
          m_pulseWidth->setVisible(true);
          m_pulseWidthLabel->setVisible(true);
          m_pulseWidth->setSingleStep(clampToInt(step));
          // The range covers 65535 steps of the device's resolution. A step of 10 µs gives 0 to
          // 655350.
          m_pulseWidth->setRange(0, clampToInt(65535LL * step));
        }
        if (e.offset) {
          m_offset->setVisible(true);
          m_offsetLabel->setVisible(true);
        }
        if (e.polarity) {
          if (!m_readOnly) m_polarity->setEnabled(true);
          m_polarity->setVisible(true);
          m_polarityLabel->setVisible(true);
        }
        m_offset->setSingleStep(clampToInt(step));
        // An output's offset may be negative, spanning 65536 steps around zero: with a step of 10
        // µs it runs from -327680 to 327670. An input's action can only be delayed, so its range
        // starts at 0 or above and the label changes to Delay.
        if (!isInput(e.line)) {
          m_offset->setRange(clampToInt(-32768LL * step), clampToInt(32767LL * step));
          m_offsetLabel->setText(tr("Offset ") + QStringLiteral("(µs)"));
          m_diagram->setInput(false);
        } else {
          const int minimum = (ZvDeviceId_isKtaQ(&id) && s.function == kStartSampling) ? 100 : 0;
          // A value outside the new range moves to the nearest bound, and the resulting signal
          // makes setOffset store it. With a minimum of 100, an offset of 0 becomes 100 in the
          // current entry.
          m_offset->setRange(minimum, clampToInt(65535LL * step));
          m_offsetLabel->setText(tr("Delay ") + QStringLiteral("(µs)"));
          m_diagram->setInput(true);
        }
      }
    }
  }
  // This also removes a duplicate warning, so callers that want it shown call testForDuplicate
  // afterwards, as setFunction and setLine do.
  m_warning->clear();
}

void SyncOptionsPage::testForDuplicate(const QModelIndex& index) {
  if (m_model->isDuplicate(index))
    m_warning->setText(tr("<font color=#FF0000>Warning: These are duplicate settings!</font>"));
  else
    m_warning->clear();
}

void SyncOptionsPage::clearWarningText() { m_warning->clear(); }

// Remembers the boxes' contents under a function number, so that switching to another function and
// back brings the values back. The memory is kept per function and not per entry.
void SyncOptionsPage::saveUiSettings(const ZvSyncFunction& function) {
  ZvSyncSetting s;
  s.line = m_line->currentData().toInt();
  s.polarity = m_polarity->currentData().toInt();
  s.triggerOnce = m_triggerOnce->isChecked() ? 1 : 0;
  s.skipFirst = static_cast<uint16_t>(m_skipFirst->value());
  s.skipFactor = static_cast<uint16_t>(m_skipFactor->value());
  s.clockPeriod = static_cast<uint16_t>(m_clockPeriod->value());
  s.pulseWidth = static_cast<uint32_t>(m_pulseWidth->value());
  s.offset = m_offset->value();
  s.function = function;
  m_uiSettings[function] = s;
}

// A function not saved before gets the values of a default-constructed setting. A line or polarity
// missing from its box gives index -1, which setLine and setPolarity ignore.
void SyncOptionsPage::restoreUiSettings(const ZvSyncFunction& function) {
  const ZvSyncSetting s = m_uiSettings.value(function, defaultConstructed());
  m_line->setCurrentIndex(m_line->findData(s.line));
  m_polarity->setCurrentIndex(m_polarity->findData(s.polarity));
  m_triggerOnce->setChecked(s.triggerOnce != 0);
  m_skipFirst->setValue(s.skipFirst);
  m_skipFactor->setValue(s.skipFactor);
  m_clockPeriod->setValue(s.clockPeriod);
  m_pulseWidth->setValue(static_cast<int>(std::min<uint32_t>(s.pulseWidth, INT_MAX)));
  m_offset->setValue(s.offset);
}

// Switches the current entry to another function. The old function's box values are saved before
// m_currentFunction changes, or they would be filed under the new function. The new function's
// values are then restored, and their signals store them in the entry. An index below 0, as
// emitted when the box is cleared, counts as function 0.
void SyncOptionsPage::setFunction(int functionIndex) {
  const ZvSyncFunction f = functionIndex < 0 ? 0 : m_function->itemData(functionIndex).toInt();
  saveUiSettings(m_currentFunction);
  m_currentFunction = f;
  restoreUiSettings(f);
  currentSetting().function = f;
  m_diagram->setFunction(f);
  m_diagram->setFunctionText(m_names->functionName(f));
  // Refilling the line box makes its first item current, which runs setLine and gives the entry
  // the first line supported for the new function.
  updateLine(f);
  m_diagram->setStartSampling(currentSetting().function == kStartSampling);
  updateWidgetsAvailability(currentIndex());
  testForDuplicate(currentIndex());
  m_model->updateViews();
}

void SyncOptionsPage::updateLine(ZvSyncFunction function) {
  m_lineList.clear();
  m_line->clear();
  for (const ZvSyncSetting& s : m_supportedSettings)
    if (s.function == function) {
      m_lineList.push_back(s.line);
      m_line->addItem(m_names->lineName(s.line), s.line);
    }
}

void SyncOptionsPage::setLine(int lineIndex) {
  // Clearing the box in updateLine or retranslateUi emits -1, which must not overwrite the entry's
  // line.
  if (lineIndex < 0) return;
  ZvSyncSetting& s = currentSetting();
  s.line = m_line->itemData(lineIndex).toInt();
  updateWidgetsAvailability(currentIndex());
  testForDuplicate(currentIndex());
  m_model->updateViews();
  // This line has no pulse to draw, so a sentence replaces the diagram. The skip factor is reset
  // in the entry itself, not through its box.
  if (s.line == kReqData) {
    m_diagram->hide();
    m_explanation->setText(tr("Function is triggered by a ReqData TBus message"));
    s.skipFactor = 0;
  } else if (s.line == kGnssClock) {
    m_diagram->hide();
    m_explanation->clear();
    const ZvDeviceId& id = device().deviceId();
    // This line works with fixed values, which are written into the entry and not into the boxes.
    // By the formula in setClockPeriod, 1000 ms is 1 Hz and 250 ms is 4 Hz.
    s.polarity = 1;
    s.skipFactor = 0;
    s.clockPeriod = (ZvDeviceId_isKtZuva5(&id) || (ZvDeviceId_isKtaX(&id) && ZvDeviceId_isGnss(&id))) ? 1000 : 250;
  } else {
    m_diagram->show();
    m_explanation->setText(tr("Red: voltage on Sync lines"));
  }
}

void SyncOptionsPage::setPolarity(int polarityIndex) {
  if (polarityIndex < 0) return;
  const ZvSyncPolarity p = m_polarity->itemData(polarityIndex).toInt();
  currentSetting().polarity = p;
  updateWidgetsAvailability(currentIndex());
  m_diagram->setPolarity(p);
}

void SyncOptionsPage::setTriggerOnce(bool triggerOnce) {
  currentSetting().triggerOnce = triggerOnce ? 1 : 0;
  m_diagram->setTriggerOnce(triggerOnce);
}

void SyncOptionsPage::setSkipFirst(int skipFirst) {
  currentSetting().skipFirst = static_cast<uint16_t>(skipFirst);
  m_diagram->setSkipFirst(static_cast<unsigned short>(skipFirst));
}

void SyncOptionsPage::setSkipFactor(int skipFactor) {
  currentSetting().skipFactor = static_cast<uint16_t>(skipFactor);
  m_diagram->setSkipFactor(static_cast<unsigned short>(skipFactor));
}

void SyncOptionsPage::setClockPeriod(int period) {
  currentSetting().clockPeriod = static_cast<uint16_t>(period);
  // A period of 0 shows 0 Hz and avoids the division. Otherwise the period in ms is turned into a
  // rate with six significant digits: 250 gives 4 Hz, 300 gives 3.33333 Hz.
  m_clockPeriodHz->setText(tr("%1 Hz").arg(period != 0 ? 1000.0 / period : 0.0, 0, 'g', 6));
  m_diagram->setClockPeriod(static_cast<unsigned short>(period));
}

void SyncOptionsPage::setPulseWidth(int width) {
  currentSetting().pulseWidth = static_cast<uint32_t>(width);
  m_diagram->setPulseWidth(static_cast<unsigned int>(width));
}

void SyncOptionsPage::setOffset(int offset) {
  currentSetting().offset = offset;
  m_diagram->setOffset(offset);
}

void SyncOptionsPage::refresh() { updateWidgetsForSetting(currentIndex()); }

void SyncOptionsPage::addEntry() {
  const int row = m_model->rowCount();
  if (m_model->insertRows(row, 1)) m_list->setCurrentIndex(m_model->index(row, 0));
  // Called directly because a function box that already stands at index 0 would emit nothing, and
  // the new entry would not get the first function.
  setFunction(0);
}

void SyncOptionsPage::deleteEntry() {
  const QModelIndex index = currentIndex();
  if (index.isValid()) m_model->removeRows(index.row(), 1);
}

bool SyncOptionsPage::isGpsClockSyncEnabledCorrectly(ZvSyncSettingArray& settings) const {
  // The leading :: picks the free function; without it the name would resolve to this member,
  // which takes one argument.
  return ::isGpsClockSyncEnabledCorrectly(settings, device().deviceId());
}

void SyncOptionsPage::setGpsClockSync(ZvSyncSettingArray& settings) const {
  ::setGpsClockSync(settings, device().deviceId());
}

// Sends the edited entries to the device. On a GNSS device whose clock synchronization is not set
// up correctly the user is asked first; after No the entries are sent as they are.
void SyncOptionsPage::doApply() {
  m_warning->clear();
  BrioDevice& dev = device();
  // Declared at function level so that it lives until the settings have been sent, including while
  // the question is open. If the pause fails, nothing is sent and the edits stay in the model.
  BrioDeviceMeasurementPauser pause(dev, true);
  if (!pause.isPaused()) {
    UserPrompt::notify(this, QMessageBox::Critical, tr("Error"), tr("Device is not ready."));
    return;
  }
  ZvSyncSettingArray copy = m_model->syncSettings();
  const ZvDeviceId& id = dev.deviceId();
  if (ZvDeviceId_isGnss(&id) && !isGpsClockSyncEnabledCorrectly(copy)) {
    UserPrompt::Box box;
    box.icon = QMessageBox::Warning;
    box.title = tr("Warning");
    box.text = tr("GPS Clock synchronization is not enabled correctly. This results in suboptimal device "
                  "performance, unless an equivalent or better external reference clock is used.");
    box.informativeText = ZvDeviceId_isKtaX(&id)
                              ? tr("Do you want to enable GPS Clock synchronization with the correct settings "
                                   "(based on the GNSS Clock In)?")
                              : tr("Do you want to enable GPS Clock synchronization with the correct settings?");
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    box.defaultButton = QMessageBox::Yes;
    if (UserPrompt::instance().messageBox(this, box) == QMessageBox::Yes) {
      setGpsClockSync(copy);
      // The corrected array goes into the model as well, so the page shows the same entries that
      // are sent below.
      m_model->setSyncSettings(copy);
      // Taking the model away and setting it again gives the view a new selection model. The
      // earlier connection is tied to the old one, so it has to be made again or selecting a row
      // would no longer load the boxes.
      m_list->setModel(nullptr);
      m_list->setModel(m_model);
      connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
              [this](const QModelIndex& current, const QModelIndex&) { updateWidgetsForSetting(current); });
      m_list->setCurrentIndex(m_model->index(0, 0));
      m_model->updateViews();
      updateWidgetsForSetting(currentIndex());
    }
  }
  // A refusal is reported but does not undo anything in the model, so the user can correct the
  // entries and apply again.
  if (!dev.setSyncSettings(copy)) UserPrompt::notify(this, QMessageBox::Critical, tr("Error"), tr("Invalid settings."));
}

// Replaces the model's entries, unsaved edits included, with those of the device. Without a valid
// device the entries stay, and the title and boxes are still refreshed.
void SyncOptionsPage::doUpdateFromDevice() {
  if (device().isValid()) m_model->setSyncSettings(device().syncSettings());
  updateWindowTitle();
  updateWidgetsForSetting(currentIndex());
}

void SyncOptionsPage::updateWindowTitle() {
  QString title = tr("Synchronization Options");
  if (device().isValid()) {
    const ZvDeviceId& id = device().deviceId();
    ZvString text;
    ZvDeviceId_toString(&id, &text);
    title += tr(" for device %1").arg(QString::fromUtf8(text.c_str()));
  }
  if (m_readOnly)
    title += m_readOnlyReason.isEmpty() ? tr(" (READ-ONLY)") : tr(" (READ-ONLY, %1)").arg(m_readOnlyReason);
  setWindowTitle(title);
}

// The spin boxes keep the state set here, since updateWidgetsAvailability shows and hides them
// without enabling them. For the function and polarity boxes it checks m_readOnly itself. The
// reason is dropped when the mode ends, so an old one cannot return to the title.
void SyncOptionsPage::setReadOnlyMode(bool readOnly, const QString& reason) {
  m_readOnly = readOnly;
  m_readOnlyReason = readOnly ? reason : QString();
  for (QWidget* w : std::initializer_list<QWidget*>{m_add, m_delete, m_function, m_polarity, m_triggerOnce, m_skipFirst,
                                                    m_skipFactor, m_clockPeriod, m_pulseWidth, m_offset})
    w->setEnabled(!readOnly);
  updateWindowTitle();
}
