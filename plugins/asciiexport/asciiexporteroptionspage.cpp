/*
 * Shows the text exporter's settings in widgets and writes them back to the shared store. The
 * constructor fills the combo boxes, removes the trigger group if the store asks for it, connects
 * the change signals and finally loads the stored values through refreshUi(); apply() goes the
 * other way. Check boxes and combo boxes are found with findChildren() and matched to settings by
 * keyOf(), so a new one needs just a suitable object name, while line edits are read and written
 * by hand. Without a store, loading and applying do nothing.
 */
#include "asciiexporteroptionspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>

#include "filenamepatternreplacer.h"
#include "settingssynchronizer.h"
#include "ui_asciiexporteroptionspage.h"

AsciiExporterOptionsPage::AsciiExporterOptionsPage(SettingsSynchronizer* settings, QWidget* parent)
    : AbstractOptionsPage(parent), m_ui(std::make_unique<Ui_AsciiExporterOptionsPage>()), m_settings(settings) {
  m_ui->setupUi(this);

  QLineEdit* pattern = m_ui->outputFileFormatLineEdit;
  pattern->setToolTip(FileNamePatternReplacer::withExamples(pattern->toolTip()));
  pattern->setWhatsThis(FileNamePatternReplacer::withExamples(pattern->whatsThis()));

  // The visible text is translated while the item data keeps the English word. The data is what
  // gets stored, so a saved choice does not depend on the language of the user interface.
  for (const char* entry : {"Comma", "Semicolon", "Space", "Tab", "Other"})
    m_ui->delimiterOptionComboBox->addItem(tr(entry), QString::fromLatin1(entry));
  for (const char* entry : {"Empty", "NaN", "0", "Other"})
    m_ui->emptyFieldOptionComboBox->addItem(tr(entry), QString::fromLatin1(entry));

  // Display only: apply() does not write the frame back. A value other than "NED" or "NWU" is
  // shown as "ENU".
  const QString frame = QSettings().value(QStringLiteral("globalOutputFrame"), QStringLiteral("ENU")).toString();
  m_ui->outputFrameLineEdit->setText(frame == QLatin1String("NED") || frame == QLatin1String("NWU") ? frame
                                                                                                    : QStringLiteral("ENU"));
  m_ui->outputFrameLineEdit->setStyleSheet(QStringLiteral("QLineEdit{color: default;}"));

  // Deleted, not hidden: the bindings then never touch the trigger switches.
  if (m_settings && m_settings->setting(QStringLiteral("hideTriggerOption")).toBool()) {
    // Deleting the group box deletes its child widgets too, so the pointers to the two check boxes
    // are cleared with it instead of being left dangling.
    delete m_ui->triggersGroupBox;
    m_ui->triggersGroupBox = nullptr;
    m_ui->exportTriggerIn1CheckBox = nullptr;
    m_ui->exportTriggerIn2CheckBox = nullptr;
  }

  // Runs after the removal above, so the search for child widgets meets just those that remain.
  connectEditableItems();
  connect(m_ui->delimiterOptionComboBox, &QComboBox::currentTextChanged, this,
          &AsciiExporterOptionsPage::updateCustomDelimiter);
  connect(m_ui->emptyFieldOptionComboBox, &QComboBox::currentTextChanged, this,
          &AsciiExporterOptionsPage::updateCustomEmptyField);
  // Comes last because the lookup of stored words needs the combo box entries to be there already.
  refreshUi();
}

AsciiExporterOptionsPage::~AsciiExporterOptionsPage() = default;

QString AsciiExporterOptionsPage::name() const { return QStringLiteral("ASCII Exporter"); }
QString AsciiExporterOptionsPage::trName() const { return tr("ASCII Exporter"); }
QString AsciiExporterOptionsPage::category() const { return QStringLiteral("Exporters"); }
QString AsciiExporterOptionsPage::trCategory() const { return tr("Exporters"); }

QString AsciiExporterOptionsPage::keyOf(const QObject* control) {
  // "exportRssiCheckBox" gives "exportRssi" and "delimiterOptionComboBox" gives "delimiterOption".
  // Renaming such a widget in the form therefore changes the setting it edits.
  QString key = control->objectName();
  key.remove(QStringLiteral("CheckBox"));
  key.remove(QStringLiteral("ComboBox"));
  return key;
}

void AsciiExporterOptionsPage::connectEditableItems() {
  // textChanged also fires when the program sets the text, whereas the textEdited signal used for
  // line edits below fires for user input alone.
  connect(m_ui->outputFileFormatLineEdit, &QLineEdit::textChanged, this, &AbstractOptionsPage::itemChanged);
  for (QCheckBox* box : findChildren<QCheckBox*>())
    connect(box, &QCheckBox::toggled, this, &AbstractOptionsPage::itemChanged);
  for (QComboBox* box : findChildren<QComboBox*>())
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &AbstractOptionsPage::itemChanged);
  for (QLineEdit* edit : findChildren<QLineEdit*>())
    connect(edit, &QLineEdit::textEdited, this, &AbstractOptionsPage::itemChanged);
}

void AsciiExporterOptionsPage::updateCustomDelimiter(const QString& entry) {
  m_ui->otherDelimiterLineEdit->setEnabled(entry == QLatin1String("Other"));
}

void AsciiExporterOptionsPage::updateCustomEmptyField(const QString& entry) {
  m_ui->otherEmptyFieldLineEdit->setEnabled(entry == QLatin1String("Other"));
}

void AsciiExporterOptionsPage::apply() {
  if (!m_settings) return;
  // An emptied field falls back to the default: clearing the extension stores "txt". The custom
  // separator and placeholder below get no such fallback and are stored even when empty.
  auto orDefault = [this](const QLineEdit* edit, const char* key) {
    return edit->text().isEmpty() ? m_settings->defaultSetting(QLatin1String(key)).toString() : edit->text();
  };
  m_settings->setSetting(QStringLiteral("outputFileFormat"), orDefault(m_ui->outputFileFormatLineEdit, "outputFileFormat"));
  m_settings->setSetting(QStringLiteral("outputFileExtension"),
                         orDefault(m_ui->outputFileExtensionLineEdit, "outputFileExtension"));
  m_settings->setSetting(QStringLiteral("otherDelimiter"), m_ui->otherDelimiterLineEdit->text());
  m_settings->setSetting(QStringLiteral("otherEmptyField"), m_ui->otherEmptyFieldLineEdit->text());
  // Switched off before the check box loop, so a key that has a box on the page still ends with
  // the state of its box, and one without a box ends as false.
  for (const char* key : {"exportScrAcceleration", "exportScrGyroscopeData", "exportScrMagneticField",
                          "exportScrTemperature", "exportScrGyroTemperature"})
    m_settings->setSetting(QLatin1String(key), false);
  // After the trigger group was removed its boxes are not found here, so the stored trigger
  // switches keep their values.
  for (QCheckBox* box : findChildren<QCheckBox*>()) m_settings->setSetting(keyOf(box), box->isChecked());
  for (QComboBox* box : findChildren<QComboBox*>()) {
    const int index = box->currentIndex();
    // With no entry selected the index is -1, and an invalid value is stored.
    m_settings->setSetting(keyOf(box), index >= 0 ? box->itemData(index, Qt::UserRole) : QVariant());
  }
}

void AsciiExporterOptionsPage::refreshUi() {
  if (!m_settings) return;
  m_ui->outputFileFormatLineEdit->setText(m_settings->setting(QStringLiteral("outputFileFormat")).toString());
  m_ui->outputFileExtensionLineEdit->setText(m_settings->setting(QStringLiteral("outputFileExtension")).toString());
  for (QCheckBox* box : findChildren<QCheckBox*>()) {
    const QString key = keyOf(box);
    box->setChecked(m_settings->setting(key).toBool());
    // The packet counter is turned on at each refresh, in the box and in the store, even if false
    // was stored. Loading the page can therefore change a setting before apply() is called.
    if (key == QLatin1String("exportPacketCounter")) {
      box->setChecked(true);
      m_settings->setSetting(key, true);
    }
  }
  for (QComboBox* box : findChildren<QComboBox*>()) {
    const QString key = keyOf(box);
    int index = box->findData(m_settings->setting(key), Qt::UserRole, Qt::MatchExactly);
    // An unknown stored word falls back to the default: "Pipe" is not found, so "Tab" is looked up
    // and gives index 3. If that fails as well, index -1 clears the selection.
    if (index < 0) index = box->findData(m_settings->defaultSetting(key), Qt::UserRole, Qt::MatchExactly);
    box->setCurrentIndex(index);
  }
  // Set directly because currentTextChanged is not emitted when the selection stays the same, for
  // instance when "Comma" is stored and the first entry is already current.
  m_ui->otherDelimiterLineEdit->setEnabled(m_ui->delimiterOptionComboBox->currentText() == QLatin1String("Other"));
  m_ui->otherDelimiterLineEdit->setText(m_settings->setting(QStringLiteral("otherDelimiter")).toString());
  m_ui->otherEmptyFieldLineEdit->setEnabled(m_ui->emptyFieldOptionComboBox->currentText() == QLatin1String("Other"));
  m_ui->otherEmptyFieldLineEdit->setText(m_settings->setting(QStringLiteral("otherEmptyField")).toString());
}
