/*
 * Builds a settings page around three output editors and tracks which one stands for the device's
 * present mode. Devices that pass isKtaNor() get a tab widget with all three; others get two radio
 * buttons driving a stack, so either m_tabs or m_stack is set, and widgetAt() hides the
 * difference. setDevice() loads the editors and, with the stack, shows the one that matches the
 * device's mode. On apply, takeShownEditor() first marks the shown editor modified if it is not
 * the remembered one, then that editor alone is applied.
 */
#include "outputconfigurationpage.h"

#include <QHBoxLayout>
#include <QRadioButton>
#include <QSignalMapper>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "briodevice.h"
#include "canconfigurationwidget.h"
#include "outputconfigurationwidget.h"
#include "stringreportwidget.h"
#include "zvtypes/zvdeviceid.h"

OutputConfigurationPage::OutputConfigurationPage(BrioDevice& dev, QWidget* parent)
    : KtSettingsOptionsPage(dev, parent) {
  setObjectName(QStringLiteral("OutputConfigurationPage"));
  auto* layout = new QVBoxLayout(this);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const ZvDeviceId& id = dev.deviceId();
  const bool ktaNor = ZvDeviceId_isKtaNor(&id) != 0;
  if (!ktaNor) {
    m_mapper = new QSignalMapper(this);
    connect(m_mapper, &QSignalMapper::mappedInt, this, &OutputConfigurationPage::setActiveWidget);
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("outputModeWidget"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    m_tbusButton = new QRadioButton(tr("Tbus mode"), row);
    m_tbusButton->setObjectName(QStringLiteral("tbusModeRadioButton"));
    m_stringButton = new QRadioButton(tr("String report mode"), row);
    m_stringButton->setObjectName(QStringLiteral("stringReportModeRadioButton"));
    // The buttons use clicked, not toggled: setDevice() calls setChecked(), and that must not run
    // setActiveWidget() and load a preset over the device's settings.
    connect(m_tbusButton, &QRadioButton::clicked, m_mapper, QOverload<>::of(&QSignalMapper::map));
    connect(m_stringButton, &QRadioButton::clicked, m_mapper, QOverload<>::of(&QSignalMapper::map));
    rowLayout->addWidget(m_tbusButton);
    rowLayout->addWidget(m_stringButton);
    rowLayout->addStretch();
    layout->addWidget(row);
  }
  m_binary = new OutputConfigurationWidget(dev, this);
  m_string = new StringReportWidget(dev, this);
  m_can = new CanConfigurationWidget(dev, this);
  // The list names its element type because the three pointers have different classes, from which
  // a plain braced list could not deduce a common one.
  for (AbstractOutputConfigurationWidget* editor :
       std::initializer_list<AbstractOutputConfigurationWidget*>{m_binary, m_string, m_can}) {
    connect(editor, &AbstractOutputConfigurationWidget::changesSubmitted, this,
            &OutputConfigurationPage::handleChangesSubmitted);
    connectChangedSignals(editor);
  }
  if (ktaNor) {
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("outputTabWidget"));
    m_tabs->addTab(m_binary, QStringLiteral("Tbus mode"));
    m_tabs->addTab(m_string, QStringLiteral("String report mode"));
    m_tabs->addTab(m_can, QStringLiteral("CAN mode"));
    layout->addWidget(m_tabs);
  } else {
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("outputStackedWidget"));
    m_stack->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_binary);
    m_stack->addWidget(m_string);
    m_stack->addWidget(m_can);
    // The numbers are stack positions and must follow the addWidget() order above: 0 binary, 1
    // string. Position 2, the CAN editor, has no button.
    m_mapper->setMapping(m_tbusButton, 0);
    m_mapper->setMapping(m_stringButton, 1);
    layout->addWidget(m_stack);
  }
  connect(&dev, &BrioCallback::deviceStateChange, this, &OutputConfigurationPage::handleDeviceStateChanged);
  // Comes last because it needs the editors, the buttons and the container in place.
  setDevice(id);
}

// The editors are child widgets, which Qt deletes along with their parent, so only the pointers
// are dropped here.
OutputConfigurationPage::~OutputConfigurationPage() {
  m_remembered = nullptr;
  m_binary = nullptr;
  m_string = nullptr;
  m_can = nullptr;
}

// A negative index means the shown editor. An index past the end gives null, because widget()
// returns null and qobject_cast passes it on.
AbstractOutputConfigurationWidget* OutputConfigurationPage::widgetAt(int index) const {
  if (m_stack) {
    if (index < 0) index = m_stack->currentIndex();
    return qobject_cast<AbstractOutputConfigurationWidget*>(m_stack->widget(index));
  }
  if (m_tabs) {
    if (index < 0) index = m_tabs->currentIndex();
    return qobject_cast<AbstractOutputConfigurationWidget*>(m_tabs->widget(index));
  }
  return nullptr;
}

AbstractOutputConfigurationWidget* OutputConfigurationPage::currentWidget() const { return widgetAt(-1); }

int OutputConfigurationPage::widgetCount() const {
  if (m_stack) return m_stack->count();
  if (m_tabs) return m_tabs->count();
  return 0;
}

void OutputConfigurationPage::resizeToMinimum() { setFixedSize(sizeHint()); }

void OutputConfigurationPage::setContainerIndex(int index) {
  if (m_stack) m_stack->setCurrentIndex(index);
  if (m_tabs) m_tabs->setCurrentIndex(index);
}

void OutputConfigurationPage::activateWidgetAt(int index) {
  setContainerIndex(index);
  resizeToMinimum();
}

void OutputConfigurationPage::activateWidget(AbstractOutputConfigurationWidget* widget) {
  if (m_stack)
    m_stack->setCurrentWidget(widget);
  else if (m_tabs)
    m_tabs->setCurrentWidget(widget);
  else
    return;
  resizeToMinimum();
}

void OutputConfigurationPage::setReadOnly(bool readOnly) {
  for (int i = 0; i < widgetCount(); ++i) widgetAt(i)->setReadOnly(readOnly);
}

// The argument is ignored; the page's own device is read instead. With tabs, m_remembered is not
// set here, so the first call leaves the current tab alone.
void OutputConfigurationPage::setDevice(const ZvDeviceId&) {
  BrioDevice& dev = device();
  const ZvDeviceId& id = dev.deviceId();
  if (dev.isValid()) {
    ZvString text;
    ZvDeviceId_toString(&id, &text);
    setWindowTitle(QStringLiteral("%1 for KT %2").arg(QStringLiteral("Output configuration options"),
                                                      QString::fromUtf8(text.c_str())));
  } else {
    setWindowTitle(QStringLiteral("Output configuration options"));
  }
  for (int i = 0; i < widgetCount(); ++i) widgetAt(i)->setDevice(dev);
  if (m_stack) {
    m_tbusButton->setEnabled(true);
    m_stringButton->setEnabled(!(ZvDeviceId_isKeldaX(&id) || ZvDeviceId_isKtc(&id) || ZvDeviceId_isVestpack(&id) ||
                                 ZvDeviceId_isKtb2(&id) || ZvDeviceId_isKtaVex(&id)));
    if (dev.isInStringOutputMode()) {
      m_remembered = m_string;
      m_stringButton->setChecked(true);
    } else {
      m_remembered = m_binary;
      m_tbusButton->setChecked(true);
    }
  }
  if (m_remembered) activateWidget(m_remembered);
  resizeToMinimum();
}

// Moving away from m_remembered loads the new editor's default preset and reports a change.
// Clicking back to the remembered mode only shows that editor again, with its contents kept.
void OutputConfigurationPage::setActiveWidget(int index) {
  AbstractOutputConfigurationWidget* editor = widgetAt(index);
  if (editor && editor != m_remembered) {
    editor->selectDefaultConfigurationPreset();
    // Showing another mode than the device's is a change to apply.
    emit configurationChanged();
  }
  setContainerIndex(index < 0 ? (m_stack ? m_stack->currentIndex() : 0) : index);
  resizeToMinimum();
}

// The flag ends up as "already modified, or not the remembered editor". For a device in string
// mode, a switch to the binary editor therefore sets it; without that, the binary editor's apply()
// could return at once.
void OutputConfigurationPage::takeShownEditor() {
  AbstractOutputConfigurationWidget* editor = currentWidget();
  if (!editor) return;
  if (!editor->isModified())
    editor->setModified(editor != m_remembered);
  else
    editor->setModified(true);
  // From now on the shown editor counts as the current one, so a second apply without edits does
  // not force the flag again.
  m_remembered = editor;
}

void OutputConfigurationPage::doApply() {
  takeShownEditor();
  if (AbstractOutputConfigurationWidget* editor = currentWidget()) editor->apply();
}

void OutputConfigurationPage::doUpdateFromDevice() {
  takeShownEditor();
  if (AbstractOutputConfigurationWidget* editor = currentWidget()) editor->update();
}

void OutputConfigurationPage::handleDeviceStateChanged(const ZvDeviceId&, BrioDeviceState::Type newState,
                                                       BrioDeviceState::Type oldState) {
  // Only the start and the end of a recording matter here; other state changes leave the editors
  // as they are.
  if (device().recordingStarted(newState, oldState) || BrioDevice::recordingStopped(newState, oldState))
    for (int i = 0; i < widgetCount(); ++i) widgetAt(i)->updateReadOnlyState();
}

void OutputConfigurationPage::handleChangesSubmitted() { emit configurationChangeApplied(device().deviceId()); }
