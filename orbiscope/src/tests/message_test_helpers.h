// Helpers shared by the message definition tests.
#pragma once

#include "hexbytestring.h"
#include "zvmessagesstructure.h"

#include <QTextStream>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>

// Readable failure output.
inline void PrintTo(HexByteString const& value, std::ostream* os) { *os << "'" << value.toString().toStdString() << "'"; }

inline HexByteString hexBytes(char const* text) { return HexByteString(QString::fromUtf8(text)); }

inline std::unique_ptr<ZvMessagesStructure> readDefinitions(std::string const& text) {
  auto table = std::make_unique<ZvMessagesStructure>();
  std::istringstream in(text);
  table->read(in);
  return table;
}

// The decoded text of data under a definition; "<none>" when there is no
// definition, "<no format>" when it has no data format.
inline std::string decode(ZvMessagesStructure const& table, char const* kind, char const* value, char const* data) {
  ZvMessageStructure const* definition = nullptr;
  if (!table.getStructure(QString::fromUtf8(kind), hexBytes(value), definition)) return "<none>";
  QString text;
  QTextStream out(&text);
  if (!definition->generateHumanReadableString(table, hexBytes(data), out)) return "<no format>";
  out.flush();
  return text.toStdString();
}

// Decodes data with a one-line format given under kind "mid", value 01 (with an
// optional description, e.g. "[Req/Ack]Name").
inline std::string decodeFormat(std::string const& format, char const* data, std::string const& extra = std::string(),
                                std::string const& description = "Test") {
  auto table = readDefinitions(extra + "mid," + description + ",01," + format + "\n");
  return decode(*table, "mid", "01", data);
}
