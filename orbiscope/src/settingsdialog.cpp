/*
 * Turns a list of option pages into tree items and stacked widgets, tied together by the PageInfo
 * that each item keeps in its user role. Selecting an item raises the matching widget. A change
 * signalled by a page enables OK, and accepting runs the apply slots of the filed pages before OK
 * is disabled again. The title selected last is kept in QSettings and looked up when the next
 * dialog is built.
 */
#include "settingsdialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "addinbase/abstractoptionspage.h"
#include "settingskeys.h"

namespace {

// An item without stored data gives a default PageInfo: empty strings and a null widget.
PageInfo infoOf(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).value<PageInfo>(); }

}  // namespace

void Ui_SettingsDialog::setupUi(QDialog* dialog) {
  dialog->setObjectName(QStringLiteral("SettingsDialog"));
  dialog->setWindowTitle(QDialog::tr("Preferences"));
  dialog->resize(729, 567);
  layout = new QVBoxLayout(dialog);
  layout->setSpacing(6);
  layout->setContentsMargins(9, 9, 9, 9);
  splitter = new QSplitter(Qt::Horizontal, dialog);
  pageTreeWidget = new QTreeWidget(splitter);
  pageTreeWidget->setObjectName(QStringLiteral("pageTreeWidget"));
  pageTreeWidget->setColumnCount(1);
  pageSide = new QWidget(splitter);
  auto* sideLayout = new QVBoxLayout(pageSide);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  theStackedWidget = new QStackedWidget(pageSide);
  theStackedWidget->setObjectName(QStringLiteral("theStackedWidget"));
  theStackedWidget->setMinimumSize(0, 0);
  sideLayout->addWidget(theStackedWidget);
  line = new QFrame(pageSide);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  sideLayout->addWidget(line);
  // Both widgets already have the splitter as parent; adding them in this order fixes the tree at
  // index 0 and the page side at 1, which the constructor's stretch factors rely on.
  splitter->addWidget(pageTreeWidget);
  splitter->addWidget(pageSide);
  layout->addWidget(splitter);
  theDialogButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
  theDialogButtonBox->setObjectName(QStringLiteral("theDialogButtonBox"));
  layout->addWidget(theDialogButtonBox);
  // Connected before any page's apply slot, and slots run in connection order, so the dialog is
  // already accepted when the pages apply.
  QObject::connect(theDialogButtonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(theDialogButtonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

SettingsDialog::SettingsDialog(const QList<AbstractOptionsPage*>& pages, QWidget* parent)
    : QDialog(parent), m_pages(pages) {
  qRegisterMetaType<PageInfo>("PageInfo");
  m_ui.setupUi(this);
  m_ui.pageTreeWidget->header()->hide();
  m_ui.splitter->setStretchFactor(0, 1);
  m_ui.splitter->setStretchFactor(1, 3);
  setupPages();
  disableApplyButton();
  // Connected after setupPages(), which calls the slot itself for the first page; the restored
  // page and later choices arrive through this signal.
  connect(m_ui.pageTreeWidget, &QTreeWidget::currentItemChanged, this, &SettingsDialog::setCurrentWidget);
  selectPage(QSettings()
                 .value(QLatin1String(SettingsKeys::kSettingsDialogLastPage),
                        QLatin1String(SettingsKeys::kSettingsDialogLastPageDefault))
                 .toString());
}

SettingsDialog::~SettingsDialog() {
  // The displayed title is stored because selectPage() searches by item text. The child widgets
  // still exist at this point, so the tree can be read; without a current item the old setting
  // stays.
  if (QTreeWidgetItem* current = m_ui.pageTreeWidget->currentItem())
    QSettings().setValue(QLatin1String(SettingsKeys::kSettingsDialogLastPage), current->text(0));
  // Pages left out of the stack have no parent here.
  for (AbstractOptionsPage* page : m_pages)
    if (page && !page->parent()) delete page;
}

void SettingsDialog::selectPage(const QString& text) {
  // The recursive search reaches pages below their categories, and a category's own title can
  // match too. Without a match the current item stays, which at construction is the first page.
  const QList<QTreeWidgetItem*> found =
      m_ui.pageTreeWidget->findItems(text, Qt::MatchFixedString | Qt::MatchRecursive, 0);
  if (!found.isEmpty()) m_ui.pageTreeWidget->setCurrentItem(found.first());
}

void SettingsDialog::setupPages() {
  m_ui.pageTreeWidget->clear();
  for (AbstractOptionsPage* page : m_pages) {
    if (!page) continue;
    // The category item must exist first: setupPage() leaves the page out when it finds none.
    ensureCategoryAvailable(page->category(), page->trCategory());
    setupPage(page);
  }
  // Connected after the pages' apply slots and therefore run after them, so a change signalled
  // while applying does not leave OK enabled.
  connect(m_ui.theDialogButtonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::disableApplyButton);
  // reset() clears the selection and the current item, so the initial choice has to follow it.
  m_ui.pageTreeWidget->reset();
  if (QTreeWidgetItem* top = m_ui.pageTreeWidget->topLevelItem(0)) {
    QTreeWidgetItem* current = top->childCount() > 0 ? top->child(0) : top;
    m_ui.pageTreeWidget->setCurrentItem(current);
    // Called directly because currentItemChanged is not connected yet.
    setCurrentWidget(current, nullptr);
  }
}

// Compares the untranslated category kept in the item, not its title, so two categories that are
// displayed alike stay apart.
QTreeWidgetItem* SettingsDialog::categoryItem(const QString& category) const {
  for (int i = 0; i < m_ui.pageTreeWidget->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_ui.pageTreeWidget->topLevelItem(i);
    if (infoOf(item).category == category) return item;
  }
  return nullptr;
}

// The first page of a category decides the title shown. The null widget stored here is how
// setCurrentWidget() tells a category from a page.
void SettingsDialog::ensureCategoryAvailable(const QString& category, const QString& trCategory) {
  if (categoryItem(category)) return;
  auto* item = new QTreeWidgetItem(m_ui.pageTreeWidget, QStringList(trCategory));
  item->setData(0, Qt::UserRole, QVariant::fromValue(PageInfo{QString(), category, nullptr}));
}

void SettingsDialog::setupPage(AbstractOptionsPage* page) {
  const QString name = page->name();
  const QString category = page->category();
  // Refreshed before itemChanged is connected below, so a change signalled during the refresh does
  // not enable OK.
  page->refreshUi();
  QTreeWidgetItem* parent = categoryItem(category);
  if (!parent) return;
  // Names are compared within one category only; the same name under another category is filed as
  // a separate page.
  for (int i = 0; i < parent->childCount(); ++i)
    if (infoOf(parent->child(i)).name == name) return;  // a duplicate: left out
  auto* item = new QTreeWidgetItem(parent, QStringList(page->trName()));
  item->setData(0, Qt::UserRole, QVariant::fromValue(PageInfo{name, category, page}));
  // The stack becomes the page's parent and deletes it, so the destructor passes over it.
  m_ui.theStackedWidget->addWidget(page);
  connect(m_ui.theDialogButtonBox, &QDialogButtonBox::accepted, page, &AbstractOptionsPage::apply);
  connect(page, &AbstractOptionsPage::itemChanged, this, &SettingsDialog::enableApplyButton);
}

// A page item raises its own widget and a category raises that of its first child. An item with
// neither falls back to the first widget in the stack.
void SettingsDialog::setCurrentWidget(QTreeWidgetItem* current, QTreeWidgetItem*) {
  if (!current) return;
  const PageInfo info = infoOf(current);
  if (info.widget) {
    m_ui.theStackedWidget->setCurrentWidget(info.widget);
  } else if (current->childCount() > 0) {
    if (QWidget* first = infoOf(current->child(0)).widget) m_ui.theStackedWidget->setCurrentWidget(first);
  } else {
    m_ui.theStackedWidget->setCurrentIndex(0);
  }
}

// The apply button of these two slots is OK; the button box has no separate Apply.
void SettingsDialog::enableApplyButton() { m_ui.theDialogButtonBox->button(QDialogButtonBox::Ok)->setEnabled(true); }

void SettingsDialog::disableApplyButton() { m_ui.theDialogButtonBox->button(QDialogButtonBox::Ok)->setEnabled(false); }
