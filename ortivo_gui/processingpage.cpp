/*
 * Runs the processing step of the wizard: it starts the library on the selected devices, collects
 * a result for each, shows the figures and plots, and writes the chosen results out.
 * initializePage creates one row per device in the processing state, and onProcessDone fills a row
 * whenever a device finishes. The rows in m_items are the shared state: their grades and check
 * marks decide whether the page is complete, what may be written and which exit code results. Once
 * no row is processing, the page unlocks its buttons, or in quiet mode writes if asked and ends
 * the program.
 */
#include "processingpage.h"

#include "orvresultdata.h"
#include "orvresultviewer.h"
#include "orvspherewidget.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "loggingoptions.h"
#include "orvcontrol.h"
#include "journaller.h"
#include "ortivogui.h"
#include "userprompt.h"
#include "zvqstring.h"

// ---- OrvDeviceItem ------------------------------------------------------------------

OrvDeviceItem::OrvDeviceItem(const ZvDeviceId& id, QTreeWidget* tree)
    : QTreeWidgetItem(tree), m_id(id), m_result(ZvOrvResultFailed), m_usedPoints(0), m_in3d(true), m_writeStatus(1),
      m_before{0, 0, 0}, m_after{0, 0, 0} {
  // Passing the tree to the base constructor has already inserted the row, and the tree deletes
  // it. The row counts as failed and not written until setResultValue and setWriteStatus say
  // otherwise.
  setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  setText(1, zorvekToQString(text));
  if (tree) tree->resizeColumnToContents(1);
}

void OrvDeviceItem::setChecked(bool checked) { setCheckState(0, checked ? Qt::Checked : Qt::Unchecked); }

void OrvDeviceItem::setCheckBoxSelectable(bool selectable) {
  setFlags(selectable ? Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled
                      : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

// The default covers a failed result as well as a value outside the enum.
QString OrvDeviceItem::gradeText(ZvOrvResultValue value) {
  switch (value) {
    case ZvOrvResultBad: return QStringLiteral("Bad");
    case ZvOrvResultAcceptable: return QStringLiteral("Acceptable");
    case ZvOrvResultGood: return QStringLiteral("Good");
    case ZvOrvResultProcessing: return QStringLiteral("Processing");
    default: return QStringLiteral("Failed");
  }
}

QString OrvDeviceItem::writeStatusText(OrvWriteStatus status) {
  switch (status) {
    case 0: return QStringLiteral("Failed to write");
    case 1: return QStringLiteral("Not written");
    case 2: return QStringLiteral("Written");
    default: return QString();
  }
}

// The grade sets the colour and the check mark together. Acceptable and good rows start ticked, a
// bad one has to be ticked by the user, and failed or processing rows cannot be ticked by hand.
// The grade is stored first because the changes below make the tree emit itemChanged, whose slot
// reads the grades to update the write button.
void OrvDeviceItem::setResultValue(ZvOrvResultValue value) {
  m_result = value;
  setText(2, gradeText(value));
  // Red serves a failed result and also an unknown value, which keeps its check state.
  QColor colour(255, 51, 51);
  switch (value) {
    case ZvOrvResultFailed: setChecked(false), setCheckBoxSelectable(false); break;
    case ZvOrvResultBad: colour = QColor(255, 153, 51), setChecked(false), setCheckBoxSelectable(true); break;
    case ZvOrvResultAcceptable: colour = QColor(255, 255, 51), setChecked(true), setCheckBoxSelectable(true); break;
    case ZvOrvResultGood: colour = QColor(51, 255, 51), setChecked(true), setCheckBoxSelectable(true); break;
    case ZvOrvResultProcessing: colour = Qt::white, setChecked(false), setCheckBoxSelectable(false); break;
    default: break;
  }
  setBackground(2, colour);
  if (treeWidget()) treeWidget()->resizeColumnToContents(2);
}

// Three doubles in a row: the compiler does not notice a swap, so callers must keep to deviation,
// average, maximum.
void OrvDeviceItem::setBeforeValues(double stdDev, double avg, double max) {
  m_before[0] = stdDev, m_before[1] = avg, m_before[2] = max;
}

void OrvDeviceItem::setAfterValues(double stdDev, double avg, double max) {
  m_after[0] = stdDev, m_after[1] = avg, m_after[2] = max;
}

// ---- ProcessingPage -----------------------------------------------------------------

namespace {

// The text stands only until updateDeviceResultsView puts a value in. The object name is what
// label() searches for later, so it must be unique within the page.
QLabel* valueLabel(const char* name) {
  QLabel* l = new QLabel(QStringLiteral("TextLabel"));
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QGroupBox* group(const QString& title, const QList<QPair<QString, const char*>>& rows) {
  QGroupBox* box = new QGroupBox(title);
  QFormLayout* form = new QFormLayout(box);
  for (const auto& r : rows) form->addRow(r.first, valueLabel(r.second));
  return box;
}

QString orvDeviceIdText(const ZvDeviceId& id) {
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  return zorvekToQString(text);
}

// A box with just an OK button informs; any other set of buttons asks, and the caller compares the
// returned button.
QMessageBox::StandardButton orvPageBox(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
  UserPrompt::Box box;
  box.icon = buttons == QMessageBox::Ok ? QMessageBox::Information : QMessageBox::Question;
  box.title = title;
  box.text = text;
  box.buttons = buttons;
  return UserPrompt::instance().messageBox(parent, box);
}

}  // namespace

ProcessingPage::ProcessingPage(OrtivoGui* wizard) : QWizardPage(wizard), m_wizard(wizard) {
  setTitle(tr("Processing"));
  setSubTitle(tr("Processing captured data"));
  QWidget* form = new QWidget;
  form->setObjectName(QStringLiteral("OrvResultsWidget"));
  QGridLayout* grid = new QGridLayout(form);
  grid->setObjectName(QStringLiteral("orvResultsGridLayout"));
  m_tree = new QTreeWidget;
  m_tree->setObjectName(QStringLiteral("treeWidget"));
  m_tree->setColumnCount(3);
  m_tree->setHeaderLabels({QString(), tr("Device ID"), tr("Result")});
  m_tree->header()->setStretchLastSection(false);
  m_tree->setMinimumWidth(210);
  m_tree->setMaximumWidth(250);
  // The tree fills column 0 over three rows. The plots take rows 0 and 1 beside it, the value
  // groups row 2 and the buttons row 3.
  grid->addWidget(m_tree, 0, 0, 3, 1);
  QWidget* spherePlot = new QWidget;
  spherePlot->setObjectName(QStringLiteral("spherePlotWidget"));
  spherePlot->setMinimumSize(250, 250);
  spherePlot->setBaseSize(100, 100);
  QVBoxLayout* sphereLayout = new QVBoxLayout(spherePlot);
  m_sphereView = new OrvSphereResultView;
  // Embedded: not windows of their own.
  m_sphereView->setAttribute(Qt::WA_DeleteOnClose, false);
  sphereLayout->addWidget(m_sphereView);
  m_normView = new OrvNormResultView;
  m_normView->setAttribute(Qt::WA_DeleteOnClose, false);
  m_normView->setToolBarHidden(true);
  grid->addWidget(spherePlot, 0, 1, 2, 1);
  QWidget* normPlot = new QWidget;
  normPlot->setObjectName(QStringLiteral("normPlotWidget"));
  normPlot->setMinimumSize(540, 250);
  normPlot->setSizeIncrement(100, 100);
  QVBoxLayout* normLayout = new QVBoxLayout(normPlot);
  normLayout->addWidget(m_normView);
  grid->addWidget(normPlot, 0, 2, 2, 1);
  QHBoxLayout* groups = new QHBoxLayout;
  groups->addWidget(group(tr("Overview"), {{tr("Result:"), "resultLabel"},
                                           {tr("Used points:"), "usedPointsLabel"},
                                           {tr("Mode:"), "orvModeLabel"},
                                           {tr("Status:"), "statusLabel"}}));
  groups->addWidget(group(tr("Before ORV"), {{tr("Standard deviation:"), "stdDevBeforeLabel"},
                                             {tr("Average:"), "averageBeforeLabel"},
                                             {tr("Maximum error:"), "maximumErrorBeforeLabel"}}));
  groups->addWidget(group(tr("After ORV"), {{tr("Standard deviation:"), "stdAfterDevLabel"},
                                            {tr("Average:"), "averageAfterLabel"},
                                            {tr("Maximum error:"), "maximumErrorAfterLabel"}}));
  grid->addLayout(groups, 2, 1, 1, 2);
  m_write = new QPushButton(tr("Write to selected devices"));
  m_write->setObjectName(QStringLiteral("writePushButton"));
  grid->addWidget(m_write, 3, 0);
  m_advanced = new QPushButton(tr("Advanced Results"));
  m_advanced->setObjectName(QStringLiteral("advResultsPushButton"));
  m_advanced->setEnabled(false);
  grid->addWidget(m_advanced, 3, 2, Qt::AlignRight);
  QGridLayout* layout = new QGridLayout(this);
  layout->addWidget(form);

  // Results arrive through this signal, one device at a time. A tick in the tree reaches
  // updateWriteButton through itemChanged, and choosing a row reaches updateDeviceResultsView.
  connect(wizard->orvControl(), &OrvControl::orvDone, this, &ProcessingPage::onProcessDone);
  connect(wizard, &QWizard::customButtonClicked, this, &ProcessingPage::restartButtonClicked);
  connect(m_write, &QPushButton::clicked, this, &ProcessingPage::writeClicked);
  connect(m_tree, &QTreeWidget::itemChanged, this, &ProcessingPage::updateWriteButton);
  connect(m_advanced, &QPushButton::clicked, this, &ProcessingPage::showResultsClicked);
  connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &ProcessingPage::updateDeviceResultsView);
}

// The child widgets are deleted only after this body and the members are gone. Without the
// disconnects, a signal from the dying tree could still run a slot that walks m_items.
ProcessingPage::~ProcessingPage() {
  disconnect(m_tree, nullptr, this, nullptr);
  disconnect(m_write, nullptr, this, nullptr);
  disconnect(m_advanced, nullptr, this, nullptr);
  // Each viewer is a child of the page and is also held by a shared pointer. Releasing it here
  // takes it out of the child list, so the base class does not delete it a second time.
  m_viewers.clear();
  m_items.clear();
}

// Null when no label has this name. updateDeviceResultsView uses the result without a check, so
// the names there must match those given in the constructor.
QLabel* ProcessingPage::label(const char* objectName) const {
  return findChild<QLabel*>(QString::fromLatin1(objectName));
}

void ProcessingPage::initializePage() {
  m_wizard->setButtonText(QWizard::CustomButton1, tr("&Restart"));
  m_wizard->setOption(QWizard::HaveCustomButton1, true);
  m_wizard->button(QWizard::CustomButton1)->setObjectName(QStringLiteral("restartPushButton"));
  // Restart and Cancel stay locked while the library works; onProcessDone unlocks them after the
  // last device.
  m_wizard->button(QWizard::CustomButton1)->setEnabled(false);
  m_wizard->button(QWizard::CancelButton)->setEnabled(false);
  // The list is emptied before the tree deletes the rows, so a slot that the tree triggers
  // meanwhile finds no pointers to deleted rows.
  m_items.clear();
  m_tree->clear();
  m_writeFailed = false;
  m_write->setEnabled(false);
  m_advanced->setEnabled(false);
  const ZvDeviceIdArray selection = m_wizard->selectedDevices();
  // All rows must exist before processing starts: onProcessDone drops a result without a row, and
  // a list still incomplete could look finished too early.
  for (const ZvDeviceId& id : selection) {
    OrvDeviceItem* item = new OrvDeviceItem(id, m_tree);
    item->setResultValue(ZvOrvResultProcessing);
    m_items.append(item);
  }
  ZvOrv_startProcessing_1(m_wizard->orvControl()->handle(), &selection);
  // Without devices no result will arrive to end a quiet run, so it ends here. The zero timer lets
  // this function return to the event loop before the wizard closes.
  if (selection.count() == 0 && m_wizard->options().quiet)
    QTimer::singleShot(0, m_wizard, [this] {
      m_wizard->close();
      QCoreApplication::exit(ORV_EXIT_RECORDING_FAILED);
    });
}

bool ProcessingPage::isComplete() const { return isProcessingDone(); }

// An empty list counts as done.
bool ProcessingPage::isProcessingDone() const {
  for (const auto& i : m_items)
    if (i->resultValue() == ZvOrvResultProcessing) return false;
  return true;
}

// The grade is tested beside the check mark because a quiet run with writing ticks failed rows
// too. writeClicked uses the same condition, so the button is enabled exactly when there is
// something to write.
bool ProcessingPage::oneOkAndChecked() const {
  for (const auto& i : m_items)
    if (i->isChecked() && i->resultValue() != ZvOrvResultFailed && i->resultValue() != ZvOrvResultProcessing)
      return true;
  return false;
}

bool ProcessingPage::oneFailed() const {
  for (const auto& i : m_items)
    if (i->resultValue() == ZvOrvResultFailed) return true;
  return false;
}

// A failed write outranks all else, then a row still processing, then a value outside the enum;
// after that the worst grade decides. Good and bad together give the code for bad. The comparisons
// need the enum to rise from failed through bad, acceptable and good to processing. With no rows
// the answer is good.
int ProcessingPage::exitCode() const {
  if (m_writeFailed) return ORV_EXIT_WRITE_FAILED;
  int worst = ZvOrvResultGood;
  for (const auto& i : m_items) {
    const ZvOrvResultValue r = i->resultValue();
    if (r == ZvOrvResultProcessing) return ORV_EXIT_OTHER;
    if (r < ZvOrvResultFailed || r > ZvOrvResultProcessing) return ORV_EXIT_PROCESSING_FAILED;
    if (r < worst) worst = r;
  }
  switch (worst) {
    case ZvOrvResultBad: return ORV_EXIT_BAD;
    case ZvOrvResultAcceptable: return ORV_EXIT_ACCEPTABLE;
    case ZvOrvResultGood: return ORV_EXIT_GOOD;
    default: return ORV_EXIT_PROCESSING_FAILED;
  }
}

// Called once for each finished device. The first part fills that device's row; the part under
// isProcessingDone runs only when no row is left processing.
void ProcessingPage::onProcessDone(const ZvDeviceId& device, ZvOrvResultValue result) {
  setTitle(tr("Results"));
  setSubTitle(QStringLiteral(" "));
  OrvDeviceItem* row = nullptr;
  for (const auto& i : m_items)
    if (i->deviceId().number == device.number) row = i;
  // A device that is not in the list changes nothing but the titles.
  if (!row) return;
  ZvOrv* h = m_wizard->orvControl()->handle();
  row->setResultValue(result);
  row->setWriteStatus(1);
  // The vector is needed only for its size, which is the number of used points. It is constructed
  // empty for the library to fill and must be destructed to release what it holds.
  ZvVector used;
  ZvVector_construct(&used, 0, nullptr);
  row->setUsedPoints(static_cast<int>(ZvOrv_getNormGeoSelMagFieldMeas(h, &used, &device)->size));
  ZvVector_destruct(&used);
  row->setIn3dMode(ZvOrv_isMap3D(h, &device) != 0);
  // The same three figures are fetched before and after the compensation. Mind the order: they are
  // fetched as maximum, average, deviation but passed on the other way round.
  const double maxB = ZvOrv_getMaxErrorValNormGeoSelMagFieldMeas(h, &device);
  const double avgB = ZvOrv_getAvgValNormGeoSelMagFieldMeas(h, &device);
  const double stdB = ZvOrv_getStdDevNormGeoSelMagFieldMeas(h, &device);
  row->setBeforeValues(stdB, avgB, maxB);
  const double maxA = ZvOrv_getMaxErrorValNormGeoSelMagFieldOrv(h, &device);
  const double avgA = ZvOrv_getAvgValNormGeoSelMagFieldOrv(h, &device);
  const double stdA = ZvOrv_getStdDevNormGeoSelMagFieldOrv(h, &device);
  row->setAfterValues(stdA, avgA, maxA);
  const Options o = m_wizard->options();
  // A quiet run has no user to tick rows, so every row is ticked, even a bad one. Failed rows get
  // a tick too, but writeClicked leaves them out.
  if (o.quiet && o.write) row->setChecked(true);
  if (isProcessingDone()) {
    // Selecting the first row makes the tree signal a selection change, which fills the labels and
    // the plots.
    if (!m_items.isEmpty()) m_tree->setCurrentItem(m_items.first());
    m_advanced->setEnabled(true);
    if (oneFailed() && !o.quiet)
      orvPageBox(this, m_wizard->windowTitle(),
                 tr("Failed devices: Make sure to move the trackers together with the object in multiple "
                    "orientations. Do not rotate or accelerate too fast. Refer to the Ortivo User "
                    "Manual for detailed instructions and examples."));
    m_wizard->button(QWizard::CustomButton1)->setEnabled(true);
    m_wizard->button(QWizard::CancelButton)->setEnabled(true);
    // Makes the wizard ask isComplete again, which now returns true.
    emit completeChanged();
    if (o.quiet) {
      // The write has to come before exitCode, because writeClicked sets the flag that exitCode
      // looks at first.
      if (o.write) {
        updateWriteButton();
        writeClicked();
      }
      const int code = exitCode();
      // The code is fixed now and captured by value; closing waits for the event loop, so the rest
      // of this function still runs on a live page.
      QTimer::singleShot(0, m_wizard, [this, code] {
        m_wizard->close();
        QCoreApplication::exit(code);
      });
    }
  }
  updateWriteButton();
  updateDeviceResultsView();
}

// The signal covers all custom buttons, hence the test. The viewers show results of the run being
// discarded and go first. Removing the button's option hides it on the earlier pages, and
// initializePage brings it back.
void ProcessingPage::restartButtonClicked(int which) {
  if (which != QWizard::CustomButton1) return;
  m_viewers.clear();
  m_wizard->setOption(QWizard::HaveCustomButton1, false);
  m_wizard->back();
  m_wizard->restart();
}

void ProcessingPage::updateWriteButton() {
  m_write->setText(LoggingOptions::realTimeMode() ? tr("&Write to selected devices")
                                                  : tr("&Write file for selected devices"));
  m_write->setEnabled(oneOkAndChecked());
}

// Derives the name from the recording. Live, a.ktb becomes a_result.bin, or a_result_ID.bin when
// another listed device logs to the same file, since the second result would otherwise overwrite
// the first. Offline the device id is part of the name in each case.
QString ProcessingPage::createResultFilename(const ZvDeviceId& device) const {
  const QString idText = orvDeviceIdText(device);
  QString name;
  QString source;
  if (LoggingOptions::realTimeMode()) {
    source = zorvekToQString(LoggingOptions::getFilename(device));
    // Units of one station share a log file: each result carries its device id then.
    bool shared = false;
    for (const auto& i : m_items)
      if (i->deviceId().number != device.number &&
          zorvekToQString(LoggingOptions::getFilename(i->deviceId())) == source)
        shared = true;
    name = source;
    name.replace(QStringLiteral(".ktb"),
                 shared ? QStringLiteral("_result_%1.bin").arg(idText) : QStringLiteral("_result.bin"),
                 Qt::CaseInsensitive);
  }
  // Reached when working from a file, and also live when the device has no log file name of its
  // own.
  if (source.isEmpty()) {
    source = zorvekToQString(LoggingOptions::inputFilename());
    name = source;
    name.replace(QStringLiteral(".ktb"), QStringLiteral("_result_%1.bin").arg(idText), Qt::CaseSensitive);
  }
  // Nothing replaced, or the name of a recording: the suffix goes after the whole name.
  bool recording = name == zorvekToQString(LoggingOptions::inputFilename());
  for (const ZvString& f : *LoggingOptions::filenames()) recording = recording || name == zorvekToQString(f);
  // Keeps a result from overwriting a recording. The offline replacement is case-sensitive, so
  // a.KTB stays unchanged there and ends up as a.KTB_result_ID.bin.
  if (name == source || recording) name += QStringLiteral("_result_%1.bin").arg(idText);
  return name;
}

// Takes the ticked rows that have a usable grade. Live, each result goes to a file and then to the
// device's memory; offline it goes to a file only. Quiet mode asks nothing and shows no box.
void ProcessingPage::writeClicked() {
  ZvOrv* h = m_wizard->orvControl()->handle();
  const bool quiet = m_wizard->options().quiet;
  ZvDeviceIdArray ids;
  for (const auto& i : m_items)
    if (i->isChecked() && i->resultValue() != ZvOrvResultFailed && i->resultValue() != ZvOrvResultProcessing)
      ZvArray_append(&ids, &i->deviceId());
  // Returns how many rows took the status, so the live branch can list a device once for each
  // matching row and the offline branch can tell whether any row matched.
  const auto setStatus = [this](const ZvDeviceId& id, OrvWriteStatus status) {
    int rows = 0;
    for (const auto& i : m_items)
      if (i->deviceId() == id) i->setWriteStatus(status), ++rows;
    return rows;
  };
  QString written;
  if (LoggingOptions::realTimeMode()) {
    // The files are written before the question below, so answering No still leaves them on disk.
    // A failure here is only logged and does not stop the write to the device.
    for (const ZvDeviceId& id : ids) {
      const QString name = createResultFilename(id);
      const ZvString file = qToZorvekString(name);
      if (!ZvOrv_writeResultToFile(h, &id, &file))
        JLOG(ALERT, "Could not write the result of " << orvDeviceIdText(id).toStdString() << " to "
                                                     << name.toStdString());
    }
    // The quiet test comes first, so the box never opens in a quiet run. Anything but Yes leaves
    // the write status of the rows as it was.
    if (!quiet && orvPageBox(this, m_wizard->windowTitle(),
                             tr("Are you sure you want to write to Kinetor non-volatile memory?"),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return;
    // One device's failure does not stop the others; failures are gathered and reported together
    // at the end.
    ZvDeviceIdArray failed;
    for (const ZvDeviceId& id : ids) {
      if (ZvOrv_writeResultToKt(h, &id)) {
        for (int n = setStatus(id, 2); n > 0; --n) written += QStringLiteral("\n") + orvDeviceIdText(id);
      } else {
        setStatus(id, 0);
        ZvArray_append(&failed, &id);
      }
    }
    if (!quiet) orvPageBox(this, m_wizard->windowTitle(), tr("Written to device(s):\n%1").arg(written));
    if (failed.count() > 0) {
      QString list;
      for (const ZvDeviceId& id : failed) list += QStringLiteral("\n") + orvDeviceIdText(id);
      const QString text =
          tr("Could not write results to save KT Settings to non-volatile memory for device(s):\n%1").arg(list);
      // Quiet mode reports on standard output and sets the flag that exitCode turns into the write
      // failure code. The flush brings the text out before the program ends.
      if (quiet) {
        std::fputs((text + QStringLiteral("\n")).toLatin1().constData(), stdout);
        std::fflush(stdout);
        m_writeFailed = true;
      } else {
        orvPageBox(this, m_wizard->windowTitle(), text);
      }
    }
  } else {
    for (const ZvDeviceId& id : ids) {
      const QString name = createResultFilename(id);
      const ZvString file = qToZorvekString(name);
      // A file is listed only when the write succeeded and a row took the new status.
      if (ZvOrv_writeResultToFile(h, &id, &file) && setStatus(id, 2) > 0)
        written += QStringLiteral("\n") + name;
    }
    if (!quiet) orvPageBox(this, m_wizard->windowTitle(), tr("Written to file(s):\n%1").arg(written));
  }
  // The selected row may have a new write status, which the label shows only after this call.
  updateDeviceResultsView();
}

// Uses find rather than the index operator, so asking for a viewer never adds an empty entry.
OrvResultViewer* ProcessingPage::viewer(const ZvDeviceId& device) const {
  const auto it = m_viewers.find(device);
  return it == m_viewers.end() ? nullptr : it->second.get();
}

void ProcessingPage::showResultsClicked() {
  // The cast holds because initializePage puts only OrvDeviceItem rows into the tree. Without a
  // current row nothing opens.
  if (OrvDeviceItem* row = static_cast<OrvDeviceItem*>(m_tree->currentItem())) viewResults(row->deviceId());
}

// One viewer is kept per device until a restart. The index operator adds an empty pointer at the
// first call, and the reference lets the block below fill it in place. A second call for the same
// device only brings that viewer to the front, with the plots it already has.
void ProcessingPage::viewResults(const ZvDeviceId& device) {
  std::shared_ptr<OrvResultViewer>& v = m_viewers[device];
  if (!v) {
    v = std::make_shared<OrvResultViewer>(this);
    v->setWindowTitle(tr("Ortivo Results for %1").arg(orvDeviceIdText(device)));
    // The data must be read before the four plots open, since each view takes its points when it
    // is created.
    v->setOrvResultData(m_wizard->orvControl()->handle(), device);
    v->handleNewNormPlot();
    v->handleNewQuiverPlot();
    v->handleNewResidualPlot();
    v->handleNewSpherePlot();
  }
  v->showMaximized();
  v->raise();
  // Tiling divides the area's current size, so it follows showing the window maximised.
  v->handleActionTileSubWindows();
}

// Runs after a selection change, a finished device and a write. Without a current row, or while
// that row is still processing, the page keeps showing what it had.
void ProcessingPage::updateDeviceResultsView() {
  OrvDeviceItem* row = static_cast<OrvDeviceItem*>(m_tree->currentItem());
  if (!row || row->resultValue() == ZvOrvResultProcessing) return;
  label("resultLabel")->setText(OrvDeviceItem::gradeText(row->resultValue()));
  label("usedPointsLabel")->setNum(row->usedPoints());
  label("orvModeLabel")->setText(row->in3dMode() ? QStringLiteral("3D") : QStringLiteral("2D"));
  label("statusLabel")->setText(OrvDeviceItem::writeStatusText(row->writeStatus()));
  label("stdDevBeforeLabel")->setNum(row->stdDevBefore());
  label("averageBeforeLabel")->setNum(row->avgBefore());
  label("maximumErrorBeforeLabel")->setNum(row->maxBefore());
  label("stdAfterDevLabel")->setNum(row->stdDevAfter());
  label("averageAfterLabel")->setNum(row->avgAfter());
  label("maximumErrorAfterLabel")->setNum(row->maxAfter());
  // The views show the new data before the previous data goes.
  std::unique_ptr<OrvResultData> data(new OrvResultData);
  data->read(*m_wizard->orvControl()->handle(), row->deviceId());
  // Both views keep pointers into this object. Moving the owning pointer below does not move the
  // object, so those pointers stay valid, while the assignment deletes the data shown before.
  m_sphereView->setData(*data);
  m_normView->setData(*data);
  m_resultData = std::move(data);
}
