/*
 * Wizard page that picks a recorded log, loads it into the mapping session and lets the user
 * choose among the devices found in it. On entry, initializePage takes the file name from the
 * options or the stored settings and loads it at once if it is a log; the load button leads to the
 * same loadTheFile. That shows the outcome as text and hands the found ids to onFileLoaded, which
 * builds one check box per device. From then on the boxes hold the selection, and
 * updateCheckBoxStates derives m_complete and the emitted id list from them.
 */
#include "inputfilepage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "loggingoptions.h"
#include "orvcontrol.h"
#include "ortivogui.h"
#include "userprompt.h"
#include "zvqstring.h"

namespace {

QString idText(const ZvDeviceId& id) {
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  return zorvekToQString(text);
}

QString joined(const ZvDeviceIdArray& ids) {
  QStringList parts;
  for (const ZvDeviceId& id : ids) parts << idText(id);
  return parts.join(QStringLiteral(", "));
}

bool isLogFileName(const QString& name) { return name.endsWith(QStringLiteral(".ktb"), Qt::CaseInsensitive); }

}  // namespace

InputFilePage::InputFilePage(OrtivoGui* wizard) : QWizardPage(wizard), m_wizard(wizard), m_complete(false) {
  setTitle(tr("Input file selection"));
  setSubTitle(tr("Open an orv recording"));
  QLabel* select = new QLabel(tr("Select a log file"));
  select->setObjectName(QStringLiteral("selectLogLabel"));
  QPushButton* load = new QPushButton(tr("&Load..."));
  load->setObjectName(QStringLiteral("loadPushButton"));
  load->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_fileName = new QLineEdit;
  m_fileName->setObjectName(QStringLiteral("filenameLineEdit"));
  m_fileName->setReadOnly(true);
  m_fileName->setFrame(false);
  m_fileName->setEnabled(false);
  m_result = new QLabel;
  m_result->setObjectName(QStringLiteral("resultTextLabel"));
  m_result->setWordWrap(true);
  m_devicesLabel = new QLabel(tr("Use Kinetor(s)"));
  m_devicesLabel->setObjectName(QStringLiteral("useKinetorLabel"));
  m_devicesLabel->hide();
  m_boxLayout = new QVBoxLayout;
  m_selectAll = new QPushButton(QStringLiteral("Select All"));
  m_selectAll->setObjectName(QStringLiteral("selectAllPushButton"));
  m_selectNone = new QPushButton(QStringLiteral("Select None"));
  m_selectNone->setObjectName(QStringLiteral("selectNonePushButton"));
  QGridLayout* grid = new QGridLayout(this);
  grid->addWidget(select, 0, 0);
  grid->addWidget(load, 0, 1);
  grid->addItem(new QSpacerItem(200, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
  grid->addWidget(m_fileName, 1, 0, 1, 3);
  grid->addWidget(m_result, 2, 0, 1, 3);
  grid->addWidget(m_devicesLabel, 3, 0, 1, 3);
  grid->addLayout(m_boxLayout, 4, 0, 1, 3);
  grid->addWidget(m_selectAll, 5, 0);
  grid->addWidget(m_selectNone, 5, 1);
  connect(load, &QPushButton::clicked, this, &InputFilePage::loadClicked);
  connect(m_selectAll, &QPushButton::clicked, this, &InputFilePage::selectAll);
  connect(m_selectNone, &QPushButton::clicked, this, &InputFilePage::selectNone);
}

InputFilePage::~InputFilePage() { clearBoxes(); }

// Deleting a box also takes it out of its parent and layout, as Qt does for a destroyed widget, so
// a repeated load starts with an empty m_boxLayout.
void InputFilePage::clearBoxes() {
  while (!m_boxes.isEmpty()) delete m_boxes.takeLast();
}

int InputFilePage::nextId() const { return ProcessingPageId; }

void InputFilePage::initializePage() {
  clearBoxes();
  m_complete = false;
  m_result->setText(QString());
  const Options o = m_wizard->options();
  // A file name in the options wins over the remembered one and is stored, so a later load dialog
  // starts from it.
  if (!o.fileName.isEmpty()) {
    m_fileName->setText(o.fileName);
    LoggingOptions::setInputFilename(qToZorvekString(o.fileName));
  } else {
    m_fileName->setText(zorvekToQString(LoggingOptions::inputFilename()));
  }
  const QString name = m_fileName->text();
  if (!name.isEmpty() && isLogFileName(name)) {
    loadTheFile();
  } else if (o.quiet) {
    // A quiet run cannot go on without a log file: it ends instead of waiting.
    std::fprintf(stderr, "Not a log file (.ktb): %s\n", name.toLocal8Bit().constData());
    // Posted to the event loop because the wizard is still initializing this page; closing it here
    // would cut into an unfinished page change. With m_wizard as context, the call is dropped if
    // the wizard is destroyed first.
    QTimer::singleShot(0, m_wizard, [this] {
      m_wizard->close();
      QCoreApplication::exit(ORV_EXIT_LOAD_FAILED);
    });
  }
}

void InputFilePage::loadClicked() {
  // The dialog opens at the last used file, or in the log directory when none is stored.
  // Cancelling returns before anything is changed.
  QString start = zorvekToQString(LoggingOptions::inputFilename());
  if (start.isEmpty()) start = zorvekToQString(LoggingOptions::logDirectory());
  const QString name =
      UserPrompt::instance().openFileName(this, tr("Select Input File"), start, tr("Orbiscope Log Files (*.ktb)"));
  if (name.isEmpty()) return;
  LoggingOptions::setInputFilename(qToZorvekString(name));
  m_fileName->setText(zorvekToQString(LoggingOptions::inputFilename()));
  loadTheFile();
}

void InputFilePage::loadTheFile() {
  ZvOrv* handle = m_wizard->orvControl()->handle();
  ZvDeviceIdArray wanted;
  // In real time mode the session is kept and the scanned devices are passed along with the file;
  // otherwise the session is reset first and wanted stays empty.
  if (LoggingOptions::realTimeMode()) wanted = m_wizard->scannedDevices();
  else ZvOrv_reset(handle);
  const ZvString file = qToZorvekString(m_fileName->text());
  ZvDeviceIdArray found;
  ZvResultValue result = 0;
  ZvOrv_loadInputFile(handle, &result, &file, &wanted, &found);
  const QString foundText = joined(found);
  const QString failed = tr("File could not be loaded:\n\n");
  QString text;
  if (result == 0) {
    m_complete = true;
    text = tr("File load ok, found data for:\n%1").arg(foundText);
  } else if (result == 263) {
    text = failed + tr("The log file loaded does not contain the required data for a magnetic field mapping");
  } else if (result == 303) {
    text = failed + tr("The log file loaded is from a different Kinetor than the Kinetor currently attached!\n\n"
                       "Device ID: %1\nDetected IDs: %2")
                        .arg(joined(wanted), foundText);
  } else {
    text = failed + tr("Cannot open log file %1.\nReason (%2) %3)")
                        .arg(m_fileName->text())
                        .arg(result)
                        .arg(QString::fromUtf8(ZvResultValue_toString(result)));
  }
  m_result->setText(text);
  setButtonText(QWizard::NextButton, tr("Start"));
  m_wizard->button(QWizard::NextButton)->setObjectName(QStringLiteral("startPushButton"));
  emit fileLoadedSignal(m_complete ? found : ZvDeviceIdArray());
  onFileLoaded(found);
}

void InputFilePage::onFileLoaded(const ZvDeviceIdArray& devices) {
  clearBoxes();
  for (ZvSize i = 0; i < devices.count(); ++i) {
    QCheckBox* box = new QCheckBox(idText(devices[i]));
    box->setObjectName(QStringLiteral("device%1CheckBox").arg(i + 1));
    connect(box, &QCheckBox::clicked, this, &InputFilePage::updateCheckBoxStates);
    // setChecked does not emit clicked, so filling the list triggers no update per box; the single
    // call after the loop does that work.
    box->setChecked(true);
    m_boxLayout->addWidget(box);
    m_boxes.append(box);
  }
  updateCheckBoxStates();
  // After a successful load m_complete is already true, so updateCheckBoxStates sees no change and
  // does not emit this signal; the emit here makes the wizard refresh its Next button.
  emit completeChanged();
  if (!m_wizard->options().quiet) return;
  if (devices.count() != 0) {
    QTimer::singleShot(0, m_wizard, [this] { nextFrom(m_wizard, InputFilePageId); });
  } else {
    QTimer::singleShot(0, m_wizard, [this] {
      m_wizard->close();
      QCoreApplication::exit(ORV_EXIT_LOAD_FAILED);
    });
  }
}

void InputFilePage::updateCheckBoxStates() {
  bool checked = false;
  ZvDeviceIdArray selected;
  for (QCheckBox* box : m_boxes) {
    if (!box->isChecked()) continue;
    checked = true;
    bool ok = false;
    // The box text is the only store of the id and is read back as base 16, so it must stay
    // exactly what idText produced: "1F" yields 31.
    const ZvDeviceId id = ZvDeviceId_make(box->text().toULong(&ok, 16));
    ZvArray_append(&selected, &id);
  }
  m_devicesLabel->setVisible(!m_boxes.isEmpty());
  if (checked != m_complete) {
    m_complete = checked;
    emit completeChanged();
  }
  emit selectedDevicesUpdated(selected);
}

void InputFilePage::selectAll() {
  for (QCheckBox* box : m_boxes) box->setChecked(true);
  updateCheckBoxStates();
}

void InputFilePage::selectNone() {
  // Leaves no box checked, so the update that follows makes the page incomplete and emits an empty
  // selection.
  for (QCheckBox* box : m_boxes) box->setChecked(false);
  updateCheckBoxStates();
}
