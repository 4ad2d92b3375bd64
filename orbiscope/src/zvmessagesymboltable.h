// The state of one walk over one message's data: the bytes of the fields read so
// far by variable name, what the last data-identifier field found out, and the
// last label seen.
#pragma once

#include "hexbytestring.h"

#include <QString>

#include <cstdint>
#include <map>

class ZvMessageStructure;

class ZvMessageSymbolTable {
public:
  struct ZDIInfo {
    bool valid = false;  // all three definitions below were found
    ZvMessageStructure const* identifierStructure = nullptr;        // kind "zdi"
    ZvMessageStructure const* formatStructure = nullptr;            // kind "zdi_format"
    ZvMessageStructure const* coordinateSystemStructure = nullptr;  // kind "zdi_coord"
    HexByteString identifier;     // the two bytes as read
    uint32_t identifierType = 0;  // identifier & 0xFFF0
    uint32_t format = 0;          // identifier & 0x0003
    bool isReal = false;          // the identifier's data format holds a "ZDI Real" field
  };

  ZvMessageSymbolTable();

  void setVariableValue(QString const& name, HexByteString const& value);
  // False, leaving out unchanged, when the name was never set.
  bool getVariableValue(QString const& name, HexByteString& out) const;
  void setZDIInfo(ZDIInfo const& info);
  ZDIInfo const& getZDIInfo() const;
  void clear();

  std::map<QString, HexByteString> variables;
  ZDIInfo zdiInfo;
  // Label of the last field that had one; the field editors show it for fields without.
  QString lastLabel;
};
