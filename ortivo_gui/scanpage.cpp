/*
 * Starts a device scan whenever the page is entered and turns its result into check boxes, or into
 * a port chooser when nothing was found. onScanDone does the main work: it rebuilds the boxes,
 * publishes the selection through updateCheckBoxStates and, in a quiet run, moves on or quits
 * without the user. The check boxes and the file radio button exclude each other, and the radio
 * button's state alone decides which page follows.
 */
#include "scanpage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "orvcontrol.h"
#include "ortivogui.h"
#include "serialports.h"
#include "zvqstring.h"

ScanPage::ScanPage(OrtivoGui* wizard) : QWizardPage(wizard), m_wizard(wizard), m_scanDone(false) {
  setTitle(tr("Scanning"));
  setSubTitle(tr("Trying to find Zorvek devices"));
  connect(wizard->orvControl(), &OrvControl::scanDone, this, &ScanPage::onScanDone);
  m_panes = new QStackedWidget(this);

  QWidget* scanning = new QWidget;
  QVBoxLayout* l0 = new QVBoxLayout(scanning);
  QLabel* scanLabel = new QLabel(tr("Scanning for devices... Please wait"));
  scanLabel->setObjectName(QStringLiteral("scanTextLabel"));
  l0->addWidget(scanLabel);
  l0->addStretch();

  QWidget* found = new QWidget;
  QVBoxLayout* l1 = new QVBoxLayout(found);
  QLabel* useLabel = new QLabel(tr("Use Kinetor(s)"));
  useLabel->setObjectName(QStringLiteral("useKinetorLabel"));
  l1->addWidget(useLabel);
  m_grid = new QGridLayout;
  l1->addLayout(m_grid);
  m_fileRadio = new QRadioButton(tr("Process previously recorded file"));
  // Qt's auto-exclusion does not reach check boxes, so updateCheckBoxStates and
  // modeUseFileSelected keep this button and the device boxes apart.
  m_fileRadio->setAutoExclusive(false);
  l1->addWidget(m_fileRadio);
  l1->addStretch();
  connect(m_fileRadio, &QRadioButton::clicked, this, &ScanPage::modeUseFileSelected);

  QWidget* none = new QWidget;
  QVBoxLayout* l2 = new QVBoxLayout(none);
  QLabel* noDevices = new QLabel(tr("No devices found"));
  noDevices->setObjectName(QStringLiteral("noDevicesLabel"));
  QLabel* pressPrevious = new QLabel(tr("Press 'Previous' to start a new scan or manually select a port to scan"));
  pressPrevious->setObjectName(QStringLiteral("pressPreviousLabel"));
  QHBoxLayout* row = new QHBoxLayout;
  QLabel* portLabel = new QLabel(tr("Port to scan: "));
  portLabel->setObjectName(QStringLiteral("portToScanLabel"));
  m_ports = new QComboBox;
  m_ports->setObjectName(QStringLiteral("portComboBox"));
  QPushButton* scanPort = new QPushButton(tr("Scan port"));
  scanPort->setObjectName(QStringLiteral("scanPushButton"));
  connect(scanPort, &QPushButton::clicked, this, &ScanPage::manualScan);
  row->addWidget(portLabel);
  row->addWidget(m_ports, 1);
  row->addWidget(scanPort);
  l2->addWidget(noDevices);
  l2->addWidget(pressPrevious);
  l2->addLayout(row);
  l2->addStretch();

  // The order fixes the indexes passed to setCurrentIndex: 0 scanning, 1 devices found, 2 none
  // found.
  m_panes->addWidget(scanning);
  m_panes->addWidget(found);
  m_panes->addWidget(none);
  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->addWidget(m_panes);
}

void ScanPage::showScanning() {
  setTitle(tr("Scanning"));
  setSubTitle(tr("Trying to find Zorvek devices"));
  m_panes->setCurrentIndex(0);
  // Must be cleared before completeChanged, because the wizard answers that signal by asking
  // isComplete again.
  m_scanDone = false;
  emit completeChanged();
}

// The scanning pane is set up before the scan starts, so it cannot cover a result that has already
// arrived.
void ScanPage::initializePage() {
  showScanning();
  ZvOrv_scanOrvDevices(m_wizard->orvControl()->handle());
}

int ScanPage::nextId() const { return m_fileRadio->isChecked() ? InputFilePageId : LogDirPageId; }

// Checked boxes play no part here: with devices found but none ticked, the page is still complete
// and leads to the input file.
bool ScanPage::isComplete() const { return m_scanDone && m_wizard->scannedDevices().count() != 0; }

void ScanPage::manualScan() {
  showScanning();
  ZvPortInfo port;
  const ZvString name = qToZorvekString(m_ports->currentData().toString());
  std::strncpy(port.portName, name.c_str(), sizeof port.portName - 1);
  port.baudrate = 0;
  ZvOrv_scanOrvDevice(m_wizard->orvControl()->handle(), &port);
}

void ScanPage::onScanDone(const ZvDeviceIdArray& devices) {
  emit scanDoneSignal(devices);
  setTitle(tr("Change input type"));
  setSubTitle(tr("Please select one of the following."));
  while (!m_boxes.isEmpty()) delete m_boxes.takeLast();
  const Options o = m_wizard->options();
  bool anyChecked = false;
  if (devices.count() != 0) {
    m_scanDone = true;
    m_panes->setCurrentIndex(1);
    for (ZvSize i = 0; i < devices.count(); ++i) {
      const ZvDeviceId& id = devices[i];
      ZvString text;
      ZvDeviceId_toString(&id, &text);
      QCheckBox* box = new QCheckBox(zorvekToQString(text));
      box->setObjectName(QStringLiteral("device%1CheckBox").arg(i + 1));
      connect(box, &QCheckBox::clicked, this, &ScanPage::updateCheckBoxStates);
      if (ZvDeviceId_isImu(&id)) {
        box->setEnabled(false);
        box->setChecked(false);
        box->setText(box->text() + tr(" - This device is not supported!"));
      } else {
        // An empty device list in the options means every supported device is wanted; otherwise
        // only the listed ones start ticked.
        bool wanted = o.deviceIds.count() == 0;
        for (const ZvDeviceId& w : o.deviceIds) wanted = wanted || w == id;
        box->setChecked(wanted);
        anyChecked = anyChecked || wanted;
      }
      // Fills columns of six: the eighth device (i = 7) lands in row 1, column 1.
      m_grid->addWidget(box, static_cast<int>(i % 6), static_cast<int>(i / 6));
      m_boxes.append(box);
    }
  } else {
    m_ports->clear();
    // The user sees the display name, while the item data keeps the plain port name that
    // manualScan passes on.
    for (const QString& p : qEnumerateSerialPorts()) m_ports->addItem(comPortDisplayName(p), p);
    m_panes->setCurrentIndex(2);
  }
  updateCheckBoxStates();
  setButtonText(QWizard::NextButton, tr("Next"));
  m_wizard->button(QWizard::NextButton)->setObjectName(QStringLiteral("nextPushButton"));
  emit completeChanged();
  if (!o.quiet) return;
  if (anyChecked) {
    // Has to follow updateCheckBoxStates, which has just unchecked the button because a box is
    // ticked. The boxes stay ticked, yet nextId now picks the input file page.
    if (!o.fileName.isEmpty()) m_fileRadio->setChecked(true);
    // A zero timer delays the page change until this slot has returned to the event loop.
    QTimer::singleShot(0, m_wizard, [this] { nextFrom(m_wizard, ScanPageId); });
  } else {
    QTimer::singleShot(0, m_wizard, [this] {
      m_wizard->close();
      QCoreApplication::exit(ORV_EXIT_NO_DEVICE);
    });
  }
}

// Connected to clicked, which setChecked does not emit, so the ticks set by onScanDone are
// published only by its explicit call. With no box ticked it emits an empty array and checks the
// file button.
void ScanPage::updateCheckBoxStates() {
  ZvDeviceIdArray selected;
  bool any = false;
  for (QCheckBox* box : m_boxes) {
    if (!box->isChecked()) continue;
    any = true;
    bool ok = false;
    // The box text doubles as the store of the device ID, read as hexadecimal: "1F" gives 31.
    // Boxes with the unsupported suffix are disabled and unticked, so they never get here. Any
    // text added to a selectable box would break this.
    const ZvDeviceId id = ZvDeviceId_make(box->text().toULongLong(&ok, 16));
    ZvArray_append(&selected, &id);
  }
  m_fileRadio->setChecked(!any);
  emit selectedDevicesUpdated(selected);
}

void ScanPage::modeUseFileSelected() {
  for (QCheckBox* box : m_boxes) box->setChecked(false);
}
