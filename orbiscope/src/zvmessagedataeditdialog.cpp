/*
 * Shows a message in the editor tree and keeps m_data equal to the bytes the editors generate. A
 * change in the tree arrives as dataChanged from the edit widget; handleDataChanged regenerates
 * the bytes, refreshes the size and data lines and passes the bytes on. m_newTree separates the
 * signal raised while a tree is built from later changes, which set m_edited, and m_showPending
 * merges the refreshes of quick edits into one.
 */
#include "zvmessagedataeditdialog.h"

#include "zvmessagedataeditwidget.h"
#include "zvmessagedataformatwidget.h"
#include "zvmessagestructure.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

QFrame* sunkenLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The fixed size policy keeps the caption at its text's width, so spare room goes to the line
// edits beside it.
QLabel* fixedLabel(QString const& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

}  // namespace

ZvMessageDataEditDialog::ZvMessageDataEditDialog(QString const& title, ZvMessagesStructure const& definitions,
                                                 QWidget* parent)
    : QDialog(parent),
      m_currentStructure(nullptr),
      m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this)),
      m_editWidget(new ZvMessageDataEditWidget(definitions, this)),
      m_fieldLabel(new QLabel(this)),
      m_generatedDataLineEdit(new QLineEdit(this)),
      m_sizeLineEdit(new QLineEdit(this)),
      m_newTree(false),
      m_edited(false),
      m_showPending(false) {
  setWindowTitle(title);
  m_generatedDataLineEdit->setObjectName(QStringLiteral("generatedDataReadOnlyLineEdit"));
  m_generatedDataLineEdit->setReadOnly(true);
  m_generatedDataLineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_sizeLineEdit->setObjectName(QStringLiteral("generatedSizeBoxLineEdit"));
  m_sizeLineEdit->setReadOnly(true);
  m_sizeLineEdit->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

  auto* generated = new QWidget(this);
  auto* row = new QHBoxLayout(generated);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(fixedLabel(QStringLiteral("Size:"), generated));
  row->addWidget(m_sizeLineEdit, 1);
  row->addWidget(fixedLabel(QStringLiteral("Data:"), generated));
  // Stretch 5 against 1 favours the data line; showData later pins the size line to its number's
  // width anyway.
  row->addWidget(m_generatedDataLineEdit, 5);

  auto* layout = new QGridLayout(this);
  layout->addWidget(m_fieldLabel, 0, 0);
  layout->addWidget(generated, 1, 0);
  layout->addWidget(sunkenLine(this), 2, 0);
  layout->addWidget(m_editWidget, 3, 0);
  layout->addWidget(sunkenLine(this), 4, 0);
  layout->addWidget(m_buttonBox, 5, 0, Qt::AlignHCenter);

  if (QPushButton* ok = m_buttonBox->button(QDialogButtonBox::Ok)) ok->setDefault(true);
  connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_editWidget, &ZvMessageDataEditWidget::dataChanged, this, &ZvMessageDataEditDialog::handleDataChanged);
}

void ZvMessageDataEditDialog::setMessageStructure(HexByteString const& mid, QString const& description,
                                                  HexByteString const& data, ZvMessageStructure const* structure) {
  m_generatedDataLineEdit->clear();
  m_currentStructure = structure;
  // Building the tree emits dataChanged, which runs handleDataChanged before setMessageStructure
  // of the edit widget returns. The flag must be up during that call, or a freshly opened message
  // would count as edited, and it must be down again before the user can type.
  m_newTree = true;
  m_edited = false;
  m_editWidget->setMessageStructure(structure, data);
  m_newTree = false;
  // Without an editor no dataChanged came, so m_data still holds the former message's bytes and
  // has to be emptied here.
  if (!m_editWidget->rootEditor()) {
    // No editor: nothing generated, and the lines say so.
    m_data = HexByteString();
    m_sizeLineEdit->clear();
  }
  updateFieldLabel(mid, description, m_currentStructure);
  updateSize();
}

// m_newTree is false here, so a dataChanged that the editors raise in answer marks the dialog as
// edited.
void ZvMessageDataEditDialog::setData(HexByteString const& data) { m_editWidget->setData(data); }

void ZvMessageDataEditDialog::updateFieldLabel(HexByteString const& mid, QString const&,
                                               ZvMessageStructure const* structure) {
  if (structure)
    m_fieldLabel->setText(QStringLiteral("%1 (MID: %2)")
                              .arg(ZvMessageDataFormatWidget::definitionItemText(*structure), mid.toString()));
  else
    m_fieldLabel->setText(QStringLiteral("Unknown data format (MID: %1)").arg(mid.toString()));
}

void ZvMessageDataEditDialog::updateSize() {
  // The edit widget shrinks or grows first, because the dialog's own size follows from its
  // contents.
  m_editWidget->adjustSize();
  adjustSize();
}

void ZvMessageDataEditDialog::handleDataChanged() {
  if (!m_newTree) m_edited = true;
  // Emptied first because generateData leaves its argument untouched when there is no root editor.
  m_data = HexByteString();
  m_editWidget->generateData(m_data);
  // A new tree is shown at once, so the lines are filled when setMessageStructure goes on to
  // updateSize.
  if (m_newTree) {
    showData();
  } else if (!m_showPending) {
    // Edits come key by key: the two lines follow once per turn of the event loop.
    m_showPending = true;
    // Three edits within one turn generate and emit the bytes three times but start one timer;
    // showData then reads the latest m_data. Passing this as context drops the call if the dialog
    // is destroyed first.
    QTimer::singleShot(0, this, [this] {
      m_showPending = false;
      showData();
    });
  }
  // Receivers get the bytes of an edit at once, before the two lines show them.
  emit dataChanged(m_data);
}

void ZvMessageDataEditDialog::showData() {
  m_generatedDataLineEdit->setText(m_data.toString());
  // Setting the text leaves the cursor at the end; moving it to 0 shows long data from its first
  // byte.
  m_generatedDataLineEdit->setCursorPosition(0);
  QString const size = QString::number(m_data.byteCount());
  m_sizeLineEdit->setText(size);
  QFontMetrics const metrics(m_sizeLineEdit->font());
  // The width never falls below two digits, so counts 0 to 99 don't make the line jump; a count of
  // 120 widens it to three digits. The 6 pixels are added on top of the text.
  int const width = std::max(metrics.horizontalAdvance(QStringLiteral("00")), metrics.horizontalAdvance(size)) + 6;
  m_sizeLineEdit->setMaximumWidth(width);
  m_sizeLineEdit->setFixedWidth(width);
}
