/*
 * Shows the versions an AutoUpdate client knows and reports the user's choices about automatic
 * checks as signals. The constructor fills the widgets from the application and QSettings,
 * connects them, then either lists what the client already holds or asks it to refresh. The
 * client's answer comes back by signal to fillVersions() or handleFailure(). The current row
 * carries its address, which decides whether the download button is enabled and what download()
 * opens. Changed settings are not written here, they only leave as signals.
 */
#include "autoupdatewindow.h"

#include <QDesktopServices>
#include <QSettings>
#include <QTreeWidgetItem>
#include <QUrl>

#include "autoupdatable.h"
#include "autoupdate.h"
#include "ui_autoupdatewindow.h"

namespace {

// The address is stored with column 0 of its row, so it travels with the item without being
// displayed.
constexpr int kUrlRole = Qt::UserRole;

// Only addresses a browser fetches over TLS are handed on: a server-supplied
// address must not start a local program or open a local file.
bool isDownloadAddress(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

AutoUpdateWindow::AutoUpdateWindow(AutoUpdatable* application, AutoUpdate* update, QWidget* parent,
                                   Qt::WindowFlags flags)
    : QDialog(parent, flags),
      m_ui(new Ui::AutoUpdateWindow),
      m_application(application),
      m_update(update ? update : new AutoUpdate(application, this)) {
  m_ui->setupUi(this);

  // An interval of 0 or less means the check is off; the spin box then offers 7, disabled, while
  // 14 shows 14, enabled. The values are set ahead of the connections below, so opening the window
  // emits no change signal.
  const int interval = application->updateInterval();
  m_ui->autoCheckBox->setChecked(interval > 0);
  m_ui->intervalSpinBox->setValue(interval > 0 ? interval : 7);
  m_ui->intervalSpinBox->setEnabled(interval > 0);
  m_allowBetas = application->allowBetas();
  m_ui->betaCheckBox->setVisible(m_allowBetas);
  // The stored choice counts only if the application allows betas; otherwise the setting is not
  // even read.
  m_ui->betaCheckBox->setChecked(m_allowBetas &&
                                 QSettings().value(QStringLiteral("UpdateCheck/AcceptBeta"), false).toBool());
  m_ui->downloadButton->setEnabled(false);

  connect(m_ui->autoCheckBox, &QCheckBox::toggled, this, [this](bool on) {
    m_ui->intervalSpinBox->setEnabled(on);
    emitInterval();
  });
  connect(m_ui->intervalSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
          [this](int) { emitInterval(); });
  connect(m_ui->betaCheckBox, &QCheckBox::toggled, this, [this](bool on) {
    emit betaChanged(on);
    fillVersions();
  });
  connect(m_ui->versionsTreeWidget, &QTreeWidget::currentItemChanged, this,
          [this] { updateDownloadButton(); });
  connect(m_ui->downloadButton, &QPushButton::clicked, this, &AutoUpdateWindow::download);
  // Connected before refresh() is called, so that neither an answer nor a failure can arrive
  // unnoticed.
  connect(m_update, &AutoUpdate::versionsUpdated, this, &AutoUpdateWindow::fillVersions);
  connect(m_update, &AutoUpdate::failedToGetVersions, this, &AutoUpdateWindow::handleFailure);

  if (m_update->hasVersions()) {
    fillVersions();
  } else {
    m_ui->statusLabel->setText(tr("Asking the update server for the available versions..."));
    m_update->refresh();
  }
}

// A client created by the constructor is a QObject child and goes with the window; one passed in
// stays with its owner.
AutoUpdateWindow::~AutoUpdateWindow() { delete m_ui; }

void AutoUpdateWindow::setNewVersionText(const QString& text) { m_ui->newVersionLabel->setText(text); }

// With 14 in the spin box, unticking the check sends 0 and ticking it again sends 14.
void AutoUpdateWindow::emitInterval() {
  emit updateIntervalChanged(m_ui->autoCheckBox->isChecked() ? m_ui->intervalSpinBox->value() : 0);
}

void AutoUpdateWindow::fillVersions() {
  QTreeWidget* tree = m_ui->versionsTreeWidget;
  tree->clear();
  const bool withBetas = m_allowBetas && m_ui->betaCheckBox->isChecked();
  for (const auto& info : m_update->versions()) {
    if (info.beta && !withBetas) continue;
    auto* item = new QTreeWidgetItem(
        tree, QStringList{info.versionText, info.beta ? tr("Beta") : tr("Release"), info.notes});
    item->setData(0, kUrlRole, info.url);
  }
  m_ui->statusLabel->setText(tree->topLevelItemCount() ? QString()
                                                        : tr("No versions are available."));
  // Rows keep the client's order and the first becomes current. The explicit button update also
  // covers an empty list, where no row can be selected.
  if (tree->topLevelItemCount()) tree->setCurrentItem(tree->topLevelItem(0));
  updateDownloadButton();
}

// The tree is left as it is, so versions listed earlier can still be selected.
void AutoUpdateWindow::handleFailure() {
  m_ui->statusLabel->setText(tr("The list of versions could not be fetched from the update server."));
}

void AutoUpdateWindow::updateDownloadButton() {
  QTreeWidgetItem* item = m_ui->versionsTreeWidget->currentItem();
  m_ui->downloadButton->setEnabled(item && isDownloadAddress(QUrl(item->data(0, kUrlRole).toString())));
}

void AutoUpdateWindow::download() {
  QTreeWidgetItem* item = m_ui->versionsTreeWidget->currentItem();
  if (!item) return;
  const QUrl url(item->data(0, kUrlRole).toString());
  // The address is tested again here, so opening it does not rest on the button's state alone.
  if (isDownloadAddress(url)) QDesktopServices::openUrl(url);
}
