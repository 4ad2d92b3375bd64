/*
 * Edits the exporter's settings in a form. The constructor builds the widgets, connects their
 * signals to itemChanged and fills them through refreshUi; apply writes the values back to the
 * shared SettingsSynchronizer.
 */
#include "kmzexporteroptionspage.h"

#include <QLineEdit>
#include <QSpinBox>

#include "filenamepatternreplacer.h"
#include "settingssynchronizer.h"
#include "ui_kmzexporteroptionspage.h"

KmzExporterOptionsPage::KmzExporterOptionsPage(SettingsSynchronizer* settings, QWidget* parent)
    : AbstractOptionsPage(parent), m_ui(std::make_unique<Ui_KmzExporterOptionsPage>()), m_settings(settings) {
  m_ui->setupUi(this);

  QLineEdit* pattern = m_ui->outputFileFormatLineEdit;
  pattern->setToolTip(FileNamePatternReplacer::withExamples(pattern->toolTip()));
  pattern->setWhatsThis(FileNamePatternReplacer::withExamples(pattern->whatsThis()));
  // Connected before the values are loaded, so a value that differs from the form's initial one
  // also raises itemChanged.
  connectEditableItems();
  refreshUi();
}

KmzExporterOptionsPage::~KmzExporterOptionsPage() = default;

QString KmzExporterOptionsPage::name() const { return QStringLiteral("KMZ Exporter"); }
QString KmzExporterOptionsPage::trName() const { return tr("KMZ Exporter"); }
QString KmzExporterOptionsPage::category() const { return QStringLiteral("Exporters"); }
QString KmzExporterOptionsPage::trCategory() const { return tr("Exporters"); }

void KmzExporterOptionsPage::connectEditableItems() {
  connect(m_ui->outputFileFormatLineEdit, &QLineEdit::textChanged, this, &AbstractOptionsPage::itemChanged);
  // The search is recursive and also finds the line edit inside a spin box. textEdited reacts to
  // typing, while textChanged above reacts to setText as well.
  for (QLineEdit* edit : findChildren<QLineEdit*>())
    connect(edit, &QLineEdit::textEdited, this, &AbstractOptionsPage::itemChanged);
  for (QSpinBox* box : findChildren<QSpinBox*>())
    connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &AbstractOptionsPage::itemChanged);
}

void KmzExporterOptionsPage::refreshUi() {
  // Without settings the widgets keep what the form gave them.
  if (!m_settings) return;
  m_ui->outputFileFormatLineEdit->setText(m_settings->setting(QStringLiteral("outputFileFormat")).toString());
  // The spin box clamps a stored value outside its range.
  m_ui->maxNofMarkersPerSecondSpinBox->setValue(m_settings->setting(QStringLiteral("maxNofMarkersPerSecond")).toInt());
}

void KmzExporterOptionsPage::apply() {
  if (!m_settings) return;
  // An empty pattern is replaced by the default in the settings; the line edit stays empty until
  // refreshUi runs.
  const QString pattern = m_ui->outputFileFormatLineEdit->text();
  m_settings->setSetting(QStringLiteral("outputFileFormat"),
                         pattern.isEmpty() ? m_settings->defaultSetting(QStringLiteral("outputFileFormat")).toString()
                                           : pattern);
  m_settings->setSetting(QStringLiteral("maxNofMarkersPerSecond"), m_ui->maxNofMarkersPerSecondSpinBox->value());
}
