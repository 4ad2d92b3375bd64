// The message definitions read from the message definition file: for every kind
// ("mid", "zdi", "zdi_format", "zdi_coord" or an enumeration kind) the definitions
// of its values, and the reader of the file with its data-format language.
#pragma once

#include "hexbytestring.h"
#include "zvmessagedataformat.h"
#include "zvmessagestructure.h"

#include <QSharedPointer>
#include <QString>

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

class ZvMessagesStructure {
public:
  using Definitions = std::map<HexByteString, ZvMessageStructure>;
  using Kinds = std::map<QString, Definitions>;

  static char const* const kDefaultFileName;  // "messages_structure.txt"
  // Data formats nested deeper than this are parse errors.
  static constexpr int kMaxNestingDepth = 64;

  ZvMessagesStructure();
  ZvMessagesStructure(ZvMessagesStructure const&) = delete;
  ZvMessagesStructure& operator=(ZvMessagesStructure const&) = delete;

  // Keeps an earlier definition of the same kind and value; false then.
  bool addMessageStructure(QString const& kind, HexByteString const& value, ZvMessageStructure const& definition);
  bool getStructure(QString const& kind, HexByteString const& value, ZvMessageStructure const*& out) const;
  bool getMIDStructure(HexByteString const& value, ZvMessageStructure const*& out) const;
  bool getZDIStructure(HexByteString const& value, ZvMessageStructure const*& out) const;
  bool getZDIFormatStructure(HexByteString const& value, ZvMessageStructure const*& out) const;
  bool getZDICoordStructure(HexByteString const& value, ZvMessageStructure const*& out) const;
  Kinds const& structures() const { return m_structures; }
  int64_t lineNumber() const { return m_lineNumber; }

  // Reading: the default file, a file in the program's folder, or a stream. A file
  // that cannot be opened leaves the table as it is.
  void read();
  void read(std::string const& fileName);
  void read(std::istream& in);
  void readLine(std::string const& line);
  void readLine(std::istream& line);
  void readLine(std::vector<std::string> const& fields);

  // The data-format language; each consumes what it recognises, true on success.
  bool parseDataFormat(std::istream& in, QSharedPointer<ZvMessageDataFormat::Type>& out, int depth = 0) const;
  bool parseField(std::istream& in, QSharedPointer<ZvMessageDataFormat::Type>& out) const;
  bool parseTuple(std::istream& in, QSharedPointer<ZvMessageDataFormat::Type>& out, int depth = 0) const;
  bool parseSet(std::istream& in, QSharedPointer<ZvMessageDataFormat::Type>& out, int depth = 0) const;
  bool parseNameWithArgs(std::istream& in, ZvMessageDataFormat::NameWithArgs& out) const;
  bool parseArgList(std::istream& in, ZvMessageDataFormat::NameWithArgs& out) const;
  bool parseMessageDescription(std::istream& in, ZvMessageStructure::ZvMessageDescription& out) const;
  bool parseIdentifier(std::istream& in, std::string& out) const;
  void skipWhitespace(std::istream& in) const;

private:
  int64_t m_lineNumber;
  Kinds m_structures;
};

// The folder of the running executable, without a trailing slash.
std::string zvProgramFolder();
