/*
 * Lets the user choose an exporter, its options and an output folder, and checks the resulting
 * file paths before the export may start. The constructor collects the option pages of the
 * exporter factories, setExporterFactories fills the combo box and stacks one page per item, and
 * the current item's text then picks the page shown. File names arrive through setOutputFilepaths,
 * are joined with the folder in the output field, and are checked again when a path or the
 * exporter changes. Export applies the pages, saves the plug-in settings, applies the scenario
 * widget and closes the dialog only once the folder exists.
 */
#include "batchexportdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSizePolicy>
#include <QStackedWidget>

#include "abstractexporterfactory.h"
#include "abstractoptionspage.h"
#include "briodevice.h"
#include "filepathvalidator.h"
#include "pluginmanager.h"
#include "scenariowidget.h"
#include "userprompt.h"
#include "zvqstring.h"

namespace {

// Compared with a page's untranslated category(), so the match does not depend on the language of
// the user interface.
const char* const kExportersCategory = "Exporters";

// Stands in for a factory that gives no page, so that stack index and item index agree.
class EmptyOptionsPage : public AbstractOptionsPage {
 public:
  using AbstractOptionsPage::AbstractOptionsPage;
  QString name() const override { return QString(); }
  QString trName() const override { return QString(); }
  QString category() const override { return QString::fromLatin1(kExportersCategory); }
  QString trCategory() const override { return category(); }
};

}  // namespace

const QString BatchExportDialog::m_filenameText = QStringLiteral("Filename");
// The asterisk points the reader to the remark label, whose error and warning texts begin with one
// too.
const QString BatchExportDialog::m_filenameTextRemark = QStringLiteral("Filename*");

// The dialog keeps a pointer to the device and does not own it. The device must outlive the dialog
// or be replaced through setDevice, because validateFilename reads its log file name on each
// check.
BatchExportDialog::BatchExportDialog(BrioDevice& device, QWidget* parent) : QDialog(parent), m_device(&device) {
  setWindowTitle(tr("Export Open File"));
  setMinimumWidth(766);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(tr("Please configure your export:"), this), 0, 0, 1, 3, Qt::AlignTop);

  const QIcon browseIcon(QStringLiteral(":/orbiscope/Resources/workDirToolbar/browse.png"));
  m_inputPathLabel = new QLabel(tr("Input path"), this);
  m_inputPathLineEdit = new QLineEdit(this);
  m_inputPathLineEdit->setObjectName(QStringLiteral("inputPathLineEdit"));
  m_inputPathPushButton = new QPushButton(browseIcon, QString(), this);
  m_inputPathPushButton->setObjectName(QStringLiteral("inputPathPushButton"));
  m_inputPathPushButton->setToolTip(tr("Browse"));
  grid->addWidget(m_inputPathLabel, 1, 0);
  grid->addWidget(m_inputPathLineEdit, 1, 1);
  grid->addWidget(m_inputPathPushButton, 1, 2);

  m_sessionNameLabel = new QLabel(tr("Session name"), this);
  m_sessionNameLineEdit = new QLineEdit(this);
  m_sessionNameLineEdit->setObjectName(QStringLiteral("sessionNameLineEdit"));
  grid->addWidget(m_sessionNameLabel, 2, 0);
  grid->addWidget(m_sessionNameLineEdit, 2, 1, 1, 2);

  m_outputPathLineEdit = new QLineEdit(this);
  m_outputPathLineEdit->setObjectName(QStringLiteral("outputPathLineEdit"));
  m_outputPathPushButton = new QPushButton(browseIcon, QString(), this);
  m_outputPathPushButton->setObjectName(QStringLiteral("outputPathPushButton"));
  m_outputPathPushButton->setToolTip(tr("Browse"));
  grid->addWidget(new QLabel(tr("Output path"), this), 3, 0);
  grid->addWidget(m_outputPathLineEdit, 3, 1);
  grid->addWidget(m_outputPathPushButton, 3, 2);

  m_filenameLabel = new QLabel(m_filenameText, this);
  m_filenameLabel->setObjectName(QStringLiteral("filenameLabel"));
  m_outputFilenameLineEdit = new QLineEdit(this);
  m_outputFilenameLineEdit->setObjectName(QStringLiteral("outputFilenameLineEdit"));
  // Display only: the names are set by setOutputFilepaths, and getOutputFilepaths reads
  // m_filenames, not this text.
  m_outputFilenameLineEdit->setEnabled(false);
  grid->addWidget(m_filenameLabel, 4, 0);
  grid->addWidget(m_outputFilenameLineEdit, 4, 1);

  m_factoriesComboBox = new QComboBox(this);
  m_factoriesComboBox->setObjectName(QStringLiteral("factoriesComboBox"));
  grid->addWidget(new QLabel(tr("Exporter"), this), 5, 0);
  grid->addWidget(m_factoriesComboBox, 5, 1, 1, 2);

  m_scenarioWidget = new ScenarioWidget(device, this);
  m_scenarioWidget->showButtons(false);
  m_scenarioWidget->showDeviceScenarios(false);
  m_scenarioWidget->showManageButton(false);
  m_scenarioWidget->setEnabled(false);
  grid->addWidget(new QLabel(tr("Filter Profile"), this), 6, 0);
  grid->addWidget(m_scenarioWidget, 6, 1, 1, 2);

  m_remarkLabel = new QLabel(this);
  m_remarkLabel->setObjectName(QStringLiteral("remarkLabel"));
  grid->addWidget(m_remarkLabel, 7, 0, 1, 2);

  m_stack = new QStackedWidget(this);
  m_stack->setObjectName(QStringLiteral("optionsStack"));
  grid->addWidget(m_stack, 8, 0, 1, 3);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  m_exportButton = buttons->button(QDialogButtonBox::Ok);
  m_exportButton->setText(tr("Export"));
  // Stays disabled until updateExporter sees a current item or validateFilename accepts the names
  // with an exporter selected.
  m_exportButton->setEnabled(false);
  m_exportButton->setDefault(true);
  grid->addWidget(buttons, 9, 0, 1, 3);
  buttons->button(QDialogButtonBox::Cancel)->setFocus(Qt::OtherFocusReason);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Goes through applyPagesAndAccept, not straight to accept, which would close the dialog without
  // applying the option pages or saving the plug-in settings.
  connect(buttons, &QDialogButtonBox::accepted, this, &BatchExportDialog::applyPagesAndAccept);

  connect(m_inputPathPushButton, &QPushButton::clicked, this, &BatchExportDialog::browseInput);
  connect(m_outputPathPushButton, &QPushButton::clicked, this, &BatchExportDialog::browseOutput);
  // The signal is textChanged, not textEdited, so paths set by code through setInputPath or
  // setOutputPath are checked as well as typed ones.
  for (QLineEdit* edit : {m_inputPathLineEdit, m_outputPathLineEdit, m_sessionNameLineEdit, m_outputFilenameLineEdit})
    connect(edit, &QLineEdit::textChanged, this, &BatchExportDialog::validateFilename);
  connect(m_factoriesComboBox, &QComboBox::currentTextChanged, this,
          &BatchExportDialog::validateFilename);
  connect(m_factoriesComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &BatchExportDialog::updateExporter);

  // Comes before the pages are requested: a page that reads its values on creation would otherwise
  // start from settings not loaded yet.
  PluginManager::instance()->loadPluginSettings();
  for (AbstractExporterFactory* factory : PluginManager::instance()->objects<AbstractExporterFactory>()) {
    for (AbstractOptionsPage* page : factory->optionsPages(device.deviceId())) {
      if (!page) continue;
      // Parented here until a page goes onto the stack, so none is lost.
      page->setParent(this);
      // A child that is in no layout would appear over the dialog's corner when the dialog is
      // shown. Pages that never reach the stack stay hidden, and the stack shows its current page
      // itself.
      page->hide();
      m_pages.append({page, factory});
    }
  }
}

// Qt's parent links delete the widgets, including pages that were never stacked. The device and
// the factories are only pointed to and are not deleted here.
BatchExportDialog::~BatchExportDialog() = default;

// Swaps the device for the scenario widget and for later checks. The exporter list is filtered by
// device only in setExporterFactories, and the option pages stay those made for the constructor's
// device.
void BatchExportDialog::setDevice(BrioDevice& device) {
  m_device = &device;
  m_scenarioWidget->setDevice(device);
}

// The flag is stored because the widgets' own isVisible would be false as long as the dialog
// itself is not shown.
void BatchExportDialog::setSpecifyInputPath(bool specify) {
  m_specifyInputPath = specify;
  m_inputPathLabel->setVisible(specify);
  m_inputPathLineEdit->setVisible(specify);
  m_inputPathPushButton->setVisible(specify);
}

void BatchExportDialog::setSpecifySessionName(bool specify) {
  m_specifySessionName = specify;
  m_sessionNameLabel->setVisible(specify);
  m_sessionNameLineEdit->setVisible(specify);
}

QString BatchExportDialog::inputPath() const { return m_inputPathLineEdit->text(); }
QString BatchExportDialog::outputPath() const { return m_outputPathLineEdit->text(); }
QString BatchExportDialog::sessionName() const { return m_sessionNameLineEdit->text(); }
void BatchExportDialog::setSessionName(const QString& name) { m_sessionNameLineEdit->setText(name); }
// Shares its label with validateFilename, which replaces or clears this text on its next run once
// file names are set.
void BatchExportDialog::setExtraInfo(const QString& text) { m_remarkLabel->setText(text); }
void BatchExportDialog::setInputPath(const QString& path) { m_inputPathLineEdit->setText(QDir::toNativeSeparators(path)); }
void BatchExportDialog::setOutputPath(const QString& path) {
  m_outputPathLineEdit->setText(QDir::toNativeSeparators(path));
}

// Lists only factories that can export the current device; with an invalid device the list stays
// empty. The item text joins name and extension, so name "Table" with extension "csv" gives "Table
// (*.csv)", and that whole text is what setSelectedExporter has to be given.
void BatchExportDialog::setExporterFactories(const QList<AbstractExporterFactory*>& factories) {
  m_factoriesComboBox->clear();
  for (AbstractExporterFactory* factory : factories) {
    if (!factory || !m_device->isValid() || !factory->canExportDevice(m_device->deviceId())) continue;
    ComboData data;
    data.factory = factory;
    m_factoriesComboBox->addItem(factory->name() + tr(" (*.%1)").arg(factory->extension()),
                                 QVariant::fromValue(data));
  }
  // Connected after the items are added, as the first addItem already changes the current text
  // while its page is not on the stack yet. populateOptionsPages makes the missed call at its end.
  // UniqueConnection keeps a repeated call from connecting the slot twice.
  connect(m_factoriesComboBox, &QComboBox::currentTextChanged, this,
          &BatchExportDialog::pickOptionsForCurrentExporter, Qt::UniqueConnection);
  populateOptionsPages();
}

// Takes, for each item in order, the first collected page that belongs to its factory and has the
// exporters category. Pages of other categories are passed over.
void BatchExportDialog::populateOptionsPages() {
  for (int i = 0; i < m_factoriesComboBox->count(); ++i) {
    AbstractExporterFactory* factory = m_factoriesComboBox->itemData(i).value<ComboData>().factory;
    AbstractOptionsPage* chosen = nullptr;
    for (const Page& p : m_pages) {
      if (p.factory == factory && p.page->category() == QLatin1String(kExportersCategory)) {
        chosen = p.page;
        break;
      }
    }
    if (!chosen) chosen = new EmptyOptionsPage(this);
    m_stack->addWidget(chosen);
    m_stacked.append(chosen);
    AbstractOptionsPage* page = chosen;
    // Must be connected before the next line: direct connections run in the order they were made,
    // so listeners of selectionChanged find the edited option already applied.
    connect(page, &AbstractOptionsPage::itemChanged, page, &AbstractOptionsPage::apply);
    connect(page, &AbstractOptionsPage::itemChanged, this, &BatchExportDialog::selectionChanged);
  }
  pickOptionsForCurrentExporter(m_factoriesComboBox->currentText());
}

QList<AbstractOptionsPage*> BatchExportDialog::stackedPages() const { return m_stacked; }

// Finds the page by the item's position, so the page order must follow the item order. A text that
// matches no item gives -1 and leaves the current page as it is.
void BatchExportDialog::pickOptionsForCurrentExporter(const QString& itemText) {
  const int index = m_factoriesComboBox->findText(itemText, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index < 0 || index >= m_stack->count()) return;
  // A stacked widget sizes itself for its largest page unless the others have the Ignored policy.
  // With pages 300 and 120 high and the second one current, the hint falls to 120 and adjustSize
  // can shrink the dialog.
  for (int i = 0; i < m_stack->count(); ++i)
    if (i != index) m_stack->widget(i)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  m_stack->setCurrentIndex(index);
  m_stack->widget(index)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  adjustSize();
}

void BatchExportDialog::setSelectedExporter(const QString& text) {
  const int index = m_factoriesComboBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // An unknown text, such as a remembered exporter that does not fit this device, falls back to
  // the first item; an empty list gives -1.
  m_factoriesComboBox->setCurrentIndex(index >= 0 ? index : (m_factoriesComboBox->count() > 0 ? 0 : -1));
}

QString BatchExportDialog::selectedExporter() const { return m_factoriesComboBox->currentText(); }

// Gives null when no item is current, which validateFilename uses to keep Export disabled.
AbstractExporterFactory* BatchExportDialog::exporterFactory() const {
  const int index = m_factoriesComboBox->currentIndex();
  if (index < 0) return nullptr;
  const QVariant data = m_factoriesComboBox->itemData(index);
  if (!data.canConvert<ComboData>()) return nullptr;
  return data.value<ComboData>().factory;
}

// Index -1, as after clearing the list, disables Export. The signal is emitted in that case too,
// so a listener must cope with a null exporterFactory.
void BatchExportDialog::updateExporter(int index) {
  m_exportButton->setEnabled(index >= 0);
  if (m_exportButton->isEnabled()) m_exportButton->setFocus(Qt::OtherFocusReason);
  emit selectionChanged();
}

// QDir::filePath returns an absolute name unchanged, so the folder counts only for relative names:
// "/data" and "a.csv" give "/data/a.csv".
QString BatchExportDialog::createPath(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

void BatchExportDialog::setOutputFilepaths(const PathMap& paths) {
  m_filenames.clear();
  m_outputFilepaths = paths;
  // Only the name is kept; the folder of the given path is dropped in favour of the output field.
  for (const auto& entry : paths) m_filenames[entry.first] = QFileInfo(entry.second).fileName();
  if (!m_filenames.empty()) m_outputFilenameLineEdit->setText(m_filenames.begin()->second);
  // Equal names do not change the field: the check runs here too, as the folder or the
  // open file may have changed.
  validateFilename();
}

// Rebuilds the paths from the stored names and the folder as it is now. A path set as "/old/a.csv"
// comes back as "/new/a.csv" once the output field reads "/new".
BatchExportDialog::PathMap BatchExportDialog::getOutputFilepaths() {
  m_outputFilepaths.clear();
  for (const auto& entry : m_filenames) m_outputFilepaths[entry.first] = createPath(outputPath(), entry.second);
  return m_outputFilepaths;
}

void BatchExportDialog::validateFilename(const QString&) {
  if (m_filenames.empty()) return;
  // The canonical form resolves links and ".." so that two spellings of one file compare equal. It
  // is empty when the file does not exist, for instance when the device has no log file.
  const QString openFile = QFileInfo(zorvekToQString(m_device->logFileName())).canonicalFilePath();
  bool invalid = false, existing = false;
  for (const auto& entry : m_filenames) {
    const QString path = createPath(outputPath(), entry.second);
    // Without the test for an empty openFile, an output file that does not exist yet would also
    // have an empty canonical path, match it and be refused.
    const QFileInfo info(path);
    // The log file being read can never be its own output.
    if (!openFile.isEmpty() && info.canonicalFilePath() == openFile)
      invalid = true;
    else if (info.exists())
      existing = true;
    else if (FilePathValidator::validateFilePath(path) != 1)
      invalid = true;
  }
  const bool one = m_filenames.size() == 1;
  // An invalid name outranks an existing one: if one of three files exists and another is invalid,
  // the error is shown and Export is disabled. Existing files alone give a warning and still allow
  // the export.
  if (invalid) {
    m_filenameLabel->setText(m_filenameTextRemark);
    m_outputFilenameLineEdit->setStyleSheet(QStringLiteral("QLineEdit{color: darkred;}"));
    m_remarkLabel->setText(one ? QStringLiteral("*Error: Filename is invalid")
                               : QStringLiteral("*Error: One or more filename are invalid"));
    m_exportButton->setEnabled(false);
  } else if (existing) {
    m_filenameLabel->setText(m_filenameTextRemark);
    m_outputFilenameLineEdit->setStyleSheet(QStringLiteral("QLineEdit{color: red;}"));
    m_remarkLabel->setText(one ? QStringLiteral("*Warning: File already exists. File will be overwritten")
                               : QStringLiteral("*Warning: One or more file already exists. Files will be overwritten"));
    m_exportButton->setEnabled(exporterFactory() != nullptr);
  } else {
    m_filenameLabel->setText(m_filenameText);
    m_outputFilenameLineEdit->setStyleSheet(QStringLiteral("QLineEdit{color: default;}"));
    m_remarkLabel->setText(QString());
    m_exportButton->setEnabled(exporterFactory() != nullptr);
  }
}

void BatchExportDialog::applyPagesAndAccept() {
  // The settings are complete before the export thread can read them.
  for (AbstractOptionsPage* page : m_stacked) page->apply();
  PluginManager::instance()->savePluginSettings();
  accept();
}

// Closes at once if the folder exists; otherwise the answer to the question decides, and the
// dialog stays open on No.
void BatchExportDialog::accept() {
  m_scenarioWidget->apply();
  if (QFileInfo(outputPath()).isDir()) {
    QDialog::accept();
    return;
  }
  UserPrompt::Box box;
  box.icon = QMessageBox::Question;
  box.title = tr("Directory Does Not Exist");
  box.text = tr("The path %1 does not exist.").arg(outputPath());
  box.informativeText = tr("Create it?");
  box.buttons = QMessageBox::Yes | QMessageBox::No;
  box.defaultButton = QMessageBox::Yes;
  maybeCreatePath(UserPrompt::instance().messageBox(this, box));
}

void BatchExportDialog::maybeCreatePath(int answer) {
  if (answer != QMessageBox::Yes) return;
  // mkpath also creates missing parent folders. An empty path is not tried and leads to the same
  // warning as a failed creation, with the dialog still open for a correction.
  if (!outputPath().isEmpty() && QDir().mkpath(outputPath())) {
    QDialog::accept();
    return;
  }
  UserPrompt::Box box;
  box.icon = QMessageBox::Warning;
  box.title = tr("Directory Not Created");
  box.text = tr("Could not create the directory \"%1\"").arg(outputPath());
  UserPrompt::instance().messageBox(this, box);
}

void BatchExportDialog::browseInput() {
  const QString folder = UserPrompt::instance().existingDirectory(nullptr, tr("Choose Input Folder"), inputPath());
  // An empty result is taken as no choice and keeps the current path.
  if (!folder.isEmpty()) setInputPath(folder);
}

void BatchExportDialog::browseOutput() {
  const QString folder = UserPrompt::instance().existingDirectory(nullptr, tr("Choose Output Folder"), outputPath());
  if (!folder.isEmpty()) setOutputPath(folder);
}
