// Any bytes as a frame text to repair and as a predefined-message file.
#include "hexbytestring.h"
#include "zvmessagemodel.h"
#include "zvmessagemodelmessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* bytes, size_t size) {
  HexByteString text(bytes, size);
  ZvMessage message;
  unsigned char checksum = 0;
  ZvMessageModel::generateMessage(text, message, checksum);
  // A repaired frame is consistent, so repairing it again changes nothing.
  HexByteString again = text;
  ZvMessageModel::correctMessage(again);
  if (again != text || !ZvMessage_isChecksumOk(&message)) std::abort();

  // Typed text goes through the parser first.
  HexByteString typed(QString::fromLatin1(reinterpret_cast<char const*>(bytes), static_cast<int>(size)));
  ZvMessageModel::correctMessage(typed);

  ZvMessageModelMessages messages;
  std::istringstream in(std::string(reinterpret_cast<char const*>(bytes), size));
  ZvMessageModelMessages::readMessages(in, messages);
  for (auto const& m : messages.messageMap()) {
    messages.FindNearestDesc(messages.findMid(m.first), messages.findData(m.first));
    messages.findDesc(messages.findMid(m.first));
  }
  return 0;
}
