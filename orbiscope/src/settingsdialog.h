// The preferences dialog: option pages filed by category in a tree, the chosen page
// beside it, OK enabled at the first change and every page applied on OK.
#pragma once

#include <QDialog>
#include <QList>
#include <QMetaType>
#include <QString>

class AbstractOptionsPage;
class QDialogButtonBox;
class QFrame;
class QSplitter;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class QWidget;

struct PageInfo {
  QString name;      // untranslated; empty for a category
  QString category;  // untranslated
  QWidget* widget = nullptr;
};
Q_DECLARE_METATYPE(PageInfo)

class Ui_SettingsDialog {
 public:
  QVBoxLayout* layout;
  QSplitter* splitter;
  QTreeWidget* pageTreeWidget;
  QWidget* pageSide;
  QStackedWidget* theStackedWidget;
  QFrame* line;
  QDialogButtonBox* theDialogButtonBox;
  void setupUi(QDialog* dialog);
};

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Takes ownership of every page: those added and those left out as duplicates.
  SettingsDialog(const QList<AbstractOptionsPage*>& pages, QWidget* parent = nullptr);
  ~SettingsDialog() override;

  // Makes current the first item whose text equals the text without regard to case.
  void selectPage(const QString& text);
  const Ui_SettingsDialog& ui() const { return m_ui; }

 private slots:
  void setCurrentWidget(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void enableApplyButton();
  void disableApplyButton();
  void ensureCategoryAvailable(const QString& category, const QString& trCategory);
  void setupPage(AbstractOptionsPage* page);

 private:
  void setupPages();
  QTreeWidgetItem* categoryItem(const QString& category) const;

  QList<AbstractOptionsPage*> m_pages;
  Ui_SettingsDialog m_ui;
};
