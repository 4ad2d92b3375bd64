// The field grid of the message composer: description, bus id, message id, length,
// extended length, data, checksum and the whole frame, kept in step through the
// composer model; the data can also be edited field by field in the data dialog.
#pragma once

#include "hexbytestring.h"

#include <QSharedPointer>
#include <QString>
#include <QWidget>

// Forward declarations are enough here because the class uses these types by pointer, by reference
// or through a shared pointer. HexByteString is held by value, so its full header is included.
class AppendTextOnFocusLineEdit;
class EditDataPushButton;
class HexByteStringValidator;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class ZvMessageDataEditDialog;
class ZvMessageModel;
class ZvMessageModelMessages;
class ZvMessageStructure;
class ZvMessagesStructure;

// The ChangedByUI slots take text as QString, while the Changed slots for bus id, message id,
// lengths, data and checksum take bytes as HexByteString, so the conversion between text and bytes
// lies between the two groups.
class ZvMessageWidget : public QWidget {
  Q_OBJECT

public:
  // These are declarations, so each pointer needs one definition in a source file. Pointer and
  // text are both const, and plain C strings need no constructor at program start.
  static char const* const m_descriptionLabelString;
  static char const* const m_preambleLabelString;
  static char const* const m_bidLabelString;
  static char const* const m_midLabelString;
  static char const* const m_lenLabelString;
  static char const* const m_extLenLabelString;
  static char const* const m_dataLabelString;
  static char const* const m_checksumLabelString;
  static char const* const m_composeLabelString;
  static char const* const m_messageLabelString;

  // definitions and messages must outlive the widget.
  ZvMessageWidget(ZvMessagesStructure const& definitions, ZvMessageModelMessages const& messages,
                  QWidget* parent = nullptr);
  ~ZvMessageWidget() override;

  QSharedPointer<ZvMessageModel> const& getModel() const { return m_model; }
  // Hands out the member itself, so a caller can replace the model as well as change it. Signal
  // connections belong to the model object and do not move with the pointer.
  QSharedPointer<ZvMessageModel>& getModel() { return m_model; }
  // Null until the edit button was first pressed.
  ZvMessageDataEditDialog* dataEditDialog() const { return m_dataEditDialog; }

signals:
  // Carries no text; a receiver has to fetch the current data itself, for example from getModel().
  void dataReturnPressed();
  void completeMessageReturnPressed();

private slots:
  void handleDescriptionTextChangedByUI(QString const& text);
  void handleMidTextChangedByUI(QString const& text);
  void handleDataTextChangedByUI(QString const& text);
  void handleBidTextChangedByUI(QString const& text);
  // Overloaded with the version without arguments below, so a connect by member pointer needs
  // QOverload or a cast to choose one.
  void handleMessageChangedByUI(QString const& text);
  void handleMessageChangedByUI();
  void handleDescriptionChanged(QString const& description);
  void handleMidChanged(HexByteString const& mid);
  void handleDataChanged(HexByteString const& data);
  void handleLenChanged(HexByteString const& len);
  void handleExtLenChanged(HexByteString const& extLen);
  void handleBidChanged(HexByteString const& bid);
  void handleChecksumChanged(HexByteString const& checksum);
  void handleMessageChanged();
  void handleDescriptionReturnPressed();
  void handleDataReturnPressed();
  void handleCompleteMessageReturnPressed();
  void handleDataButtonPressed();
  void handleDataEditAccepted();
  void handleDataEditChanged(HexByteString const& data);

private:
  void fillComboBoxes();
  void updateEditor();
  ZvMessageStructure const* currentDefinition() const;

  HexByteString m_editedData;
  HexByteString m_bidValue;
  HexByteString m_midValue;
  HexByteString m_lenValue;
  HexByteString m_extLenValue;
  HexByteString m_dataValue;
  HexByteString m_checksumValue;
  HexByteString m_messageValue;
  // References cannot be bound anew, so other definitions need a new widget. Both are declared
  // before m_model and are therefore bound by the time m_model is initialised.
  ZvMessagesStructure const& m_definitions;
  ZvMessageModelMessages const& m_messages;
  // Ownership is shared: the model outlives the widget when a caller keeps a copy of the pointer.
  QSharedPointer<ZvMessageModel> m_model;
  HexByteStringValidator* m_bidValidator;
  HexByteStringValidator* m_midValidator;
  HexByteStringValidator* m_lenValidator;
  HexByteStringValidator* m_extLenValidator;
  HexByteStringValidator* m_dataValidator;
  HexByteStringValidator* m_checksumValidator;
  HexByteStringValidator* m_messageValidator;
  // A plain pointer does not turn null by itself when the dialog is destroyed.
  ZvMessageDataEditDialog* m_dataEditDialog;
  QLabel* m_extLenLabel;
  EditDataPushButton* m_editButton;
  QComboBox* m_descriptionComboBox;
  QComboBox* m_bidComboBox;
  QComboBox* m_midComboBox;
  QLineEdit* m_lenLineEdit;
  QLineEdit* m_extLenLineEdit;
  AppendTextOnFocusLineEdit* m_dataLineEdit;
  QLineEdit* m_checksumLineEdit;
  QLineEdit* m_completeMessageLineEdit;
  QGridLayout* m_layout;
};
