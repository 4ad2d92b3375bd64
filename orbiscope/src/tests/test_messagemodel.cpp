// The composer model: fields, length, checksum and frame kept in step, with the
// signals in their fixed order.
#include "zvmessagemodel.h"

#include "zvmessagehexbytestring.h"

#include <QSignalSpy>

#include "message_test_helpers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Builds the value from text, so the tests can tell a byte typed as "05" from one typed as "5".
HexByteString hex(char const* text) { return HexByteString(QString::fromUtf8(text)); }

// Feeds the text through the stream reader of the predefined messages, so a test holds its own
// list and does not depend on an installed file.
ZvMessageModelMessages predefined(std::string const& text) {
  ZvMessageModelMessages messages;
  std::istringstream in(text);
  ZvMessageModelMessages::readMessages(in, messages);
  return messages;
}

// Gives the whole frame from preamble to checksum as plain bytes. Tests that also need
// m_extendedLength build a ZvMessageHexByteString themselves.
HexByteString frameOf(ZvMessage const& m) { return ZvMessageHexByteString(m); }

// Records the names of the signals in the order they come.
struct SignalLog {
  // The lambdas run directly inside each emit, so the names land in emission order. They hold
  // this, so the log must stay at its address for as long as the model can emit; the tests declare
  // it after the model and do not copy it.
  explicit SignalLog(ZvMessageModel& model) {
    QObject::connect(&model, &ZvMessageModel::descriptionChanged, [this] { names.push_back("description"); });
    QObject::connect(&model, &ZvMessageModel::bidChanged, [this] { names.push_back("bid"); });
    QObject::connect(&model, &ZvMessageModel::midChanged, [this] { names.push_back("mid"); });
    QObject::connect(&model, &ZvMessageModel::dataChanged, [this] { names.push_back("data"); });
    QObject::connect(&model, &ZvMessageModel::lenChanged, [this] { names.push_back("len"); });
    QObject::connect(&model, &ZvMessageModel::extLenChanged, [this] { names.push_back("extLen"); });
    QObject::connect(&model, &ZvMessageModel::checksumChanged, [this] { names.push_back("checksum"); });
    QObject::connect(&model, &ZvMessageModel::messageChanged, [this] { names.push_back("message"); });
  }
  // Swapping with an empty vector hands over the names and clears the log, so each call returns
  // just the signals since the previous call.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(names);
    return out;
  }
  std::vector<std::string> names;
};

using Names = std::vector<std::string>;

// Each data line holds the message id, a length byte and then the data: "C0 04 20 10 00 64" is id
// C0, length 4, data 20 10 00 64. Two entries share id C0, one of them without data, which gives
// the description lookups a choice to make.
char const kPredefined[] =
    "description=Go to configuration\ndata=30 00\n"
    "description=Go to measurement\ndata=10 00\n"
    "description=Request output configuration\ndata=C0 00\n"
    "description=Quaternion at 100 Hz\ndata=C0 04 20 10 00 64\n";

}  // namespace

TEST(MessageModel, NewModelWithoutPredefinedMessages) {
  ZvMessageModelMessages const none;
  ZvMessageModel model(none);
  EXPECT_TRUE(model.description().isEmpty());
  EXPECT_EQ(model.preamble(), hex("FA"));
  EXPECT_EQ(model.bid(), hex("FF"));
  EXPECT_EQ(model.mid(), hex("30"));
  EXPECT_EQ(model.len(), hex("00"));
  // Without an extended length the field is empty, not two zero bytes.
  EXPECT_EQ(model.extLen().byteCount(), 0u);
  EXPECT_EQ(model.data().byteCount(), 0u);
  // The bytes after the preamble, checksum included, must add up to a multiple of 256: FF + 30 +
  // 00 + D1 = 200 hex.
  EXPECT_EQ(model.checksum(), hex("D1"));
  EXPECT_EQ(frameOf(model.message()), hex("FA FF 30 00 D1"));
}

// A new model has id 30, so it picks up the predefined entry of that id at construction. In "30 01
// 07" the id and the length byte are taken off and only 07 becomes data; the checksum is C9
// because FF + 30 + 01 + 07 + C9 = 200 hex.
TEST(MessageModel, NewModelTakesFirstPredefinedMessageOfId30) {
  ZvMessageModelMessages const messages = predefined("description=Config with data\ndata=30 01 07\n");
  ZvMessageModel model(messages);
  EXPECT_EQ(model.description(), QStringLiteral("Config with data"));
  EXPECT_EQ(model.data(), hex("07"));
  EXPECT_EQ(frameOf(model.message()), hex("FA FF 30 01 07 C9"));
}

TEST(MessageModel, DataLengths) {
  ZvMessageModelMessages const none;
  ZvMessageModel model(none);
  // 254 bytes is the most the one-byte length can state, because FF there marks the extended form.
  // The frame adds five bytes: preamble, bus id, message id, length and checksum, so 254 + 5 =
  // 259.
  model.setData(HexByteString(std::vector<unsigned char>(254, 0xAB)));
  EXPECT_EQ(model.len(), hex("FE"));
  EXPECT_EQ(model.extLen().byteCount(), 0u);
  ZvMessageHexByteString standard(model.message());
  EXPECT_FALSE(standard.m_extendedLength);
  EXPECT_EQ(standard.byteCount(), 259u);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&model.message()));

  // One byte more switches to the extended form: the length byte becomes FF and two more bytes
  // carry 00 FF, high byte first. The overhead grows from five to seven bytes, so 255 + 7 = 262.
  model.setData(HexByteString(std::vector<unsigned char>(255, 0xAB)));
  EXPECT_EQ(model.len(), hex("FF"));
  EXPECT_EQ(model.extLen(), hex("00 FF"));
  ZvMessageHexByteString extended(model.message());
  EXPECT_TRUE(extended.m_extendedLength);
  EXPECT_EQ(extended.byteCount(), 262u);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&model.message()));

  std::vector<unsigned char> big(3000);
  // Multiplying by the odd number 7 gives a pattern that repeats only after 256 bytes, so a copy
  // that is shifted by a few bytes would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  model.setData(HexByteString(big));
  // The data field keeps what was set, while the frame and its length stop at 2048 bytes (08 00).
  // The two therefore differ in size, and the frame has 2048 + 7 = 2055 bytes.
  EXPECT_EQ(model.data().byteCount(), 3000u);
  EXPECT_EQ(model.extLen(), hex("08 00"));
  ZvMessageHexByteString limited(model.message());
  ASSERT_EQ(limited.byteCount(), 2055u);
  // Data starts at offset 6 in an extended frame, after preamble, bus id, message id, FF and the
  // two length bytes.
  EXPECT_EQ(limited.subString(6, 2048), HexByteString(big).subString(0, 2048));
  EXPECT_TRUE(ZvMessage_isChecksumOk(&model.message()));

  // Going back to no data must also drop the extended length, which gives the same frame as a new
  // model has.
  model.setData(HexByteString());
  EXPECT_EQ(model.len(), hex("00"));
  EXPECT_EQ(frameOf(model.message()), hex("FA FF 30 00 D1"));
}

TEST(MessageModel, SignalOrderAndValues) {
  ZvMessageModelMessages const messages = predefined(kPredefined);
  ZvMessageModel model(messages);
  // Connected after construction, so the log starts empty and holds only what the setters below
  // cause.
  SignalLog log(model);
  // The log keeps names only; the spies keep the values sent along with the signals.
  QSignalSpy descriptions(&model, &ZvMessageModel::descriptionChanged);
  QSignalSpy mids(&model, &ZvMessageModel::midChanged);
  QSignalSpy datas(&model, &ZvMessageModel::dataChanged);
  QSignalSpy checksums(&model, &ZvMessageModel::checksumChanged);
  QSignalSpy frames(&model, &ZvMessageModel::messageChanged);

  // A description chosen by the user.
  model.setDescription(QStringLiteral("Quaternion at 100 Hz"));
  // The fields that follow from the description come first, then the frame, and the property that
  // was set comes last. There is no extLen, since four bytes of data leave it empty as before, and
  // no bid, since a description does not determine one.
  EXPECT_EQ(log.take(), (Names{"mid", "data", "len", "checksum", "message", "description"}));
  ASSERT_EQ(mids.count(), 1);
  EXPECT_EQ(mids.takeFirst().at(0).value<HexByteString>(), hex("C0"));
  ASSERT_EQ(datas.count(), 1);
  EXPECT_EQ(datas.takeFirst().at(0).value<HexByteString>(), hex("20 10 00 64"));
  EXPECT_EQ(descriptions.takeFirst().at(0).toString(), QStringLiteral("Quaternion at 100 Hz"));
  // FF + C0 + 04 + 20 + 10 + 00 + 64 + A9 = 300 hex, so the low byte is zero.
  EXPECT_EQ(frameOf(model.message()), hex("FA FF C0 04 20 10 00 64 A9"));
  EXPECT_EQ(checksums.takeFirst().at(0).value<HexByteString>(), hex("A9"));
  EXPECT_EQ(frames.count(), 1);

  // Data typed by the user: the nearest description follows.
  model.setData(hex("20 10 00 64 10 20"));
  EXPECT_EQ(log.take(), (Names{"len", "checksum", "message", "data"}));  // the description still fits
  // 30 shares no leading byte with 20 10 00 64, yet the description stays: data that is not empty
  // does not fall back to the C0 entry without data. Only the empty data set next does that.
  model.setData(hex("30"));
  EXPECT_EQ(log.take(), (Names{"len", "checksum", "message", "data"}));
  model.setData(HexByteString());
  EXPECT_EQ(log.take(), (Names{"description", "len", "checksum", "message", "data"}));
  EXPECT_EQ(model.description(), QStringLiteral("Request output configuration"));

  // A longer form needs the extended length.
  model.setData(HexByteString(std::vector<unsigned char>(300, 1)));
  EXPECT_EQ(log.take(), (Names{"description", "len", "extLen", "checksum", "message", "data"}));

  // A message id typed by the user.
  model.setMid(hex("10"));
  EXPECT_EQ(log.take(), (Names{"description", "data", "len", "extLen", "checksum", "message", "mid"}));
  EXPECT_EQ(model.description(), QStringLiteral("Go to measurement"));
  EXPECT_EQ(frameOf(model.message()), hex("FA FF 10 00 F1"));

  // A bus id.
  model.setBid(hex("01"));
  EXPECT_EQ(log.take(), (Names{"checksum", "message", "bid"}));
  EXPECT_EQ(frameOf(model.message()), hex("FA 01 10 00 EF"));

  // Setting equal values emits nothing.
  model.setBid(hex("01"));
  model.setMid(hex("10"));
  model.setData(HexByteString());
  model.setDescription(QStringLiteral("Go to measurement"));
  EXPECT_TRUE(log.take().empty());
}

TEST(MessageModel, DataTypedAsLoneDigitCountsAsChange) {
  ZvMessageModelMessages const none;
  ZvMessageModel model(none);
  model.setData(hex("05"));
  // The log is created after the first setData, so it records only the two repeated settings.
  SignalLog log(model);
  model.setData(hex("05"));
  EXPECT_TRUE(log.take().empty());
  model.setData(hex("5"));  // the same byte, typed as one digit
  // The changed spelling is reported through data alone: length, checksum and frame are built from
  // the same byte and stay equal.
  EXPECT_EQ(log.take(), Names{"data"});
}

TEST(MessageModel, UnknownIdsAndDescriptions) {
  ZvMessageModelMessages const messages = predefined(kPredefined);
  ZvMessageModel model(messages);
  model.setDescription(QStringLiteral("Quaternion at 100 Hz"));

  // No predefined message has id 77, so description and data are emptied instead of keeping those
  // of the former id C0. The frame is still rebuilt, with checksum 8A.
  model.setMid(hex("77"));
  EXPECT_TRUE(model.description().isEmpty());
  EXPECT_EQ(model.data().byteCount(), 0u);
  EXPECT_EQ(model.len(), hex("00"));
  EXPECT_EQ(frameOf(model.message()), hex("FA FF 77 00 8A"));

  // A description that is not predefined empties the id: the frame stays until an id is set.
  model.setDescription(QStringLiteral("no such description"));
  EXPECT_EQ(model.mid().byteCount(), 0u);
  EXPECT_EQ(model.data().byteCount(), 0u);
  EXPECT_EQ(model.len(), hex("00"));
  EXPECT_EQ(frameOf(model.message()), hex("FA FF 77 00 8A"));
  // With an id of one byte the frame can be built again: FF + 31 + 00 + D0 = 200 hex.
  model.setMid(hex("31"));
  EXPECT_EQ(frameOf(model.message()), hex("FA FF 31 00 D0"));

  // A bus id that is not one byte changes the field but not the frame.
  SignalLog log(model);
  model.setBid(HexByteString());
  EXPECT_EQ(log.take(), Names{"bid"});
  // Two bytes are as unusable in the frame as none, so the frame keeps the last usable bus id, FF.
  model.setBid(hex("01 02"));
  EXPECT_EQ(log.take(), Names{"bid"});
  EXPECT_EQ(frameOf(model.message()), hex("FA FF 31 00 D0"));
}

TEST(MessageModel, SetMessageSplitsTheFrame) {
  ZvMessageModelMessages const messages = predefined(kPredefined);
  ZvMessageModel model(messages);
  SignalLog log(model);

  // A separate copy shows that frames are compared by content: an equal frame emits nothing even
  // though it is another object.
  ZvMessage same;
  ZvMessage_copy(&same, &model.message());
  model.setMessage(same);
  EXPECT_TRUE(log.take().empty());

  ZvMessage big;
  ZvMessage_constructSized(&big, 300);
  ZvMessage_setMessageId(&big, 0xC0);
  ZvMessage_setBusId(&big, 0x02);
  // The cast keeps the low byte of the index, so the last byte, index 299 (12B hex), is 2B.
  for (int i = 0; i < 300; ++i) ZvMessage_setDataByte(&big, i, static_cast<uint8_t>(i));
  model.setMessage(big);
  // Splitting a frame has an order of its own: bus id and message id lead, extLen comes before
  // len, and the frame signal is last. A receiver that relies on the order of the setters would
  // not find it here.
  EXPECT_EQ(log.take(), (Names{"bid", "mid", "description", "extLen", "len", "data", "checksum", "message"}));
  EXPECT_EQ(model.bid(), hex("02"));
  EXPECT_EQ(model.mid(), hex("C0"));
  EXPECT_EQ(model.len(), hex("FF"));
  EXPECT_EQ(model.extLen(), hex("01 2C"));
  EXPECT_EQ(model.data().byteCount(), 300u);
  EXPECT_EQ(model.data().subString(299), hex("2B"));
  // The description is that of the C0 entry without data, although 300 bytes of data came with the
  // frame.
  EXPECT_EQ(model.description(), QStringLiteral("Request output configuration"));
  EXPECT_EQ(model.checksum(), HexByteString(ZvMessage_computeChecksum(&big)));
  EXPECT_EQ(frameOf(model.message()), frameOf(big));
}

// Unlike the setters, emitState sends all eight signals whether or not anything changed, so an
// object connected after construction can still get the current values.
TEST(MessageModel, EmitStateSendsEverything) {
  ZvMessageModelMessages const none;
  ZvMessageModel model(none);
  SignalLog log(model);
  QSignalSpy bids(&model, &ZvMessageModel::bidChanged);
  model.emitState();
  EXPECT_EQ(log.take(), (Names{"description", "bid", "mid", "data", "len", "extLen", "checksum", "message"}));
  ASSERT_EQ(bids.count(), 1);
  EXPECT_EQ(bids.takeFirst().at(0).value<HexByteString>(), hex("FF"));
}
