/*
 * Builds a preferences page of disabled check boxes and a disabled buffer size row. The controls
 * are children of the page, which deletes them; the Ui object that points to them is no QObject
 * and is deleted by the page's destructor.
 */
#include "datavieweroptionspage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

void Ui_DataViewerOptionsPage::setupUi(QWidget* page) {
  page->setWindowTitle(DataViewerOptionsPage::tr("Data Viewer Options"));
  auto* layout = new QVBoxLayout(page);
  // Appends each box to the layout as it is made, so the order of the calls is the order on the
  // page.
  auto box = [&](const QString& text) {
    auto* b = new QCheckBox(text, page);
    b->setEnabled(false);
    layout->addWidget(b);
    return b;
  };
  showTimestampCheckBox = box(DataViewerOptionsPage::tr("Show Timestamp"));
  showComPortCheckBox = box(DataViewerOptionsPage::tr("Show Com Port"));
  showDataLengthCheckBox = box(DataViewerOptionsPage::tr("Show Data Length"));
  combineMessagesCheckBox = box(DataViewerOptionsPage::tr("Combine Data Messages"));
  highlightSentCheckBox = box(DataViewerOptionsPage::tr("Highlight Sent Data"));
  auto* row = new QHBoxLayout;
  auto* bufferLabel = new QLabel(DataViewerOptionsPage::tr("Buffer Size"), page);
  bufferSizeLineEdit = new QLineEdit(QStringLiteral("10000"), page);
  auto* samplesLabel = new QLabel(DataViewerOptionsPage::tr("Samples"), page);
  // The list type is spelled out because labels and line edit have different pointer types, from
  // which no common one could be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{bufferLabel, bufferSizeLineEdit, samplesLabel}) {
    w->setEnabled(false);
    row->addWidget(w);
  }
  layout->addLayout(row);
  // Takes up the spare height, so the controls stay together at the top.
  layout->addStretch(1);
}

DataViewerOptionsPage::DataViewerOptionsPage(QWidget* parent)
    : AbstractOptionsPage(parent), m_ui(new Ui_DataViewerOptionsPage) {
  m_ui->setupUi(this);
}

DataViewerOptionsPage::~DataViewerOptionsPage() { delete m_ui; }

// The untranslated name and category stay the same in every language; the tr variants are the
// texts for display.
QString DataViewerOptionsPage::name() const { return QStringLiteral("Data Viewer"); }
QString DataViewerOptionsPage::trName() const { return tr("Data Viewer"); }
QString DataViewerOptionsPage::category() const { return QStringLiteral("Orbiscope"); }
QString DataViewerOptionsPage::trCategory() const { return tr("Orbiscope"); }
