// The print parameters page (production mode): the filter-related fields of the
// device's record as a table of names and values. It shows; it never writes.
#pragma once

#include "ktsettingsoptionspage.h"

class QTableWidget;

class PrintParamsKtsPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  PrintParamsKtsPage(BrioDevice& device, QWidget* parent = nullptr);

  QString name() const override { return QStringLiteral("Print Parameters"); }
  QString trName() const override { return tr("Print Parameters"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

  QTableWidget* table() const { return m_table; }
  void addTableItem(const QString& name, const QString& value);

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private:
  QTableWidget* m_table;
};
