// The predefined-message file and its lookups.
#include "zvmessagemodelmessages.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

HexByteString hex(char const* text) { return HexByteString(QString::fromUtf8(text)); }

// Reads from a string through the same stream reader that the pairs of a file go through, starting
// from an empty object.
ZvMessageModelMessages read(std::string const& text) {
  ZvMessageModelMessages messages;
  std::istringstream in(text);
  ZvMessageModelMessages::readMessages(in, messages);
  return messages;
}

QString q(char const* text) { return QString::fromUtf8(text); }

}  // namespace

TEST(PredefinedMessages, OnePair) {
  for (char const* file : {"description=Go to configuration\ndata=30 00\n",
                           "description=Go to configuration\ndata=30 00"}) {  // last line feed missing: still read
    SCOPED_TRACE(file);
    ZvMessageModelMessages const m = read(file);
    ASSERT_EQ(m.messageMap().size(), 1u);
    // The table by description keeps the bytes as written, id and length included. The table by id
    // is keyed by the first byte, and its inner keys hold only the data after the length byte,
    // here nothing.
    EXPECT_EQ(m.messageMap().at(q("Go to configuration")), hex("30 00"));
    ASSERT_EQ(m.midMap().size(), 1u);
    auto const& forMid = m.midMap().at(hex("30"));
    ASSERT_EQ(forMid.size(), 1u);
    EXPECT_EQ(forMid.begin()->first.byteCount(), 0u);
    EXPECT_EQ(m.findMid(q("Go to configuration")), hex("30"));
    EXPECT_EQ(m.findData(q("Go to configuration")).byteCount(), 0u);
    EXPECT_EQ(m.findDesc(hex("30")), q("Go to configuration"));
  }
}

TEST(PredefinedMessages, DataLines) {
  struct Case {
    char const* line;
    bool ok;
    char const* bytes;
  };
  // A number is cut to its low byte, so 1FF gives FF, but it must fit in 32 bits: FFFFFFFF still
  // gives FF, while 100000000 ends the reading. Bytes read before a bad token are kept. The line
  // fails only if the "data=" marker is missing or no byte could be read.
  Case const cases[] = {
      {"data=30", true, "30"},
      {"data=1FF 2", true, "FF 02"},
      {"data=30 00 zz 01", true, "30 00"},
      {"data=0x30 0X0a Ff", true, "30 0A FF"},
      {"  prefix data=\t30   00\r", true, "30 00"},
      {"data=FFFFFFFF 01", true, "FF 01"},
      {"data=30 100000000 01", true, "30"},  // too large for 32 bits: reading stops
      {"data=", false, ""},
      {"data=zz", false, ""},
      {"data=0x", false, ""},
      {"dat=30", false, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.line);
    // EE is a marker: a line that fails must leave the caller's bytes as they were.
    HexByteString bytes = hex("EE");
    EXPECT_EQ(ZvMessageModelMessages::parseMessageData(c.line, bytes), c.ok);
    EXPECT_EQ(bytes, c.ok ? hex(c.bytes) : hex("EE"));
  }
}

TEST(PredefinedMessages, DescriptionLines) {
  std::string d = "old";
  EXPECT_TRUE(ZvMessageModelMessages::parseMessageDescription("xx description=A b=c\r", d));
  EXPECT_EQ(d, "A b=c\r");  // verbatim, carriage return included
  // The first "description=" is the marker, and what follows it is text, even if it repeats the
  // marker.
  EXPECT_TRUE(ZvMessageModelMessages::parseMessageDescription("description=description=x", d));
  EXPECT_EQ(d, "description=x");
  d = "old";
  // An empty description counts as a failure, like a missing marker, and the old value stays.
  EXPECT_FALSE(ZvMessageModelMessages::parseMessageDescription("description=", d));
  EXPECT_FALSE(ZvMessageModelMessages::parseMessageDescription("name=x", d));
  EXPECT_EQ(d, "old");
}

TEST(PredefinedMessages, PairingAndBadPairs) {
  // Blank lines are skipped; a bad pair is dropped whole; the pairing stays.
  ZvMessageModelMessages const m = read(
      "description=First\ndata=30 00\n"
      "\n"
      "   \n"
      "description=Second\ndata=10 00\n"
      "description=\ndata=12 00\n"
      "description=Third\ndata=zz\n"
      "description=Fourth\ndata=C0 00\n"
      "description=Dangling\n");
  EXPECT_EQ(m.messageMap().size(), 3u);
  EXPECT_EQ(m.findMid(q("First")), hex("30"));
  EXPECT_EQ(m.findMid(q("Second")), hex("10"));
  EXPECT_EQ(m.findMid(q("Fourth")), hex("C0"));
  EXPECT_EQ(m.findMid(q("Third")).byteCount(), 0u);
  EXPECT_EQ(m.findMid(q("Dangling")).byteCount(), 0u);
  // Id 12 stands in a valid data line, but its pair was dropped, so the id table must not know it
  // either.
  EXPECT_EQ(m.findDesc(hex("12")), QString());
}

TEST(PredefinedMessages, RepeatedDescriptionsAndData) {
  ZvMessageModelMessages const a = read("description=X\ndata=30 00\ndescription=X\ndata=10 00\n");
  // In the table by description the later entry replaces the earlier one.
  EXPECT_EQ(a.findMid(q("X")), hex("10"));
  EXPECT_EQ(a.findDesc(hex("30")), q("X"));  // the earlier entry stays in the id table

  // Here the data is repeated: both descriptions remain, but the id table has one place for id 30
  // with data 01, and the later entry takes it. The length byte says 00 although a byte follows;
  // it is skipped, not checked.
  ZvMessageModelMessages const b = read("description=One\ndata=30 00 01\ndescription=Two\ndata=30 00 01\n");
  EXPECT_EQ(b.messageMap().size(), 2u);
  EXPECT_EQ(b.findDesc(hex("30")), q("Two"));
  EXPECT_EQ(b.FindNearestDesc(hex("30"), hex("01")), q("Two"));
}

// The choice goes by shared leading bytes, not by sort order: 01 05 sorts after 01 02, yet it
// gives One, whose whole data 01 it starts with. 07 matches nothing and gets One too, not Empty.
TEST(PredefinedMessages, NearestDescription) {
  ZvMessageModelMessages const m = read(
      "description=Empty\ndata=C0 00\n"
      "description=One\ndata=C0 01 01\n"
      "description=OneTwo\ndata=C0 02 01 02\n");
  EXPECT_EQ(m.FindNearestDesc(hex("C0"), hex("01 02 03")), q("OneTwo"));
  EXPECT_EQ(m.FindNearestDesc(hex("C0"), hex("01 02")), q("OneTwo"));
  EXPECT_EQ(m.FindNearestDesc(hex("C0"), hex("01 05")), q("One"));
  EXPECT_EQ(m.FindNearestDesc(hex("C0"), hex("07")), q("One"));
  // The entry without data is chosen for empty data, and for other data only if the id has nothing
  // else, as with E below.
  EXPECT_EQ(m.FindNearestDesc(hex("C0"), HexByteString()), q("Empty"));
  EXPECT_EQ(m.FindNearestDesc(hex("C1"), hex("01")), QString());
  EXPECT_EQ(m.findData(q("OneTwo")), hex("01 02"));
  EXPECT_EQ(m.findDesc(hex("C0")), q("Empty"));

  // The line holds just the id; a missing length byte is accepted and means no data.
  ZvMessageModelMessages const onlyEmpty = read("description=E\ndata=30\n");
  EXPECT_EQ(onlyEmpty.FindNearestDesc(hex("30"), hex("05")), q("E"));
  EXPECT_EQ(onlyEmpty.findData(q("E")).byteCount(), 0u);
}

// A file that cannot be opened leaves the object empty and raises no error, and lookups in an
// empty object answer with empty values.
TEST(PredefinedMessages, MissingFileAndUnknownLookups) {
  ZvMessageModelMessages m;
  ZvMessageModelMessages::readMessages(std::string("no_such_messages_file.txt"), m);
  EXPECT_TRUE(m.messageMap().empty());
  EXPECT_TRUE(m.midMap().empty());
  EXPECT_EQ(m.findMid(q("x")).byteCount(), 0u);
  EXPECT_EQ(m.findData(q("x")).byteCount(), 0u);
  EXPECT_EQ(m.findDesc(hex("30")), QString());
  EXPECT_EQ(m.FindNearestDesc(hex("30"), hex("01")), QString());
}

// The file installed beside the programs.
TEST(PredefinedMessages, InstalledFile) {
  ZvMessageModelMessages m;
  ZvMessageModelMessages::readMessages(m);
  // A lower bound, so entries can be added to the installed file without touching this test; the
  // lookups below pin a few that must stay.
  EXPECT_GE(m.messageMap().size(), 20u);
  EXPECT_EQ(m.findMid(q("Go to configuration")), hex("30"));
  EXPECT_EQ(m.findMid(q("Go to measurement")), hex("10"));
  EXPECT_EQ(m.findDesc(hex("30")), q("Go to configuration"));
  EXPECT_EQ(m.findData(q("Read specification record")), hex("00 FF"));
}
