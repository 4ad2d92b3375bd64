// The preferences page "Data Viewer": display options of a data viewer, all disabled; it
// loads and stores nothing.
#pragma once

#include "addinbase/abstractoptionspage.h"

class QCheckBox;
class QLineEdit;

class Ui_DataViewerOptionsPage {
 public:
  QCheckBox* showTimestampCheckBox;
  QCheckBox* showComPortCheckBox;
  QCheckBox* showDataLengthCheckBox;
  QCheckBox* combineMessagesCheckBox;
  QCheckBox* highlightSentCheckBox;
  QLineEdit* bufferSizeLineEdit;
  void setupUi(QWidget* page);
};

class DataViewerOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  explicit DataViewerOptionsPage(QWidget* parent = nullptr);
  ~DataViewerOptionsPage() override;

  QString name() const override;
  QString trName() const override;
  QString category() const override;
  QString trCategory() const override;
  const Ui_DataViewerOptionsPage& ui() const { return *m_ui; }

 public slots:
  void refreshUi() override {}
  void apply() override {}

 private:
  Ui_DataViewerOptionsPage* m_ui;
};
