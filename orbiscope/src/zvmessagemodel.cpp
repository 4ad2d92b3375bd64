/*
 * Keeps a message's separate fields and its complete frame in step. An edit to one field stores
 * it, looks up the fields that depend on it, sets the length, then joins everything into a frame
 * that is repaired and given its checksum. Setting a whole message runs the other way and splits
 * the frame into fields. The update and split flags mark where a change starts; nested calls pass
 * false, so one edit builds one frame and does not circle back. Setters return early on an equal
 * value, without a signal.
 */
#include "zvmessagemodel.h"

#include "zvmessagehexbytestring.h"

#include <algorithm>
#include <vector>

namespace {

constexpr size_t kMaxData = ZvMessageModel::DATA_MAX_BYTES;

// 254 is the largest length the single byte can hold, because 0xFF there marks the extended form.
bool isExtended(size_t length) { return length >= 255; }

// Writes a length in its own form over the bytes that stand there; never inserts.
void writeLength(std::vector<unsigned char>& bytes, size_t length) {
  if (!isExtended(length)) {
    bytes[3] = static_cast<unsigned char>(length);
    return;
  }
  // High byte first: a length of 300 becomes FF 01 2C.
  bytes[3] = 0xFF;
  if (bytes.size() > 4) bytes[4] = static_cast<unsigned char>(length >> 8);
  if (bytes.size() > 5) bytes[5] = static_cast<unsigned char>(length);
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame repair

void ZvMessageModel::correctMessage(HexByteString& text) {
  std::vector<unsigned char> bytes = text.toIntegers();
  // Fewer than three bytes are replaced entirely, not completed.
  if (bytes.size() < 3) bytes = {0xFA, 0xFF, 0x30};
  if (bytes.size() < 4) bytes.push_back(0x00);

  size_t length = bytes[3];
  size_t header, declared;
  // Each pass reads the frame in the form its length implies and rewrites the length until form
  // and byte count agree. For FA FF 30 05 01 02, five bytes are declared and two present, so the
  // length becomes 2; the next pass finds two of two and stops, and a checksum byte is appended
  // below.
  for (;;) {
    bool const extended = isExtended(length);
    header = extended ? 6 : 4;
    declared = length;
    if (extended) declared = bytes.size() >= 6 ? (size_t(bytes[4]) << 8 | bytes[5]) : 0;
    declared = std::min(declared, kMaxData);
    size_t present = bytes.size() > header ? bytes.size() - header : 0;
    if (present > kMaxData) {
      bytes.resize(6 + kMaxData);
      present = kMaxData;
    }

    size_t next;
    if (declared > present) {
      // The declared data are not all there: all that is there is data.
      next = present;
    } else if (declared < present) {
      // More bytes than declared: all but the last are data, the last is the checksum.
      if (!extended && present == 256) bytes.insert(bytes.begin() + 4, 2, 0x00);
      // The two zeros inserted above make room for the extended length when 256 bytes follow a
      // short header, meaning 255 data and a checksum. Without them the length would overwrite two
      // data bytes, leaving 254 present, which calls for the short form, which again sees 256, and
      // the loop would not end.
      next = present - 1;
      if (next == declared && isExtended(next) == extended) break;
    } else {
      // The data are there, the checksum is missing.
      if (isExtended(declared) == extended) break;
      // The count fits but the form does not. A lone FF length byte with nothing after it declares
      // 0, so it is rewritten as 00 and checked again.
      next = declared;
    }
    writeLength(bytes, next);
    length = next;
  }

  // Finish in the current form: pad or cut to header, data and checksum.
  bytes.resize(header + declared + 1, 0x00);
  // Needed where declared was clamped to kMaxData, as the clamp leaves the length bytes untouched.
  writeLength(bytes, declared);
  bytes[0] = 0xFA;
  text.setIntegers(bytes);
}

// The message must arrive constructed, since its old content is destructed before the load. On
// return the text, the message and checksum agree.
void ZvMessageModel::generateMessage(HexByteString& text, ZvMessage& message, unsigned char& checksum) {
  correctMessage(text);
  std::vector<unsigned char> const& bytes = text.toIntegers();
  ZvArray_destruct(&message);
  ZvMessage_load(&message, bytes.size(), bytes.data());
  if (!ZvMessage_isChecksumOk(&message)) ZvMessage_recomputeChecksum(&message);
  checksum = ZvMessage_computeChecksum(&message);
  text.setSubString(text.byteCount() - 1, HexByteString(checksum));
}

// ---------------------------------------------------------------------------
// The model

ZvMessageModel::ZvMessageModel(ZvMessageModelMessages const& messages)
    : QObject(nullptr), m_messages(messages), m_preamble(HexByteString::fromUInt8(0xFA)) {
  // Must precede the setters, which can reach updateMessage() and there compare with and copy into
  // m_message.
  ZvMessage_constructSized(&m_message, 0);
  ZvMessage_setMessageId(&m_message, 0);
  setBid(HexByteString::fromUInt8(0xFF), true);
  setMid(HexByteString::fromUInt8(0x30), true);
}

ZvMessageModel::~ZvMessageModel() = default;

void ZvMessageModel::setDescription(QString const& description) { setDescription(description, true); }
void ZvMessageModel::setBid(HexByteString const& bid) { setBid(bid, true); }
void ZvMessageModel::setMid(HexByteString const& mid) { setMid(mid, true); }
void ZvMessageModel::setData(HexByteString const& data) { setData(data, true); }
void ZvMessageModel::setMessage(ZvMessage const& message) { setMessage(message, true); }

// Sends all current values without comparing, which lets a listener connected after construction
// catch up.
void ZvMessageModel::emitState() {
  emit descriptionChanged(m_description);
  emit bidChanged(m_bid);
  emit midChanged(m_mid);
  emit dataChanged(m_data);
  emit lenChanged(m_len);
  emit extLenChanged(m_extLen);
  emit checksumChanged(m_checksum);
  emit messageChanged();
}

void ZvMessageModel::setDescription(QString const& description, bool update) {
  if (description == m_description) return;
  m_description = description;
  if (update) {
    // The flags are false so that the frame is built once, after mid, data and length all match
    // the new description.
    setMid(m_messages.findMid(description), false);
    setData(m_messages.findData(description), false);
    updateLen(static_cast<unsigned long>(m_data.byteCount()));
    updateMessage();
  }
  emit descriptionChanged(m_description);
}

void ZvMessageModel::setMid(HexByteString const& mid, bool update) {
  if (mid == m_mid) return;
  m_mid = mid;
  if (update) {
    // The description comes first because the data are looked up by it.
    setDescription(m_messages.findDesc(mid), false);
    setData(m_messages.findData(m_description), false);
    updateLen(static_cast<unsigned long>(m_data.byteCount()));
    updateMessage();
  }
  emit midChanged(m_mid);
}

void ZvMessageModel::setData(HexByteString const& data, bool update) {
  // Typing a lone digit that gives the same byte still counts as a change.
  if (data == m_data && data.isNormalized() == m_data.isNormalized()) return;
  m_data = data;
  if (update) {
    // The mid stays as it is; only the description follows the new data.
    setDescription(m_messages.FindNearestDesc(m_mid, data), false);
    updateLen(static_cast<unsigned long>(data.byteCount()));
    updateMessage();
  }
  emit dataChanged(m_data);
}

void ZvMessageModel::setBid(HexByteString const& bid, bool update) {
  if (bid == m_bid) return;
  m_bid = bid;
  // No other field depends on the bid, so only the frame is rebuilt.
  if (update) updateMessage();
  emit bidChanged(m_bid);
}

void ZvMessageModel::setLen(HexByteString const& len) {
  if (len == m_len) return;
  m_len = len;
  emit lenChanged(m_len);
}

void ZvMessageModel::setExtLen(HexByteString const& extLen) {
  if (extLen == m_extLen) return;
  m_extLen = extLen;
  emit extLenChanged(m_extLen);
}

void ZvMessageModel::setChecksum(HexByteString const& checksum, bool) {
  if (checksum == m_checksum) return;
  m_checksum = checksum;
  emit checksumChanged(m_checksum);
}

void ZvMessageModel::updateLen(unsigned long dataLength) {
  // 254 bytes give FE and an empty extended length; 255 give FF and an extended length of 255.
  if (dataLength <= 254) {
    setLen(HexByteString::fromUInt8(static_cast<uint8_t>(dataLength)));
    setExtLen(HexByteString());
  } else {
    setLen(HexByteString::fromUInt8(0xFF));
    setExtLen(HexByteString::fromUInt16(static_cast<uint16_t>(std::min<unsigned long>(dataLength, kMaxData))));
  }
}

// While a one-byte field is empty or incomplete, the last complete message stays in place. The
// checksum joined in here may be outdated or empty; generateMessage() pads and recomputes it.
void ZvMessageModel::updateMessage() {
  if (m_preamble.byteCount() != 1 || m_bid.byteCount() != 1 || m_mid.byteCount() != 1 || m_len.byteCount() != 1)
    return;
  HexByteString text = m_preamble + m_bid + m_mid + m_len + m_extLen + m_data + m_checksum;
  ZvMessage fresh;
  ZvMessage_constructSized(&fresh, 0);
  ZvMessage_setMessageId(&fresh, 0);
  unsigned char checksum = 0;
  generateMessage(text, fresh, checksum);
  setChecksum(HexByteString::fromUInt8(checksum), false);
  // Passing false for split keeps the repaired frame from overwriting the fields it was just built
  // from.
  setMessage(fresh, false);
}

void ZvMessageModel::setMessage(ZvMessage const& message, bool split) {
  ZvSize const size = ZvMessage_getTotalMessageSize(&message);
  // Sizes are compared first so that std::equal stays within both frames.
  if (size == ZvMessage_getTotalMessageSize(&m_message) &&
      std::equal(ZvMessage_getMessageStart(&message), ZvMessage_getMessageStart(&message) + size,
                 ZvMessage_getMessageStart(&m_message)))
    return;
  ZvMessage_copy(&m_message, &message);
  if (split) {
    ZvMessageHexByteString const frame(message);
    HexByteString const bid = frame.subString(1, 1);
    if (bid != m_bid) {
      m_bid = bid;
      emit bidChanged(m_bid);
    }
    // Set without update, so the data looked up for this mid do not replace those in the frame.
    // The description lookup after it needs the new m_mid.
    setMid(frame.subString(2, 1), false);
    setDescription(m_messages.findDesc(m_mid), false);
    HexByteString const extLen = frame.m_extendedLength ? frame.subString(4, 2) : HexByteString();
    setExtLen(extLen);
    uint16_t extended = 0;
    uint8_t standard = 0;
    // The comma expressions run the conversion first and then yield the variable it filled. With
    // an extended length of 300, the data are bytes 6 to 305 and the checksum is byte 306.
    uint64_t const n = frame.m_extendedLength ? (extLen.toUInt16(extended), extended)
                                              : (frame.subString(3, 1).toUInt8(standard), standard);
    setLen(frame.subString(3, 1));
    setData(frame.subString(frame.m_headerLength, n), false);
    setChecksum(frame.subString(frame.m_headerLength + n, 1), false);
  }
  emit messageChanged();
}
