/*
 * Copies a message's complete frame into the hex string and derives from its length byte where the
 * data begin and the checksum stands.
 */
#include "zvmessagehexbytestring.h"

#include "zvtypes/zvmessage.h"

ZvMessageHexByteString::ZvMessageHexByteString()
    : m_valid(false), m_extendedLength(false), m_headerLength(4), m_checksumPosition(0) {}

ZvMessageHexByteString::ZvMessageHexByteString(ZvMessage const& message) : ZvMessageHexByteString() {
  setMessage(message);
}

void ZvMessageHexByteString::setMessage(ZvMessage const& message) {
  ZvSize const size = ZvMessage_getTotalMessageSize(&message);
  setIntegers(ZvMessage_getMessageStart(&message), size);
  std::vector<unsigned char> const& bytes = toIntegers();
  m_valid = true;
  // The size test keeps byte 3 from being read in a shorter frame.
  m_extendedLength = bytes.size() > 3 && bytes[3] == 0xFF;
  m_headerLength = m_extendedLength ? 6 : 4;
  // An empty frame gives 0, since the unsigned subtraction would wrap.
  m_checksumPosition = bytes.empty() ? 0 : bytes.size() - 1;
}
