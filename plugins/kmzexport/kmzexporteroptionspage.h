// The options page of the KMZ exporter: file-name pattern and marker limit.
#pragma once

#include <memory>

#include "abstractoptionspage.h"

class SettingsSynchronizer;
class Ui_KmzExporterOptionsPage;

class KmzExporterOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  explicit KmzExporterOptionsPage(SettingsSynchronizer* settings, QWidget* parent = nullptr);
  // Defined in the .cpp file, where Ui_KmzExporterOptionsPage is complete: the unique_ptr below
  // cannot delete a type that is merely declared.
  ~KmzExporterOptionsPage() override;

  QString name() const override;
  QString trName() const override;
  QString category() const override;
  QString trCategory() const override;

 public slots:
  void refreshUi() override;
  void apply() override;

 private:
  void connectEditableItems();

  std::unique_ptr<Ui_KmzExporterOptionsPage> m_ui;
  // Not owned; when null, refreshUi and apply do nothing.
  SettingsSynchronizer* m_settings;
};
