// The model behind the message composer: one device message, held both as its
// fields and as a whole frame. Whatever field changes, the others, the length, the
// checksum and the frame follow, and every field that changed announces it.
// Predefined messages tie descriptions to message ids and data.
#pragma once

#include "hexbytestring.h"
#include "zvmessagemodelmessages.h"

#include "zvtypes/zvmessage.h"

#include <QObject>
#include <QString>

#include <cstddef>

class ZvMessageModel : public QObject {
  Q_OBJECT

public:
  static constexpr size_t PREAMBLE_MAX_BYTES = 1;
  static constexpr size_t BID_MAX_BYTES = 1;
  static constexpr size_t MID_MAX_BYTES = 1;
  static constexpr size_t LEN_MAX_BYTES = 1;
  static constexpr size_t EXT_LEN_MAX_BYTES = 2;
  static constexpr size_t DATA_MAX_BYTES = 2048;
  static constexpr size_t CHECKSUM_MAX_BYTES = 1;
  static constexpr size_t MESSAGE_MAX_BYTES = PREAMBLE_MAX_BYTES + BID_MAX_BYTES + MID_MAX_BYTES + LEN_MAX_BYTES +
                                              EXT_LEN_MAX_BYTES + DATA_MAX_BYTES + CHECKSUM_MAX_BYTES;

  // Repairs any bytes in place into a consistent frame; an added checksum byte is 00.
  static void correctMessage(HexByteString& text);
  // correctMessage, then loads the frame into message with its right checksum, which
  // also replaces the last byte of text.
  static void generateMessage(HexByteString& text, ZvMessage& message, unsigned char& checksum);

  explicit ZvMessageModel(ZvMessageModelMessages const& messages);
  ~ZvMessageModel() override;

  QString const& description() const { return m_description; }
  HexByteString const& preamble() const { return m_preamble; }
  HexByteString const& bid() const { return m_bid; }
  HexByteString const& mid() const { return m_mid; }
  HexByteString const& len() const { return m_len; }
  HexByteString const& extLen() const { return m_extLen; }
  HexByteString const& data() const { return m_data; }
  HexByteString const& checksum() const { return m_checksum; }
  ZvMessage const& message() const { return m_message; }

public slots:
  void setDescription(QString const& description);
  void setBid(HexByteString const& bid);
  void setMid(HexByteString const& mid);
  void setData(HexByteString const& data);
  void setMessage(ZvMessage const& message);
  // Emits every field's signal once, unconditionally.
  void emitState();

signals:
  void descriptionChanged(QString const& description);
  void bidChanged(HexByteString const& bid);
  void midChanged(HexByteString const& mid);
  void dataChanged(HexByteString const& data);
  void lenChanged(HexByteString const& len);
  void extLenChanged(HexByteString const& extLen);
  void checksumChanged(HexByteString const& checksum);
  void messageChanged();

private:
  void setDescription(QString const& description, bool update);
  void setBid(HexByteString const& bid, bool update);
  void setMid(HexByteString const& mid, bool update);
  void setData(HexByteString const& data, bool update);
  void setMessage(ZvMessage const& message, bool split);
  void setLen(HexByteString const& len);
  void setExtLen(HexByteString const& extLen);
  void setChecksum(HexByteString const& checksum, bool update);
  void updateLen(unsigned long dataLength);
  void updateMessage();

  ZvMessageModelMessages const& m_messages;
  QString m_description;
  HexByteString m_preamble;
  HexByteString m_bid;
  HexByteString m_mid;
  HexByteString m_len;
  HexByteString m_extLen;
  HexByteString m_data;
  HexByteString m_checksum;
  ZvMessage m_message;
};
