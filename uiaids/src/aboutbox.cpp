/*
 * Fills the about dialog's widgets with what the application passes in. The constructor has
 * setupUi create the widgets, after which the setters can be called in any order. Components are
 * added row by row and trademark lines accumulate, while the logo, build information and licence
 * agreement replace what was shown before. The update button starts hidden, and a click is only
 * passed on as the checkForUpdates signal.
 */
#include "aboutbox.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "ui_aboutbox.h"

namespace {

// The text is always treated as HTML, so callers must escape plain text that may hold < or &.
QLabel* linkLabel(const QString& html, QWidget* parent) {
  auto* label = new QLabel(html, parent);
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(true);
  return label;
}

}  // namespace

AboutBox::AboutBox(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_ui(new Ui::AboutBox) {
  m_ui->setupUi(this);
  m_ui->checkForUpdatesButton->hide();
  connect(m_ui->checkForUpdatesButton, &QPushButton::clicked, this, &AboutBox::checkForUpdates);
}

AboutBox::~AboutBox() { delete m_ui; }

void AboutBox::setLogo(const QPixmap& logo) { m_ui->logoLabel->setPixmap(logo); }

void AboutBox::setBuildInfo(const QString& build, const QString& revision, const QString& date,
                            const QString& dateFormat, bool beta) {
  const QDate parsed = QDate::fromString(date, dateFormat);
  const QString dateText = parsed.isValid() ? parsed.toString(QStringLiteral("yyyy-MM-dd")) : date;
  QString text = tr("Build %1, revision %2\nBuilt on %3").arg(build, revision, dateText);
  if (beta) text += QLatin1Char('\n') + tr("Beta version");
  m_ui->buildInfoLabel->setText(text);
}

void AboutBox::setEula(const QString& text) {
  if (Qt::mightBeRichText(text))
    m_ui->eulaTextBrowser->setHtml(text);
  else
    m_ui->eulaTextBrowser->setPlainText(text);
}

void AboutBox::addTrademarkLine(const QString& line) {
  m_trademarkLines.append(line);
  m_ui->trademarkLabel->setText(m_trademarkLines.join(QLatin1Char('\n')));
}

void AboutBox::addComponent(const QString& name, const QString& version) {
  new QTreeWidgetItem(m_ui->componentsTreeWidget, QStringList{name, version});
}

void AboutBox::addLicencedComponent(const QString& name, const QString& version,
                                    const QString& licence, const QString& link) {
  QTreeWidget* tree = m_ui->licensedComponentsTreeWidget;
  // Columns 0 and 2 stay empty because labels are laid over them; the name and link as given are
  // kept under Qt::UserRole.
  auto* item = new QTreeWidgetItem(tree, QStringList{QString(), version, QString()});
  item->setData(0, Qt::UserRole, name);
  tree->setItemWidget(item, 0, linkLabel(name, tree));
  QString licenceText;
  // A link that is already HTML is shown unchanged, an empty one leaves the bare licence name, and
  // a plain address becomes an anchor around that name.
  if (Qt::mightBeRichText(link))
    licenceText = link;
  else if (link.isEmpty())
    licenceText = licence.toHtmlEscaped();
  else
    licenceText = QStringLiteral("<a href=\"%1\">%2</a>").arg(link.toHtmlEscaped(), licence.toHtmlEscaped());
  item->setData(2, Qt::UserRole, link);
  tree->setItemWidget(item, 2, linkLabel(licenceText, tree));
}

void AboutBox::showCheckForUpdatesButton(bool show) { m_ui->checkForUpdatesButton->setVisible(show); }
