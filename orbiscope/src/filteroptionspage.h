// The preferences page "BRIO Options": the file of alternative filter profiles. The page
// stores the path; loading it is the callback's work.
#pragma once

#include <QString>

#include "addinbase/abstractoptionspage.h"

class QLabel;
class QLineEdit;
class QToolButton;

class FilterOptionsPageCallback {
 public:
  virtual void filterOptionsChanged() = 0;
  virtual ~FilterOptionsPageCallback();
};

class Ui_FilterOptionsPage {
 public:
  QLabel* label;
  QLineEdit* filePathLineEdit;
  QToolButton* browseButton;
  QToolButton* clearButton;
  void setupUi(QWidget* page);
};

class FilterOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  explicit FilterOptionsPage(FilterOptionsPageCallback* callback, QWidget* parent = nullptr);
  ~FilterOptionsPage() override;

  QString name() const override;
  QString trName() const override;
  QString category() const override;
  QString trCategory() const override;
  const Ui_FilterOptionsPage& ui() const { return *m_ui; }

 public slots:
  void refreshUi() override;
  void apply() override;
  void openFile();
  void clearFile();

 private:
  Ui_FilterOptionsPage* m_ui;
  QString m_fileName;
  FilterOptionsPageCallback* m_callback;
};
