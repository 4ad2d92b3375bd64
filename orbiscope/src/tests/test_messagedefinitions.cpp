// The definition file installed beside the programs: it reads without errors,
// covers the messages the devices and the device layer exchange, and decodes them.
#include "message_test_helpers.h"

#include "zvmessagedataformat.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

using namespace ZvMessageDataFormat;

namespace {

// Reads the installed definition file once for the whole suite and shares the table through a
// static pointer. Tests must only read from it, since a change would carry over into the tests
// that run after it.
struct Installed : ::testing::Test {
  static void SetUpTestSuite() {
    table = new ZvMessagesStructure;
    table->read();
  }
  // Runs after the last test of the suite. Pointers obtained from the table must not be used
  // beyond this point.
  static void TearDownTestSuite() {
    delete table;
    table = nullptr;
  }
  static ZvMessagesStructure* table;
};

ZvMessagesStructure* Installed::table = nullptr;

// Walks a format tree depth first: tuples and sets only pass the call on to their children, and
// fields add their type name. A null node or a parse error matches none of the casts and adds
// nothing, so definitions without a format can be passed in directly.
void collectTypeNames(Type const* node, std::set<QString>& names) {
  if (auto const* tuple = dynamic_cast<Tuple const*>(node))
    for (auto const& item : tuple->items) collectTypeNames(item.data(), names);
  else if (auto const* set = dynamic_cast<Set const*>(node))
    collectTypeNames(set->element.data(), names);
  else if (auto const* field = dynamic_cast<Field const*>(node))
    names.insert(field->type.name);
}

}  // namespace

TEST_F(Installed, ReadsWithoutParseErrors) {
  size_t definitions = 0;
  for (auto const& kind : table->structures())
    for (auto const& entry : kind.second) {
      ++definitions;
      auto const& format = entry.second.dataFormat();
      // A faulty format does not stop the read but leaves a ParseError node in its place, so each
      // definition has to be inspected. A null format is fine: it belongs to a definition that has
      // only a name and a value.
      EXPECT_TRUE(format.isNull() || dynamic_cast<ParseError*>(format.data()) == nullptr)
          << kind.first.toStdString() << " " << entry.first.toString().toStdString();
    }
  // An empty table would pass the loop above without a single check. This lower bound makes a file
  // that was not found or was cut short fail the test.
  EXPECT_GT(definitions, 150u);
}

TEST_F(Installed, UsesEveryKeywordAndAnEnumeration) {
  std::set<QString> names;
  // Names from all definitions go into one set, so each count below is 0 or 1, and 1 means that at
  // least one field somewhere uses the name.
  for (auto const& kind : table->structures())
    for (auto const& entry : kind.second) collectTypeNames(entry.second.dataFormat().data(), names);
  for (char const* keyword : {"size", "zdi", "zdidata", "zdireal", "uint8", "uint16", "uint32", "int8", "int16",
                              "int32", "float32", "float64", "fp1220", "fp1632", "bits8", "bits16", "bits32", "null",
                              "hex8", "hex16", "hex32", "hex64", "ascii", "sync_function", "gnss_platform"})
    EXPECT_EQ(names.count(QString::fromUtf8(keyword)), 1u) << keyword;
}

// The message set of the device layer: every request and its reply.
TEST_F(Installed, DefinesTheDeviceMessageSet) {
  // Lists only the request ids. The reply to each is the id plus one, for example 0x30 and 0x31,
  // and the loop checks both.
  unsigned const requests[] = {0x30, 0x10, 0x3E, 0x00, 0x12, 0x1C, 0x1E, 0x0E, 0xC0, 0x2C, 0x2E, 0x8E, 0x84,
                               0x64, 0x66, 0xA4, 0x22, 0x60, 0x62, 0x18, 0x7C, 0xE6, 0x86, 0x40, 0x44, 0x4C,
                               0x4E, 0x90, 0x96, 0xDE, 0xB0, 0xB2, 0xB4, 0xB8};
  for (unsigned id : requests) {
    ZvMessageStructure const* d = nullptr;
    EXPECT_TRUE(table->getMIDStructure(HexByteString::fromUInt8(static_cast<uint8_t>(id)), d)) << std::hex << id;
    EXPECT_TRUE(table->getMIDStructure(HexByteString::fromUInt8(static_cast<uint8_t>(id + 1)), d))
        << std::hex << id + 1;
  }
  // These ids are looked up on their own, without a partner at id + 1.
  for (unsigned id : {0x36u, 0x38u, 0x42u, 0xB6u, 0xBAu}) {
    ZvMessageStructure const* d = nullptr;
    EXPECT_TRUE(table->getMIDStructure(HexByteString::fromUInt8(static_cast<uint8_t>(id)), d)) << std::hex << id;
  }
  // Every packet identifier of the data packets.
  for (unsigned id : {0x0810u, 0x1010u, 0x1020u, 0x1030u, 0x1040u, 0x1060u, 0x1070u, 0x1080u, 0x2010u, 0x2020u,
                      0x2030u, 0x3010u, 0x4010u, 0x4020u, 0x4030u, 0x4040u, 0x4810u, 0x4820u, 0x5010u, 0x5020u,
                      0x5040u, 0x7010u, 0x7020u, 0x8020u, 0x8030u, 0x8040u, 0xA010u, 0xA020u, 0xB010u, 0xB020u,
                      0xC020u, 0xC030u, 0xD010u, 0xE010u, 0xE020u, 0xE040u}) {
    ZvMessageStructure const* d = nullptr;
    // Looked up as two bytes whose last hex digit is zero: the format and coordinate bits are
    // masked off before a lookup, so 0x2036 in a packet is found under 0x2030.
    EXPECT_TRUE(table->getZDIStructure(HexByteString::fromUInt16(static_cast<uint16_t>(id)), d)) << std::hex << id;
  }
}

TEST_F(Installed, DecodesLiveData) {
  // Four items with different layouts in one packet show that each length and identifier applies
  // to its own item. D0 15 is type D010 with coordinates 0004 and format 0001, hence NED and
  // Fp1220, while the counter and the status word carry no such names.
  EXPECT_EQ(decode(*table, "mid", "36",
                   "20 10 10 3F 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "10 20 02 00 07 "
                   "D0 15 0C 00 10 00 00 00 20 00 00 FF F0 00 00 "
                   "E0 20 04 00 00 00 05"),
            "{(Quaternion|Float32|ENU, 16 bytes, (q0:   1.00000000, q1:   0.00000000, q2:   0.00000000, "
            "q3:   0.00000000)), (Packet Counter, 2 bytes, 7), (Velocity|Fp1220|NED, 12 bytes, "
            "(x:   1.00000000, y:   2.00000000, z:  -1.00000000)), "
            "(Status Word, 4 bytes, 00000000000000000000000000000101)}");
  // The 18 bytes form exactly one element of the set, so no suffix follows. The pulse width is 00
  // 00 03 E8, which is 1000.
  EXPECT_EQ(decode(*table, "mid", "2D", "0B 04 01 00 00 03 E8 00 00 00 00 00 00 00 01 00 00 00"),
            "{(Line: Sync Out, Function: Interval Transition Measurement Out, Polarity: Rising Edge, "
            "Pulse Width: 1000, Offset: 0, Skip First: 0, Skip Factor: 1, Clock Period: 0, Trigger Once: 0)}");
  EXPECT_EQ(decode(*table, "mid", "C0", ""), "<no data>");
  ZvMessageStructure const* d = nullptr;
  ASSERT_TRUE(table->getMIDStructure(HexByteString::fromUInt8(0xC0), d));
  // The name depends on the number of data bytes: none selects the request form and four the
  // setting form. This prefix is also why the empty message above decodes to a plain <no data>.
  EXPECT_EQ(d->description().name(0).toStdString(), "ReqOutputConfiguration");
  EXPECT_EQ(d->description().name(4).toStdString(), "SetOutputConfiguration");
  // The four bytes are an identifier and a two-byte frequency, 00 64 = 100. No data follow the
  // identifier here, but its format and coordinate system are still named.
  EXPECT_EQ(decode(*table, "mid", "C0", "20 10 00 64"), "{(Quaternion|Float32|ENU, Frequency: 100)}");
  EXPECT_EQ(decode(*table, "mid", "86", "04"), "Platform: Automotive");
  // The one-byte factory-values form of the mapping result.
  EXPECT_EQ(decode(*table, "mid", "DE", "00").rfind("(Version: 0, <no data (possible: D00, 4 bytes)>, ", 0), 0u);
}

// Every definition decodes random data to a bounded text.
TEST_F(Installed, RandomDataDecodes) {
  // The fixed seed makes a failure repeatable. All definitions draw from this one generator, so
  // adding or removing one changes the bytes that later ones receive.
  std::mt19937 rng(7);
  for (auto const& kind : table->structures())
    for (auto const& entry : kind.second) {
      if (!entry.second.dataFormat()) continue;
      for (int round = 0; round < 20; ++round) {
        // Lengths run from 0 to 79 bytes, which covers empty, short and surplus data for many
        // formats.
        std::vector<unsigned char> bytes(rng() % 80);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        QString text;
        QTextStream out(&text);
        EXPECT_TRUE(entry.second.generateHumanReadableString(*table, HexByteString(bytes), out));
        out.flush();
        // A generous ceiling, not an expected size: it catches sets or nested identifiers whose
        // text grows out of proportion to at most 79 bytes of input.
        EXPECT_LT(text.size(), 20000);
      }
    }
}
