// One definition of the message definition file: its description, the value it is
// filed under and the data format that lays out the data of such a message.
#pragma once

#include "hexbytestring.h"

#include <QSharedPointer>
#include <QString>

#include <cstdint>

class QTextStream;
class QWidget;
class ZvMessagesStructure;

namespace ZvMessageDataFormat {
class Type;
}

class ZvMessageStructure {
public:
  // A name, optionally with the prefixes for messages without and with data bytes.
  struct ZvMessageDescription {
    QString baseName;
    bool hasPrefixes = false;
    QString noDataPrefix;  // null without prefixes
    QString dataPrefix;    // null without prefixes

    // The base name, preceded by the prefix that fits a data size when there are prefixes.
    QString name(uint64_t size) const;
  };

  ZvMessageStructure();
  ZvMessageStructure(HexByteString const& value, ZvMessageDescription const& description,
                     QString const& dataFormatString, QSharedPointer<ZvMessageDataFormat::Type> const& dataFormat);

  bool valid() const { return m_valid; }
  ZvMessageDescription const& description() const { return m_description; }
  HexByteString const& value() const { return m_value; }
  QString const& dataFormatString() const { return m_dataFormatString; }
  QSharedPointer<ZvMessageDataFormat::Type> const& dataFormat() const { return m_dataFormat; }

  void setValid(bool valid);
  void setDescription(ZvMessageDescription const& description);
  void setValue(HexByteString const& value);
  void setDataFormatString(QString const& text);
  void setDataFormat(QSharedPointer<ZvMessageDataFormat::Type> const& dataFormat);

  // Writes the decoded data; false, writing nothing, without a data format. Bytes the
  // format leaves over are shown as "<too much data> (n bytes): ..." hex text.
  bool generateHumanReadableString(ZvMessagesStructure const& messages, HexByteString const& data,
                                   QTextStream& out) const;
  // The root editor of the data, owned by parent; null without a data format.
  QWidget* generateEditWidget(QWidget* parent, ZvMessagesStructure const& messages, HexByteString const& data) const;

private:
  bool m_valid;
  ZvMessageDescription m_description;
  HexByteString m_value;
  QString m_dataFormatString;
  QSharedPointer<ZvMessageDataFormat::Type> m_dataFormat;
};
