// The preferences page "General" of "Logging": the pattern of recording file names with
// a live example.
#pragma once

#include "addinbase/abstractoptionspage.h"

class QLabel;
class QLineEdit;

class Ui_LoggingOptionsPage {
 public:
  QLabel* fileNameLabel;
  QLineEdit* fileNamePatternLineEdit;
  QLabel* extensionLabel;
  QLabel* exampleLabel;
  QLabel* helpLabel;
  void setupUi(QWidget* page);
};

class LoggingOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  explicit LoggingOptionsPage(QWidget* parent = nullptr);
  ~LoggingOptionsPage() override;

  QString name() const override;
  QString trName() const override;
  QString category() const override;
  QString trCategory() const override;
  const Ui_LoggingOptionsPage& ui() const { return *m_ui; }

 public slots:
  void refreshUi() override;
  void apply() override;
  void updateExampleFileName(const QString& pattern);

 private:
  Ui_LoggingOptionsPage* m_ui;
};

// The "KTa-N" page of "Logging": two disabled boxes, nothing stored.
class KtanLoggingOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  explicit KtanLoggingOptionsPage(QWidget* parent = nullptr);

  QString name() const override;
  QString trName() const override;
  QString category() const override;
  QString trCategory() const override;
};
