// A message's data in the structured editors, with the bytes they generate and their
// count; OK and Cancel.
#pragma once

#include "hexbytestring.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class ZvMessageDataEditWidget;
class ZvMessagesStructure;
class ZvMessageStructure;

class ZvMessageDataEditDialog : public QDialog {
  Q_OBJECT

public:
  // definitions must outlive the dialog.
  ZvMessageDataEditDialog(QString const& title, ZvMessagesStructure const& definitions, QWidget* parent = nullptr);

  // Shows a message: its id, a description (not shown), its data and its definition
  // (null when there is none for the id).
  void setMessageStructure(HexByteString const& mid, QString const& description, HexByteString const& data,
                           ZvMessageStructure const* structure);
  void setData(HexByteString const& data);
  HexByteString const& data() const { return m_data; }
  // The editors were changed since the tree was built.
  bool isEdited() const { return m_edited; }
  void updateFieldLabel(HexByteString const& mid, QString const& description, ZvMessageStructure const* structure);
  void updateSize();

  ZvMessageDataEditWidget* editWidget() const { return m_editWidget; }

public slots:
  void handleDataChanged();

signals:
  void dataChanged(HexByteString data);

private:
  void showData();

  ZvMessageStructure const* m_currentStructure;
  QDialogButtonBox* m_buttonBox;
  ZvMessageDataEditWidget* m_editWidget;
  QLabel* m_fieldLabel;
  QLineEdit* m_generatedDataLineEdit;
  QLineEdit* m_sizeLineEdit;
  HexByteString m_data;
  bool m_newTree;
  bool m_edited;
  bool m_showPending;
};
