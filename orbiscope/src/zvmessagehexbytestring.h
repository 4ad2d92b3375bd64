// The bytes of one whole device message frame, preamble to checksum, with where
// its header ends and where its checksum stands.
#pragma once

#include "hexbytestring.h"

#include <cstddef>

struct ZvMessage;

class ZvMessageHexByteString : public HexByteString {
public:
  ZvMessageHexByteString();
  explicit ZvMessageHexByteString(ZvMessage const& message);
  void setMessage(ZvMessage const& message);

  // The data are the bytes from m_headerLength up to, not including, m_checksumPosition.
  bool m_valid;            // the bytes were taken from a message
  bool m_extendedLength;   // byte 3 is 0xFF
  size_t m_headerLength;   // 6 with the extended length, else 4
  size_t m_checksumPosition;  // index of the last byte
};
