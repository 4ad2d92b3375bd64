// The "Output Configuration" page: the binary, string and CAN output editors of one
// device, one shown at a time; the shown editor is the one applied.
#pragma once

#include "briodevicestate.h"
#include "ktsettingsoptionspage.h"

class AbstractOutputConfigurationWidget;
class CanConfigurationWidget;
class OutputConfigurationWidget;
class QRadioButton;
class QSignalMapper;
class QStackedWidget;
class QTabWidget;
class StringReportWidget;

class OutputConfigurationPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  OutputConfigurationPage(BrioDevice& device, QWidget* parent = nullptr);
  ~OutputConfigurationPage() override;

  QString name() const override { return QStringLiteral("Output Configuration"); }
  QString trName() const override { return tr("Output Configuration"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

  AbstractOutputConfigurationWidget* currentWidget() const;
  AbstractOutputConfigurationWidget* widgetAt(int index) const;
  int widgetCount() const;
  OutputConfigurationWidget* binaryEditor() const { return m_binary; }
  StringReportWidget* stringEditor() const { return m_string; }
  CanConfigurationWidget* canEditor() const { return m_can; }
  // Null on a page built with tabs, and so is stringButton(), so callers must check.
  QRadioButton* tbusButton() const { return m_tbusButton; }
  QRadioButton* stringButton() const { return m_stringButton; }

 signals:
  // Follows an editor's changesSubmitted. For the binary editor that means the configuration read
  // back from the device matched the form.
  void configurationChangeApplied(const ZvDeviceId& id);

 public slots:
  void resizeToMinimum();
  // Shows an editor and refits the page. Unlike setActiveWidget() it loads no preset and reports
  // no change.
  void activateWidgetAt(int index);
  void activateWidget(AbstractOutputConfigurationWidget* widget);
  void setReadOnly(bool readOnly = true) override;

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private slots:
  void setActiveWidget(int index);
  void handleChangesSubmitted();
  void setDevice(const ZvDeviceId& id);
  void handleDeviceStateChanged(const ZvDeviceId& id, BrioDeviceState::Type newState, BrioDeviceState::Type oldState);

 private:
  // Must run before the shown editor's apply(), which depends on the modified flag set here.
  void takeShownEditor();
  void setContainerIndex(int index);

  OutputConfigurationWidget* m_binary = nullptr;
  StringReportWidget* m_string = nullptr;
  CanConfigurationWidget* m_can = nullptr;
  // Not owned. Set by setDevice() when there is a stack, and by takeShownEditor() to whichever
  // editor is shown; with tabs it stays null until the first apply or update.
  AbstractOutputConfigurationWidget* m_remembered = nullptr;
  // Set together with the two buttons and the mapper; m_tabs is set in their place for isKtaNor()
  // devices. The constructor makes the choice.
  QStackedWidget* m_stack = nullptr;
  QRadioButton* m_tbusButton = nullptr;
  QRadioButton* m_stringButton = nullptr;
  QSignalMapper* m_mapper = nullptr;
  QTabWidget* m_tabs = nullptr;
};
