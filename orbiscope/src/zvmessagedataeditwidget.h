// Holds the editor tree of one message's data; a new message replaces the tree.
#pragma once

#include "hexbytestring.h"

#include <QWidget>

class QGridLayout;
class ZvMessagesStructure;
class ZvMessageStructure;

namespace ZvMessageDataFormatWidget {
class Type;
}

class ZvMessageDataEditWidget : public QWidget {
  Q_OBJECT

public:
  // definitions must outlive the widget.
  ZvMessageDataEditWidget(ZvMessagesStructure const& definitions, QWidget* parent = nullptr);

  // Replaces the tree by the editors of structure's data format over data (none
  // without a structure or a data format); a new tree reports dataChanged once.
  void setMessageStructure(ZvMessageStructure const* structure, HexByteString const& data);
  void generateData(HexByteString& out) const;
  void setData(HexByteString const& data);
  ZvMessageDataFormatWidget::Type* rootEditor() const { return m_rootEditor; }

signals:
  void dataChanged();

private:
  ZvMessagesStructure const& m_definitionsTable;
  QGridLayout* m_editLayout;
  ZvMessageDataFormatWidget::Type* m_rootEditor;
};
