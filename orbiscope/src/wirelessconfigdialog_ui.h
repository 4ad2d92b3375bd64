// The form of the wireless configuration dialog.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

// Builds the widget tree of the dialog and leaves public pointers to the parts that other code
// fills or connects. A horizontal splitter holds the masters beside the units, a vertical one puts
// the event view below them, and a note line closes the form. The pointers are unset until setupUi
// has run, which ends by calling retranslateUi for the texts. The widgets belong to their Qt
// parents, so they go with the dialog and not with this object.
class Ui_WirelessConfigDialogClass {
 public:
  QVBoxLayout* dialogLayout;
  QSplitter* verticalSplitter;
  QSplitter* splitter;
  QGroupBox* masterSettingsGroupBox;
  QTableView* stationTableView;
  QPushButton* radioOnPushButton;
  QPushButton* radioOffPushButton;
  QGroupBox* ktcGroupBox;
  QTableView* ktcTableView;
  QPushButton* startMeasurementPushButton;
  QPushButton* closePushButton;
  QTextEdit* eventViewTextEdit;
  QLabel* noteLabel;
  QHBoxLayout* animationLayout;

  void setupUi(QDialog* dialog) {
    // A name given by the caller beforehand is kept, so style sheets and lookups that rely on it
    // go on working.
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("WirelessConfigDialogClass"));
    dialog->resize(677, 507);
    dialog->setSizeGripEnabled(true);
    dialogLayout = new QVBoxLayout(dialog);

    verticalSplitter = new QSplitter(Qt::Vertical, dialog);
    verticalSplitter->setObjectName(QStringLiteral("verticalSplitter"));
    // A child created with a splitter as its parent joins that splitter at once. The later
    // addWidget calls move it to the end, so their order decides what stands left or right, above
    // or below.
    splitter = new QSplitter(Qt::Horizontal, verticalSplitter);
    splitter->setObjectName(QStringLiteral("splitter"));

    masterSettingsGroupBox = new QGroupBox(splitter);
    masterSettingsGroupBox->setObjectName(QStringLiteral("masterSettingsGroupBox"));
    QSizePolicy masterPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The splitter reads these stretch factors. With 1 here and 5 for the units, the masters get
    // about a sixth of the width, say 100 of 600 pixels, as far as the minimum sizes allow.
    masterPolicy.setHorizontalStretch(1);
    masterSettingsGroupBox->setSizePolicy(masterPolicy);
    auto* masterLayout = new QVBoxLayout(masterSettingsGroupBox);
    stationTableView = new QTableView(masterSettingsGroupBox);
    stationTableView->setObjectName(QStringLiteral("stationTableView"));
    masterLayout->addWidget(stationTableView);
    // Created without a parent; addLayout below hands it to the group box's layout, which then
    // owns it.
    auto* radioLayout = new QHBoxLayout;
    radioOnPushButton = new QPushButton(masterSettingsGroupBox);
    radioOnPushButton->setObjectName(QStringLiteral("radioOnPushButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise. Turning this off for both
    // radio buttons keeps the Enter key from switching a radio by way of the default button.
    radioOnPushButton->setAutoDefault(false);
    radioOffPushButton = new QPushButton(masterSettingsGroupBox);
    radioOffPushButton->setObjectName(QStringLiteral("radioOffPushButton"));
    radioOffPushButton->setAutoDefault(false);
    radioLayout->addWidget(radioOnPushButton);
    radioLayout->addWidget(radioOffPushButton);
    masterLayout->addLayout(radioLayout);
    splitter->addWidget(masterSettingsGroupBox);

    ktcGroupBox = new QGroupBox(splitter);
    ktcGroupBox->setObjectName(QStringLiteral("ktcGroupBox"));
    QSizePolicy ktcPolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ktcPolicy.setHorizontalStretch(5);
    ktcGroupBox->setSizePolicy(ktcPolicy);
    auto* ktcLayout = new QVBoxLayout(ktcGroupBox);
    ktcTableView = new QTableView(ktcGroupBox);
    ktcTableView->setObjectName(QStringLiteral("ktcTableView"));
    ktcTableView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ktcLayout->addWidget(ktcTableView);
    auto* startLayout = new QHBoxLayout;
    // The expanding spacer takes the spare width and pushes both buttons to the right edge.
    startLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    startMeasurementPushButton = new QPushButton(ktcGroupBox);
    startMeasurementPushButton->setObjectName(QStringLiteral("startMeasurementPushButton"));
    closePushButton = new QPushButton(ktcGroupBox);
    closePushButton->setObjectName(QStringLiteral("closePushButton"));
    startLayout->addWidget(startMeasurementPushButton);
    startLayout->addWidget(closePushButton);
    ktcLayout->addLayout(startLayout);
    splitter->addWidget(ktcGroupBox);

    verticalSplitter->addWidget(splitter);
    eventViewTextEdit = new QTextEdit(verticalSplitter);
    eventViewTextEdit->setObjectName(QStringLiteral("eventViewTextEdit"));
    verticalSplitter->addWidget(eventViewTextEdit);
    dialogLayout->addWidget(verticalSplitter);

    auto* noteLayout = new QHBoxLayout;
    noteLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    noteLabel = new QLabel(dialog);
    noteLabel->setObjectName(QStringLiteral("noteLabel"));
    // Works on a copy of the label's font, so the new size takes effect only through setFont.
    QFont small = noteLabel->font();
    small.setPointSize(8);
    noteLabel->setFont(small);
    // The note contains bold tags, which would show as plain characters in plain text format.
    noteLabel->setTextFormat(Qt::RichText);
    noteLayout->addWidget(noteLabel);
    noteLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Left empty here, at the right end of the note line, for a widget to be added later. The
    // spacers on both sides of the label keep it centred in the remaining width.
    animationLayout = new QHBoxLayout;
    animationLayout->setObjectName(QStringLiteral("animationLayout"));
    noteLayout->addLayout(animationLayout);
    dialogLayout->addLayout(noteLayout);

    QWidget::setTabOrder(radioOnPushButton, radioOffPushButton);
    // Has to come last, since it dereferences widgets created above.
    retranslateUi(dialog);
  }

  // Sets texts and nothing else, so it can be called again after a language change. The strings
  // are looked up in the QDialog translation context, not in one of this class.
  void retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(QDialog::tr("Wireless Configuration"));
    masterSettingsGroupBox->setTitle(QDialog::tr("Wireless Masters"));
    // The ampersands give Alt+R for on and Alt+A for off; the two letters must stay different.
    radioOnPushButton->setText(QDialog::tr("&Radio On"));
    radioOffPushButton->setText(QDialog::tr("R&adio Off"));
    ktcGroupBox->setTitle(QDialog::tr("KTc's"));
    startMeasurementPushButton->setText(QDialog::tr("Start Measurement"));
    closePushButton->setText(QDialog::tr("Close"));
    noteLabel->setText(QDialog::tr("Note: Set synchronization configuration <b>before</b> setting wireless configuration."));
  }
};
