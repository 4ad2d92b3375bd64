// The settings window of one device: a list of pages, the identification page across the
// top and the Save Settings, Load Settings, Apply and Revert commands.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QMetaType>
#include <QString>

#include "briodevicestate.h"
#include "deviceobserverdialog.h"

class KtSettingsOptionsPage;
class QTreeWidgetItem;
namespace Ui {
class KtSettingsDialog;
}

// Identifies one entry of the page tree. The page is only pointed to, so copies of a PageInfo
// refer to the same page, and a default-made one holds null, which a reader has to check for.
struct PageInfo {
  QString name;      // untranslated; empty for a category item
  QString category;  // untranslated
  KtSettingsOptionsPage* page = nullptr;
};
// Lets a PageInfo travel inside a QVariant. The macro has to stay at global scope, after the
// complete struct, and the struct has to stay default-constructible and copyable.
Q_DECLARE_METATYPE(PageInfo)

class KtSettingsDialog : public BrioDeviceObserverDialog {
  Q_OBJECT

 public:
  KtSettingsDialog(BrioControl& control, const ZvDeviceId& id, QWidget* parent = nullptr);
  ~KtSettingsDialog() override;

  void setupPages();
  void connectPageSignals(KtSettingsOptionsPage* page);
  QTreeWidgetItem* categoryItem(const QString& category) const;
  QTreeWidgetItem* pageWidget(const QString& name, QTreeWidgetItem* parent) const;
  void setReadOnly(bool readOnly);
  bool isReadOnly() const { return m_readOnly; }
  void updateReadOnlyState();
  void generateZvaFile();
  QString zvaFilename() const { return m_zvaFilename; }
  // In creation order, the identification page last.
  const QList<KtSettingsOptionsPage*>& pages() const { return m_pages; }

 signals:
  void readOnlyChanged(bool readOnly);
  void filterChanged(const ZvDeviceId& id);
  void onboardScenariosChanged(const ZvDeviceId& id);
  void filterOptionsShortcutTriggered(const ZvDeviceId& id);
  void deviceChanged(const ZvDeviceId& id);
  void configurationSaved(const ZvDeviceId& id);

 public slots:
  void saveToZva();
  void loadFromZva();
  // The current item comes before the previous one, the order of QTreeWidget::currentItemChanged.
  // Qt passes null for either when there is no such item.
  void setCurrentWidget(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void disableWriteToKtButton();
  // Without an argument this marks changes; clearing the mark takes an explicit false.
  void setHaveChanges(bool have = true);
  void ensureCategoryAvailable(const QString& category, const QString& trCategory);
  void setupPage(KtSettingsOptionsPage* optionsPage);
  void revertSettings();
  // The new state comes before the old one. Both have the same type, so swapped arguments would
  // still compile.
  void handleDeviceStateChanged(const ZvDeviceId& id, BrioDeviceState::Type newState,
                                BrioDeviceState::Type oldState);
  void handleWriteToKt();
  void handleConfigurationChanged();
  void handleConfigurationSaved();
  void handleOnboardScenariosChanged();
  void handleFilterOptionsShortcutTriggered();
  void handleFilterChanged();

 protected:
  void onDeviceClosed(const ZvDeviceId& id) override;

 private:
  QMessageBox::StandardButton box(QMessageBox::Icon icon, const QString& title, const QString& text,
                                  const QString& informative = QString());

  // The type is only forward-declared here, so code that deletes or dereferences it needs its full
  // definition.
  Ui::KtSettingsDialog* m_ui;
  QList<KtSettingsOptionsPage*> m_pages;
  QString m_zvaFilename;
  bool m_readOnly = false;
  bool m_writePending = false;
  bool m_saveAfterWrite = false;
};
