// The options page of the text exporter: name pattern, separator, placeholder and the
// column groups. Check boxes and combo boxes are bound to settings by object name.
#pragma once

#include <memory>

#include "abstractoptionspage.h"

class SettingsSynchronizer;
class Ui_AsciiExporterOptionsPage;

class AsciiExporterOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  explicit AsciiExporterOptionsPage(SettingsSynchronizer* settings, QWidget* parent = nullptr);
  ~AsciiExporterOptionsPage() override;

  QString name() const override;
  QString trName() const override;
  QString category() const override;
  QString trCategory() const override;

  // The setting a check box or combo box edits: its object name without "CheckBox" or
  // "ComboBox".
  static QString keyOf(const QObject* control);

 public slots:
  void refreshUi() override;
  void apply() override;
  void updateCustomDelimiter(const QString& entry);
  void updateCustomEmptyField(const QString& entry);

 private:
  void connectEditableItems();

  std::unique_ptr<Ui_AsciiExporterOptionsPage> m_ui;
  SettingsSynchronizer* m_settings;
};
