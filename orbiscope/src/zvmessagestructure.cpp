/*
 * Holds one message definition and turns data bytes into text through its format tree. The tree
 * does the decoding and reports how many bytes it consumed; this class supplies the symbol table
 * and prints what is left over.
 */
#include "zvmessagestructure.h"

#include "zvmessagedataformat.h"
#include "zvmessagesymboltable.h"

#include <QTextStream>

QString ZvMessageStructure::ZvMessageDescription::name(uint64_t size) const {
  if (!hasPrefixes) return baseName;
  return (size == 0 ? noDataPrefix : dataPrefix) + baseName;
}

// The null data format makes generateHumanReadableString() return false; that method tests the
// format, not m_valid.
ZvMessageStructure::ZvMessageStructure() : m_valid(false) {}

ZvMessageStructure::ZvMessageStructure(HexByteString const& value, ZvMessageDescription const& description,
                                       QString const& dataFormatString,
                                       QSharedPointer<ZvMessageDataFormat::Type> const& dataFormat)
    : m_valid(true),
      m_description(description),
      m_value(value),
      m_dataFormatString(dataFormatString),
      m_dataFormat(dataFormat) {}

void ZvMessageStructure::setValid(bool valid) { m_valid = valid; }

void ZvMessageStructure::setDescription(ZvMessageDescription const& description) { m_description = description; }

void ZvMessageStructure::setValue(HexByteString const& value) { m_value = value; }

void ZvMessageStructure::setDataFormatString(QString const& text) { m_dataFormatString = text; }

void ZvMessageStructure::setDataFormat(QSharedPointer<ZvMessageDataFormat::Type> const& dataFormat) {
  m_dataFormat = dataFormat;
}

bool ZvMessageStructure::generateHumanReadableString(ZvMessagesStructure const& messages, HexByteString const& data,
                                                     QTextStream& out) const {
  if (!m_dataFormat) return false;
  // A new table for each call keeps variables of one message out of the next; info points to it,
  // so info must not outlive this call.
  ZvMessageSymbolTable symbols;
  ZvMessageDataFormat::GenerationInfo const info(this, messages, data, 0, &symbols);
  uint64_t const consumed = m_dataFormat->generateHumanReadableString(info, out);
  uint64_t const size = data.byteCount();
  // The test also keeps the unsigned subtraction from wrapping. With 5 bytes given and 3 consumed,
  // it reports 2 bytes and prints those from index 3 on.
  if (consumed < size)
    out << "<too much data> (" << QString::number(size - consumed) << " bytes): " << data.subString(consumed).toString();
  return true;
}
