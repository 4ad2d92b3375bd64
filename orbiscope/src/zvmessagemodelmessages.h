// The predefined messages of the composer, read from "messages.txt" beside the
// program: pairs of lines "description=<text>" and "data=<mid> <length> <data...>"
// (hexadecimal numbers; the length is ignored). Looked up by description, and by
// message id and data.
#pragma once

#include "hexbytestring.h"

#include <QString>

#include <istream>
#include <map>
#include <string>

class ZvMessageModelMessages {
public:
  using MessageMap = std::map<QString, HexByteString>;                    // description -> mid, length, data
  using MidMap = std::map<HexByteString, std::map<HexByteString, QString>>;  // mid -> data -> description

  static char const* const m_defaultMessagesFileName;  // "messages.txt"

  static void readMessages(ZvMessageModelMessages& messages);
  // A file in the program's folder; a file that cannot be opened adds nothing.
  static void readMessages(std::string const& fileName, ZvMessageModelMessages& messages);
  static void readMessages(std::istream& in, ZvMessageModelMessages& messages);
  static bool parseMessageDescription(std::string const& line, std::string& description);
  static bool parseMessageData(std::string const& line, HexByteString& bytes);

  void insert(QString const& description, HexByteString const& bytes);
  HexByteString findMid(QString const& description) const;
  HexByteString findData(QString const& description) const;
  QString findDesc(HexByteString const& mid) const;
  // The description whose data are the longest non-empty prefix of data.
  QString FindNearestDesc(HexByteString const& mid, HexByteString const& data) const;

  MessageMap const& messageMap() const { return m_messageMap; }
  MidMap const& midMap() const { return m_midMap; }

private:
  MessageMap m_messageMap;
  MidMap m_midMap;
};
