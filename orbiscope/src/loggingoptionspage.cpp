/*
 * Lets the user edit the pattern for recording file names and shows what a name made from it looks
 * like. The stored pattern goes from QSettings into the line edit, each change of the text
 * rebuilds the example, and only apply() writes the pattern back. The example fills the tokens
 * with sample values, apart from the date and time, which are the current ones. A second page
 * shows two check boxes that cannot be changed.
 */
#include "loggingoptionspage.h"

#include <QCheckBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTime>
#include <QVBoxLayout>

#include "addinbase/filenamepatternreplacer.h"
#include "settingskeys.h"

void Ui_LoggingOptionsPage::setupUi(QWidget* page) {
  page->setWindowTitle(LoggingOptionsPage::tr("Logging Options"));
  auto* layout = new QVBoxLayout(page);
  fileNameLabel = new QLabel(LoggingOptionsPage::tr("Log File Name"), page);
  layout->addWidget(fileNameLabel);
  auto* row = new QHBoxLayout;
  fileNamePatternLineEdit = new QLineEdit(QLatin1String(SettingsKeys::kLogFileNameFormatPageDefault), page);
  fileNamePatternLineEdit->setObjectName(QStringLiteral("fileNamePatternLineEdit"));
  extensionLabel = new QLabel(QStringLiteral(".ktb"), page);
  row->addWidget(fileNamePatternLineEdit);
  row->addWidget(extensionLabel);
  layout->addLayout(row);
  exampleLabel = new QLabel(QStringLiteral("KT_0360005A_003.ktb"), page);
  exampleLabel->setObjectName(QStringLiteral("exampleLabel"));
  layout->addWidget(exampleLabel);
  layout->addSpacing(12);
  helpLabel = new QLabel(page);
  helpLabel->setTextFormat(Qt::RichText);
  QFont small = helpLabel->font();
  // Goes one point below the label's font, but not below 1, because Qt requires a size above zero.
  // A font set in pixels reports -1, which would give -2 and is raised to 1.
  small.setPointSize(std::max(1, small.pointSize() - 1));
  helpLabel->setFont(small);
  layout->addWidget(helpLabel);
  layout->addStretch(1);
}

LoggingOptionsPage::LoggingOptionsPage(QWidget* parent) : AbstractOptionsPage(parent), m_ui(new Ui_LoggingOptionsPage) {
  m_ui->setupUi(this);
  const QString help = tr("Pattern Replacements:") + QStringLiteral("<br><br>") +
                       QStringLiteral("&lt;date&gt;&#9;") + tr("Date of Recording (e.g. %1)") + QStringLiteral("<br>") +
                       QStringLiteral("&lt;deviceid&gt;&#9;") + tr("Device ID (e.g. %2)") + QStringLiteral("<br>") +
                       QStringLiteral("&lt;productcode&gt;&#9;") + tr("Product Code (e.g.%3)") + QStringLiteral("<br>") +
                       QStringLiteral("&lt;time&gt;&#9;") + tr("Time of Recording (e.g. %4)") + QStringLiteral("<br>") +
                       QStringLiteral("&lt;trial&gt;&#9;") + tr("Trial Number (Sequential) (e.g. %5)");
  // One call fills %1 to %5 across the joined text, so a value containing a percent sign is not
  // expanded again. The numbers run on from line to line, and each translation has to keep its
  // own: the trial line needs %5.
  m_ui->helpLabel->setText(help.arg(FileNamePatternReplacer::exampleDate, FileNamePatternReplacer::exampleDeviceId,
                                    FileNamePatternReplacer::exampleProductCode, FileNamePatternReplacer::exampleTime,
                                    FileNamePatternReplacer::exampleSequenceNumber));
  connect(m_ui->fileNamePatternLineEdit, &QLineEdit::textChanged, this, &AbstractOptionsPage::itemChanged);
  connect(m_ui->fileNamePatternLineEdit, &QLineEdit::textChanged, this, &LoggingOptionsPage::updateExampleFileName);
  // Comes after the connections, so that a stored pattern that differs from the default also
  // updates the example.
  refreshUi();
}

// Frees only the struct of pointers; the widgets are children of the page, and Qt deletes them
// with it.
LoggingOptionsPage::~LoggingOptionsPage() { delete m_ui; }

QString LoggingOptionsPage::name() const { return QStringLiteral("General"); }
QString LoggingOptionsPage::trName() const { return tr("General"); }
QString LoggingOptionsPage::category() const { return QStringLiteral("Logging"); }
QString LoggingOptionsPage::trCategory() const { return tr("Logging"); }

void LoggingOptionsPage::refreshUi() {
  const QVariant stored = QSettings().value(QLatin1String(SettingsKeys::kLogFileNameFormat),
                                            QLatin1String(SettingsKeys::kLogFileNameFormatPageDefault));
  // setText also emits textChanged, so reloading a different pattern raises itemChanged just as
  // typing does.
  m_ui->fileNamePatternLineEdit->setText(stored.toString());
}

void LoggingOptionsPage::apply() {
  // Stores the raw pattern with its tokens, without the .ktb that the label beside the field
  // shows.
  QSettings().setValue(QLatin1String(SettingsKeys::kLogFileNameFormat), m_ui->fileNamePatternLineEdit->text());
}

void LoggingOptionsPage::updateExampleFileName(const QString& pattern) {
  const QTime now = QTime::currentTime();
  QMap<QString, QVariant> tokens;
  tokens.insert(QStringLiteral("<date>"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
  tokens.insert(QStringLiteral("<deviceid>"), FileNamePatternReplacer::exampleDeviceId);
  tokens.insert(QStringLiteral("<trial>"), FileNamePatternReplacer::exampleSequenceNumber);
  tokens.insert(QStringLiteral("<productcode>"), FileNamePatternReplacer::exampleProductCode);
  // Hours and minutes are padded to two digits: five past nine gives 09h05.
  tokens.insert(QStringLiteral("<time>"),
                QStringLiteral("%1h%2").arg(now.hour(), 2, 10, QChar('0')).arg(now.minute(), 2, 10, QChar('0')));
  // For the pattern <deviceid>_<trial> the label shows the sample device id, an underscore, the
  // sample number and .ktb.
  m_ui->exampleLabel->setText(QStringLiteral("%1.ktb").arg(FileNamePatternReplacer(tokens).parse(pattern)));
}

KtanLoggingOptionsPage::KtanLoggingOptionsPage(QWidget* parent) : AbstractOptionsPage(parent) {
  resize(400, 300);
  setWindowTitle(tr("KTa-N Logging Options"));
  auto* layout = new QVBoxLayout(this);
  for (const QString& text : {tr("Always Log Space Vehicle Info"), tr("Always Log UTC Time")}) {
    auto* box = new QCheckBox(text, this);
    box->setEnabled(false);
    box->setChecked(false);
    layout->addWidget(box);
  }
  layout->addStretch(1);
}

QString KtanLoggingOptionsPage::name() const { return QStringLiteral("KTa-N"); }
QString KtanLoggingOptionsPage::trName() const { return tr("KTa-N"); }
// The same untranslated text as in LoggingOptionsPage, so code that groups pages by category puts
// both together. A change has to be made in both classes.
QString KtanLoggingOptionsPage::category() const { return QStringLiteral("Logging"); }
QString KtanLoggingOptionsPage::trCategory() const { return tr("Logging"); }
