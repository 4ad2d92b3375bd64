/*
 * Keeps the current folder and a stored list of recent ones, newest first. Folders are stored with
 * "/" separators and shown in native form. A typed path goes through checkDirectory and
 * addRecentDirectory, which saves the list and refills the combo box; the resulting index change
 * leads to setCurrentDirectory, the one place that emits directoryChanged. Because refilling
 * triggers that connection, setCurrentDirectory can be entered again while it is still running.
 */
#include "currentdirectorywidget.h"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "filesystemmodel.h"
#include "userprompt.h"

namespace {

const int kStoredFolders = 10;

// The stored folders; a value that is no list counts as none.
QStringList storedFolders() {
  // QSettings may return a list of one entry as a plain string, so String is accepted too and
  // becomes a list of one.
  const QVariant value = QSettings().value(QStringLiteral("recentFolders"));
  if (value.type() != QVariant::StringList && value.type() != QVariant::List && value.type() != QVariant::String)
    return {};
  return value.toStringList();
}

// The empty text that arrives when clearing the combo box sets its index to -1 is rejected here.
bool isDirectory(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

CurrentDirectoryWidget::CurrentDirectoryWidget(QWidget* parent) : QWidget(parent), m_combo(new QComboBox(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new QLabel(tr("Current Directory:"), this));
  layout->addWidget(m_combo);
  setMinimumSize(300, 10);
  m_combo->setEditable(true);
  m_combo->setFocus();
  auto* completer = new QCompleter(m_combo);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setModel(new FileSystemModel(completer));
  m_combo->setCompleter(completer);
  // Built before the connections: nothing is announced while the widget is made.
  restoreRecentFolders();
  connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) { setCurrentDirectory(m_combo->itemText(index)); });
  connect(m_combo->lineEdit(), &QLineEdit::editingFinished, this, &CurrentDirectoryWidget::checkDirectory);
}

QString CurrentDirectoryWidget::currentDirectory() const { return QDir::fromNativeSeparators(m_combo->currentText()); }

void CurrentDirectoryWidget::restoreRecentFolders() {
  QStringList folders;
  for (const QString& f : storedFolders())
    if (!f.isEmpty() && !folders.contains(f)) folders << f;
  // With nothing stored, the documents folder is offered but not written to the settings.
  if (folders.isEmpty()) folders = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
  bool ok = false;
  int shown = QSettings().value(QStringLiteral("maxRecentFolders"), kStoredFolders).toInt(&ok);
  // Text that is no number and negative values fall back to 10, while 0 is accepted and leaves the
  // list empty. With 3 and eight stored folders, the newest three are shown and the other five
  // stay stored.
  if (!ok || shown < 0) shown = kStoredFolders;
  m_combo->clear();
  for (int i = 0; i < std::min(shown, static_cast<int>(folders.size())); ++i)
    m_combo->addItem(QDir::toNativeSeparators(folders.at(i)));
}

void CurrentDirectoryWidget::addRecentDirectory(const QString& directory) {
  const QString folder = QDir::fromNativeSeparators(directory);
  QStringList folders = storedFolders();
  // Removing before prepending moves a known folder to the front: A, B, C becomes C, A, B when C
  // is added.
  folders.removeAll(folder);
  folders.prepend(folder);
  while (folders.size() > kStoredFolders) folders.removeLast();
  // Must be saved first, since restoreRecentFolders reads the list back from the settings.
  QSettings().setValue(QStringLiteral("recentFolders"), folders);
  restoreRecentFolders();
}

void CurrentDirectoryWidget::setCurrentDirectory(const QString& directory) {
  if (!isDirectory(QDir::fromNativeSeparators(directory))) return;
  const QString native = QDir::toNativeSeparators(directory);
  // Only a folder not yet listed is added; choosing a listed one leaves the order alone.
  if (m_combo->findText(native, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) addRecentDirectory(native);
  const int i = m_combo->findText(native, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (i >= 0 && i != m_combo->currentIndex()) m_combo->setCurrentIndex(i);
  // Refilling or changing the index above may already have run this method for the same folder and
  // emitted the signal. The comparison then prevents a second one. It also lets the first call
  // emit for the folder shown since construction, as the member is still empty then.
  if (native != m_currentDirectory) {
    m_currentDirectory = native;
    emit directoryChanged(native);
  }
}

void CurrentDirectoryWidget::checkDirectory() {
  // The refill puts the newest folder into the emptied field, and the check below goes on with
  // that one.
  if (m_combo->currentText().isEmpty()) restoreRecentFolders();
  const QString folder = QDir::fromNativeSeparators(m_combo->currentText());
  if (isDirectory(folder)) addRecentDirectory(folder);
}

void CurrentDirectoryWidget::browse() {
  const QString chosen = UserPrompt::instance().existingDirectory(this, tr("Browse for Folder"), m_combo->currentText());
  if (!chosen.isEmpty()) setCurrentDirectory(chosen);
}
