/*
 * Lets the user type, pick or clear the path of a file and keeps it in the application settings.
 * The constructor reads the stored path into the line edit, and browsing and clearing only change
 * that text. Nothing is written until apply() compares the text with the path read at
 * construction, stores a different one and tells the callback.
 */
#include "filteroptionspage.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "settingskeys.h"
#include "userprompt.h"

FilterOptionsPageCallback::~FilterOptionsPageCallback() = default;

// The widgets get the page as parent, which deletes them; the Ui object only holds pointers to
// them.
void Ui_FilterOptionsPage::setupUi(QWidget* page) {
  page->setWindowTitle(FilterOptionsPage::tr("Form"));
  auto* layout = new QVBoxLayout(page);
  label = new QLabel(FilterOptionsPage::tr("Alternative Filter Profiles File"), page);
  layout->addWidget(label);
  auto* row = new QHBoxLayout;
  filePathLineEdit = new QLineEdit(page);
  filePathLineEdit->setObjectName(QStringLiteral("filePathLineEdit"));
  browseButton = new QToolButton(page);
  browseButton->setIcon(QIcon(QStringLiteral(":/orbiscope/Resources/workDirToolbar/open-32n.png")));
  browseButton->setToolTip(FilterOptionsPage::tr("Select Altermative File"));
  clearButton = new QToolButton(page);
  clearButton->setIcon(QIcon(QStringLiteral(":/orbiscope/Resources/misc/clear-16a.png")));
  clearButton->setToolTip(FilterOptionsPage::tr("Clear Alternative File"));
  // A chord of two strokes, Ctrl+S followed by Ctrl+R, which a translation may replace.
  clearButton->setShortcut(QKeySequence(FilterOptionsPage::tr("Ctrl+S, Ctrl+R")));
  row->addWidget(filePathLineEdit);
  row->addWidget(browseButton);
  row->addWidget(clearButton);
  layout->addLayout(row);
  layout->addStretch(1);
}

FilterOptionsPage::FilterOptionsPage(FilterOptionsPageCallback* callback, QWidget* parent)
    : AbstractOptionsPage(parent), m_ui(new Ui_FilterOptionsPage), m_callback(callback) {
  m_ui->setupUi(this);
  m_fileName = QSettings().value(QLatin1String(SettingsKeys::kAltFilterProfileFile)).toString();
  connect(m_ui->browseButton, &QToolButton::clicked, this, &FilterOptionsPage::openFile);
  connect(m_ui->clearButton, &QToolButton::clicked, this, &FilterOptionsPage::clearFile);
  // Connected before the text is set below, so filling in a stored path that is not empty already
  // triggers itemChanged.
  connect(m_ui->filePathLineEdit, &QLineEdit::textChanged, this, &AbstractOptionsPage::itemChanged);
  m_ui->filePathLineEdit->setText(m_fileName);
}

// Frees only the holder of the pointers; the widgets go later, with the QWidget base.
FilterOptionsPage::~FilterOptionsPage() { delete m_ui; }

// The untranslated name and category stay the same in every language, unlike their tr
// counterparts.
QString FilterOptionsPage::name() const { return QStringLiteral("BRIO Options"); }
QString FilterOptionsPage::trName() const { return tr("BRIO Options"); }
QString FilterOptionsPage::category() const { return QStringLiteral("Orbiscope"); }
QString FilterOptionsPage::trCategory() const { return tr("Orbiscope"); }

void FilterOptionsPage::refreshUi() { m_ui->filePathLineEdit->setText(m_fileName); }

void FilterOptionsPage::openFile() {
  // The file dialog starts beside the current file: "/data/a.zvb" gives "/data".
  const QString folder = QFileInfo(m_ui->filePathLineEdit->text()).absolutePath();
  const QString chosen = UserPrompt::instance().openFileName(nullptr, tr("Select Alternative Filter Profile File"),
                                                             folder, QStringLiteral("*.zvb"));
  // An empty result counts as no choice and leaves the text as it was.
  if (!chosen.isEmpty()) m_ui->filePathLineEdit->setText(chosen);
}

void FilterOptionsPage::clearFile() { m_ui->filePathLineEdit->clear(); }

void FilterOptionsPage::apply() {
  const QString text = m_ui->filePathLineEdit->text();
  if (text == m_fileName) return;
  QSettings().setValue(QLatin1String(SettingsKeys::kAltFilterProfileFile), text);
  // Runs after the setting is written, so the callback can already read the new path from it. The
  // callback may be null.
  if (m_callback) m_callback->filterOptionsChanged();
}
