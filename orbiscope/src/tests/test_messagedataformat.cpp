// Decoding message data through data-format trees: tuples, sets, generic fields,
// the keyword kinds, data identifiers, and the guards against runaway walks.
#include "message_test_helpers.h"

#include "zvmessagedataformat.h"
#include "zvmessagedataformatwidget.h"
#include "zvmessagesymboltable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <memory>

using namespace ZvMessageDataFormat;

namespace {

// Data-identifier definitions shared by the ZDI cases.
char const kZdiDefinitions[] =
    "zdi_format,Float,0000,<4,float32,,>\n"
    "zdi_format,Fp1220,0001,<4,fp1220,,>\n"
    "zdi_format,Fp1632,0002,<6,fp1632,,>\n"
    "zdi_format,Double,0003,<8,float64,,>\n"
    "zdi_coord,ENU,0000,\n"
    "zdi_coord,NED,0004,\n"
    "zdi_coord,NWU,0008,\n"
    "zdi,Euler,2030,(<1,zdireal,,roll>,<1,zdireal,,pitch>,<1,zdireal,,yaw>)\n"
    "zdi,Free Acceleration,4030,(<1,zdireal,,x>,<1,zdireal,,y>,<1,zdireal,,z>)\n"
    "zdi,Packet Counter,1020,<2,uint16,,>\n"
    "zdi,Status Byte,E010,\n"
    "mid,Items,36,{(<2,zdi,,>,<1,size,len,>,<len,zdidata,,>)}\n"
    "mid,Real,37,(<2,zdi,,>,<1,zdireal,,value>)\n";

// Parses kZdiDefinitions again on each call, so no table is shared between cases. Pass mid 36 for
// a set of items, each an identifier, a length byte and that many data bytes, or mid 37 for one
// identifier followed directly by a single real value.
std::string decodeZdi(char const* mid, char const* data) {
  auto table = readDefinitions(kZdiDefinitions);
  return decode(*table, "mid", mid, data);
}

}  // namespace

// A tuple walks all its elements even after the bytes run out, so each missing field gets its own
// text. A set repeats its element while bytes remain: 00 01 00 gives 1 from the first two bytes,
// then a missing-bytes text for the single byte left over.
TEST(MessageDataFormat, TuplesSetsAndMissingBytes) {
  struct Case {
    char const* format;
    char const* data;
    char const* expected;
  };
  // A size must lie between 1 and 65535: 0 and 65536 give a bad size, while 65535 is accepted and
  // only reports missing bytes. A bad-size field consumes nothing, so its bytes turn up in the
  // suffix. A size variable recorded from two bytes is refused even though 00 01 would be 1. In
  // the hex8 case n starts as 1, the second field reads 02 and records n as 2, and the last field
  // takes 03 04 and prints 3.
  Case const cases[] = {
      {"(<1,uint8,len,>,<len,ascii,,Name>)", "03 41 42 43", "(3, Name: ABC)"},
      {"{<2,uint16,,>}", "00 01 00 02 00 03", "{1, 2, 3}"},
      {"{<2,uint16,,>}", "00 01 00", "{1, <no data (possible: , 2 bytes)>}"},
      {"{<2,uint16,,>}", "", "{}"},
      {"(<1,uint8,,A>,<2,uint16,,B>)", "", "(<no data (possible: A, 1 bytes)>, <no data (possible: B, 2 bytes)>)"},
      {"(<1,uint8,,>,{<1,uint8,,>},<1,uint8,,Last>)", "01 02 03", "(1, {2, 3}, <no data (possible: Last, 1 bytes)>)"},
      {"(<1,uint8,,>,<2,uint8,,>)", "01 02 03", "(1, 2)"},  // a uint8 of size 2 consumes both bytes
      {"<v,uint8,,>", "01", "<bad size> <too much data> (1 bytes): 01"},  // no such variable
      {"(<2,uint16,v,>,<v,uint8,,>)", "00 01 05", "(1, <bad size>) <too much data> (1 bytes): 05"},
      {"<0,uint8,,>", "01", "<bad size> <too much data> (1 bytes): 01"},
      {"<65536,uint8,,>", "01", "<bad size> <too much data> (1 bytes): 01"},
      {"<4000000000,uint8,,>", "01", "<bad size> <too much data> (1 bytes): 01"},
      {"<65535,uint8,,L>", "01", "<no data (possible: L, 65535 bytes)>"},
      {"(<1,uint8,n,>,<n,hex8,n,>,<n,uint8,,>)", "01 02 03 04", "(1, 02, 3)"},  // hex8 re-records n,
      {"(<1,uint8,,>,<1,uint8,,>,<1,uint8,,>)", "01 02 03 04 05", "(1, 2, 3) <too much data> (2 bytes): 04 05"},
      {"<1,null,,Reserved>", "", "Reserved: <no data>"},
      {"(<1,null,,>,<1,uint8,,>)", "07", "(<no data>, 7)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.format);
    // The too-much-data suffix follows the text directly; the cases above show it
    // after one blank for readability.
    std::string expected = c.expected;
    auto const at = expected.find(" <too much data>");
    // Erases only the blank in front of the suffix. The npos test is needed because most cases
    // have no suffix and std::string::erase throws for a position past the end.
    if (at != std::string::npos) expected.erase(at, 1);
    EXPECT_EQ(decodeFormat(c.format, c.data), expected);
  }
}

TEST(MessageDataFormat, PrefixFormDescriptionsSayNoData) {
  // With a bracketed prefix in the description, missing bytes are an expected form of the message.
  // The text then shrinks to a plain <no data> without the field name and size that other
  // descriptions get.
  std::string const description = "[Req/Set]Thing";
  EXPECT_EQ(decodeFormat("(<1,uint8,,A>,<1,uint8,,B>)", "", "", description), "<no data>");
  EXPECT_EQ(decodeFormat("{<1,uint8,,>}", "", "", description), "<no data>");
  EXPECT_EQ(decodeFormat("<2,uint16,,A>", "", "", description), "<no data>");
  // A takes the only byte and prints 5. B finds none left and writes the short text inside the
  // tuple, so the shortening also applies when the data stop partway through.
  EXPECT_EQ(decodeFormat("(<1,uint8,,A>,<2,uint16,,B>)", "05", "", description), "(A: 5, <no data>)");
  EXPECT_EQ(decodeFormat("(<1,uint8,,A>)", "05", "", description), "(A: 5)");
}

TEST(MessageDataFormat, ParseErrorConsumesEverything) {
  auto table = readDefinitions("%\n%\nmid,Broken,01,(<1,uint8,,>\n");
  // The three bytes bring no too-much-data suffix, because a format that failed to parse takes all
  // the data as consumed.
  EXPECT_EQ(decode(*table, "mid", "01", "01 02 03"), "<parse error @ messages_structure.txt:3");
  EXPECT_EQ(decode(*table, "mid", "01", ""), "<parse error @ messages_structure.txt:3");
}

TEST(MessageDataFormat, NoFormatDecodesToNothing) {
  // A definition may leave its format out. The two bytes passed below are then neither shown nor
  // reported as surplus.
  auto table = readDefinitions("mid,Plain,01,\n");
  EXPECT_EQ(decode(*table, "mid", "01", "01 02"), "<no format>");
}

TEST(MessageDataFormat, KindTexts) {
  struct Case {
    char const* format;
    char const* data;
    char const* expected;
  };
  // Reals are padded to twelve characters with eight decimals. For fp1220, 00 18 00 00 is 0x180000
  // / 2^20 = 1.5. For fp1632 the fraction comes first: 80 00 00 00 is 0.5 and FF FF is -1,
  // together -0.5. ASCII text ends at a zero byte, and trailing blanks are trimmed only when the
  // first argument is exactly lower-case true. The size kind prints its count without the field
  // name, and falls back to hex when it is not one byte long.
  Case const cases[] = {
      {"<4,float32,,Value>", "3F C0 00 00", "Value:   1.50000000"},
      {"<4,fp1220,,Value>", "00 18 00 00", "Value:   1.50000000"},
      {"<6,fp1632,,>", "80 00 00 00 FF FF", " -0.50000000"},
      {"<8,float64,,>", "C0 5E DD 2F 1A 9F BE 77", "-123.45600000"},
      {"<4,float32,,>", "4B 18 96 80", "10000000.00000000"},  // longer texts are not cut
      {"<1,int8,,>", "FF", "-1"},
      {"<1,uint8,,>", "FF", "255"},
      {"<2,int16,,>", "FF FE", "-2"},
      {"<2,uint16,,>", "FF FE", "65534"},
      {"<4,int32,,>", "80 00 00 00", "-2147483648"},
      {"<4,uint32,,N>", "FF FF FF FF", "N: 4294967295"},
      {"<1,uint16,,L>", "0A", "L: 0A"},        // too few bytes to convert: the generic text
      {"<2,uint32,,>", "01 02", "01 02"},
      {"<2,float32,,>", "01 02", "01 02"},
      {"<4,uint16,,>", "00 07 FF FF", "7"},     // reads the first two, consumes four
      {"<1,bits8,,>", "05", "00000101"},
      {"<2,bits16,,B>", "80 01", "B: 1000000000000001"},
      {"<4,bits32,,>", "00 00 00 03", "00000000000000000000000000000011"},
      {"<1,bits16,,>", "05", "05"},
      {"<2,hex16,,>", "0A 1B", "0A1B"},
      {"<1,hex8,,H>", "0a", "H: 0A"},
      {"<4,hex32,,>", "DE AD BE EF", "DEADBEEF"},
      {"<8,hex64,,>", "01 02 03 04 05 06 07 08", "0102030405060708"},
      {"<2,hex32,,>", "01 02", "01 02"},
      {"<4,ascii,,>", "41 42 00 43", "AB"},
      {"<4,ascii,,S>", "41 42 20 09", "S: AB \t"},
      {"<4,ascii(true),,S>", "41 42 20 09", "S: AB"},
      {"<4,ascii(TRUE),,S>", "41 42 20 09", "S: AB \t"},
      {"<4,ascii(false,true),,S>", "41 42 20 09", "S: AB \t"},
      {"<1,size,,Ignored>", "0C", "12 bytes"},
      {"<2,size,,>", "00 0C", "00 0C"},
      {"<3,raw,,R>", "01 02 03", "R: 01 02 03"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(decodeFormat(c.format, c.data), c.expected);
  }
}

TEST(MessageDataFormat, EnumerationKinds) {
  // Red and Wide differ only in length: 01 finds one and 00 01 the other, so the byte count is
  // part of the lookup. The last entry uses a keyword as its enumeration name to test which of the
  // two meanings wins.
  std::string const colors =
      "color,Red,01,\n"
      "color,[Off/On]Green,02,\n"
      "color,Wide,0001,\n"
      "uint16,Maximum,FF,\n";
  EXPECT_EQ(decodeFormat("<1,color,,Colour>", "01", colors), "Colour: Red");
  EXPECT_EQ(decodeFormat("<1,color,,>", "02", colors), "OnGreen");  // the data prefix for a byte
  EXPECT_EQ(decodeFormat("<2,color,,>", "00 01", colors), "Wide");
  // A value without an entry is shown as plain hex, with no error text.
  EXPECT_EQ(decodeFormat("<1,color,,>", "03", colors), "03");
  // A keyword never looks its value up; a failed conversion falls back to the kind.
  EXPECT_EQ(decodeFormat("<1,uint8,,>", "FF", colors), "255");
  // One byte is too short for a uint16, so the conversion fails and FF is looked up among the
  // uint16 entries, giving Maximum. In the line above, uint8 converts its byte and no lookup takes
  // place.
  EXPECT_EQ(decodeFormat("<1,uint16,,>", "FF", colors), "Maximum");

  // T hides its enumeration field inside a nested tuple, so the search has to descend. U names a
  // kind that is defined nowhere, which counts as Raw.
  auto table = readDefinitions(colors + "mid,T,01,(<1,uint8,,>,(<1,color,,>))\nmid,U,02,(<1,uint8,,>,<1,other,,>)\n");
  ZvMessageSymbolTable symbols;
  ZvMessageStructure const* t = nullptr;
  ZvMessageStructure const* u = nullptr;
  ASSERT_TRUE(table->getMIDStructure(hexBytes("01"), t));
  ASSERT_TRUE(table->getMIDStructure(hexBytes("02"), u));
  // The info carries no bytes, so the answers below depend on the format trees and the
  // definitions, not on data. The one built for t also serves the queries on u.
  GenerationInfo info(t, *table, HexByteString(), 0, &symbols);
  EXPECT_TRUE(t->dataFormat()->containsType(QStringLiteral("Enum"), info));
  EXPECT_FALSE(u->dataFormat()->containsType(QStringLiteral("Enum"), info));
  EXPECT_TRUE(u->dataFormat()->containsType(QStringLiteral("Raw"), info));
  EXPECT_TRUE(u->dataFormat()->containsType(QStringLiteral("UInt8"), info));
  // Only field kinds are matched: U is itself a tuple, yet asking for Tuple gives false.
  EXPECT_FALSE(u->dataFormat()->containsType(QStringLiteral("Tuple"), info));
}

TEST(MessageDataFormat, HasDataField) {
  // The answer is false only for a lone field that is null or whose size cannot be resolved, such
  // as v here. A tuple or set counts as data even when it holds nothing but null fields, and so
  // does a format that failed to parse.
  auto table = readDefinitions(
      "mid,A,01,(<1,null,,>,<1,null,,>)\n"
      "mid,B,02,<1,null,,>\n"
      "mid,C,03,<v,uint8,,>\n"
      "mid,D,04,<2,uint8,,>\n"
      "mid,E,05,{<1,null,,>}\n"
      "mid,F,06,(\n");
  ZvMessageSymbolTable symbols;
  // Call this only with ids from the definitions above, since d is dereferenced right after the
  // lookup. The info holds no bytes, so the result describes the format alone.
  auto has = [&](char const* mid) {
    ZvMessageStructure const* d = nullptr;
    table->getMIDStructure(hexBytes(mid), d);
    return d->dataFormat()->hasDataField(GenerationInfo(d, *table, HexByteString(), 0, &symbols));
  };
  EXPECT_TRUE(has("01"));
  EXPECT_FALSE(has("02"));
  EXPECT_FALSE(has("03"));
  EXPECT_TRUE(has("04"));
  EXPECT_TRUE(has("05"));
  EXPECT_TRUE(has("06"));
}

TEST(MessageDataFormat, FieldsRecordTheirBytes) {
  auto table = readDefinitions("mid,T,01,(<1,uint8,a,First>,<2,uint16,b,>,<3,uint8,c,Third>)\n");
  ZvMessageStructure const* d = nullptr;
  ASSERT_TRUE(table->getMIDStructure(hexBytes("01"), d));
  ZvMessageSymbolTable symbols;
  QString text;
  QTextStream out(&text);
  // Run for its side effect: the walk stores each named value in symbols as it goes, and the text
  // is not checked. The four bytes split into 05 for a and 00 07 for b, which leaves one byte for
  // a field that needs three.
  d->dataFormat()->generateHumanReadableString(GenerationInfo(d, *table, hexBytes("05 00 07 01"), 0, &symbols), out);
  HexByteString value;
  EXPECT_TRUE(symbols.getVariableValue(QStringLiteral("a"), value));
  EXPECT_EQ(value, hexBytes("05"));
  EXPECT_TRUE(symbols.getVariableValue(QStringLiteral("b"), value));
  EXPECT_EQ(value, hexBytes("0007"));
  EXPECT_FALSE(symbols.getVariableValue(QStringLiteral("c"), value));  // its bytes were missing
  // The label stays First because the second field has no name to replace it with and the third
  // never got its bytes. Such fields must leave the earlier label alone.
  EXPECT_EQ(symbols.lastLabel, QStringLiteral("First"));
}

TEST(MessageDataFormat, DataIdentifiers) {
  // 20 36: type 2030, format 0002, coordinates 0004; the Euler definition holds real fields.
  std::string const euler = decodeZdi("36", "20 36 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(euler, "{(Euler|Fp1632|NED, 18 bytes, (roll:   0.00000000, pitch:   0.00000000, yaw:   0.00000000))}");
  EXPECT_EQ(decodeZdi("36", "20 30 0C 3F 80 00 00 BF 80 00 00 42 B4 00 00"),
            "{(Euler|Float|ENU, 12 bytes, (roll:   1.00000000, pitch:  -1.00000000, yaw:  90.00000000))}");
  // Group 4000: name and format only.
  EXPECT_EQ(decodeZdi("36", "40 31 0C 00 10 00 00 00 20 00 00 FF F0 00 00"),
            "{(Free Acceleration|Fp1220, 12 bytes, (x:   1.00000000, y:   2.00000000, z:  -1.00000000))}");
  // No real field in the identifier's format: the name alone; each item uses its own identifier.
  EXPECT_EQ(decodeZdi("36", "10 20 02 01 02 E0 10 01 07"),
            "{(Packet Counter, 2 bytes, 258), (Status Byte, 1 bytes, <unknown format>)}");
  // Undefined identifier type: generic text, and the data after it too.
  EXPECT_EQ(decodeZdi("36", "70 10 02 01 02"), "{(70 10, 2 bytes, 01 02)}");
  // A ZDI real after an undefined identifier has no size.
  EXPECT_EQ(decodeZdi("37", "70 10 01 02"), "(70 10, <bad size>)<too much data> (2 bytes): 01 02");
  // 20 33 selects format 0003, so value takes eight bytes. Coordinate bits of zero still name a
  // system, ENU.
  EXPECT_EQ(decodeZdi("37", "20 33 40 09 21 FB 54 44 2D 18"), "(Euler|Double|ENU, value:   3.14159265)");
  // A ZDI field with fewer than two bytes keeps the earlier identifier.
  auto table = readDefinitions(std::string(kZdiDefinitions) +
                               "mid,Keep,38,(<2,zdi,,>,<1,zdi,,>,<1,zdireal,,v>)\n");
  // The one-byte field prints 77 as hex and leaves the recorded identifier in place. v therefore
  // still reads four bytes as a float; had the record been dropped, it would end in a bad size.
  EXPECT_EQ(decode(*table, "mid", "38", "20 30 77 3F 80 00 00"), "(Euler|Float|ENU, 77, v:   1.00000000)");
}

TEST(MessageDataFormat, ZdiLookupsUseMaskedParts) {
  auto table = readDefinitions(kZdiDefinitions);
  ZvMessageSymbolTable symbols;
  ZvMessageStructure const* d = nullptr;
  ASSERT_TRUE(table->getMIDStructure(hexBytes("37"), d));
  QString text;
  QTextStream out(&text);
  // Only the identifier's two bytes are supplied. The real field after it finds no data, and that
  // must not disturb what the identifier recorded.
  d->dataFormat()->generateHumanReadableString(GenerationInfo(d, *table, hexBytes("20 36"), 0, &symbols), out);
  ZvMessageSymbolTable::ZDIInfo const& zdi = symbols.getZDIInfo();
  ASSERT_TRUE(zdi.valid);
  EXPECT_EQ(zdi.identifier, hexBytes("2036"));
  // 0x2036 is 0x2030 | 0x0004 | 0x0002. Type, coordinate system and format are each looked up by
  // their own masked part, while identifier keeps the full value.
  EXPECT_EQ(zdi.identifierType, 0x2030u);
  EXPECT_EQ(zdi.format, 2u);
  // True because the Euler definition contains zdireal fields. Without one, as for the packet
  // counter, the format and coordinate names are left out of the text.
  EXPECT_TRUE(zdi.isReal);
  EXPECT_EQ(zdi.identifierStructure->value(), hexBytes("2030"));
  EXPECT_EQ(zdi.formatStructure->value(), hexBytes("0002"));
  EXPECT_EQ(zdi.coordinateSystemStructure->value(), hexBytes("0004"));
}

TEST(MessageDataFormat, TooMuchDataSuffix) {
  // Three of the five bytes are used, and the suffix gives the count and hex of the rest. It
  // appears only for surplus bytes, not for an exact fit or for missing ones.
  EXPECT_EQ(decodeFormat("(<1,uint8,,>,<2,uint16,,>)", "01 00 02 04 05"), "(1, 2)<too much data> (2 bytes): 04 05");
  EXPECT_EQ(decodeFormat("(<1,uint8,,>,<2,uint16,,>)", "01 00 02"), "(1, 2)");
  EXPECT_EQ(decodeFormat("<1,uint8,,>", ""), "<no data (possible: , 1 bytes)>");
}

// Guards: no walk may run forever or without bound.
TEST(MessageDataFormat, SetElementWithoutProgressStops) {
  // A null field consumes nothing, so repeating it while bytes remain would never end. The set
  // shows the element once, stops, and leaves all three bytes to the suffix.
  EXPECT_EQ(decodeFormat("{<1,null,,>}", "01 02 03"), "{<no data>}<too much data> (3 bytes): 01 02 03");
  EXPECT_EQ(decodeFormat("{<v,uint8,,>}", "01 02"), "{<bad size>}<too much data> (2 bytes): 01 02");
  // Progress is judged for the element as a whole: neither field of this tuple consumes a byte, so
  // the set stops after one round.
  EXPECT_EQ(decodeFormat("{(<1,null,,>,<v,uint8,,>)}", "01"), "{(<no data>, <bad size>)}<too much data> (1 bytes): 01");
}

TEST(MessageDataFormat, SelfReferentialIdentifiersStop) {
  // Each definition here leads back to itself. Self, Deep and Echo contain data that are decoded
  // by the identifier just read, and the Loop format is a zdireal whose size would have to come
  // from Loop.
  std::string const defs =
      "zdi_format,Float,0000,<4,float32,,>\n"
      "zdi_format,Loop,0001,<1,zdireal,,>\n"
      "zdi_coord,ENU,0000,\n"
      "zdi,Self,1230,(<2,zdi,,>,<2,zdidata,,inner>)\n"
      "zdi,Deep,1240,(<2,zdi,,>,{<1,zdidata,,>})\n"
      "mid,Self,01,(<2,zdi,,>,<100,zdidata,,>)\n"
      "mid,Loop,02,(<2,zdi,,>,<1,zdireal,,v>)\n"
      "zdi,Echo,1250,<2,zdidata,,>\n"
      "mid,Deep,03,(<2,zdi,,>,<100,zdidata,,>)\n"
      "mid,Echo,04,(<2,zdi,,>,<2,zdidata,,>)\n";
  auto table = readDefinitions(defs);
  std::string data;
  // Sixty repeats make 120 bytes: two for the outer identifier, 100 for its data, and the rest
  // surplus. Every nested level finds the identifier of Self again.
  for (int i = 0; i < 60; ++i) data += "12 30 ";
  std::string const self = decode(*table, "mid", "01", data.c_str());
  EXPECT_NE(self.find("Self"), std::string::npos);
  EXPECT_LT(self.size(), 2000u);
  // 12 31 is type 1230 with format 0001, the Loop format. Its size cannot be resolved, so the
  // field reports a bad size and the four bytes stay unread.
  EXPECT_EQ(decode(*table, "mid", "02", "12 31 01 02 03 04"), "(Self, <bad size>)<too much data> (4 bytes): 01 02 03 04");
  // The identifier's own format walks the same bytes again: it stops after eight
  // definitions and shows the bytes.
  EXPECT_EQ(decode(*table, "mid", "04", "12 50 AA BB"), "(Echo, AA BB)");
  std::string deep;
  for (int i = 0; i < 52; ++i) deep += "12 40 ";
  // Deep nests a set of one-byte elements, so the text could multiply at each level. The exact
  // text is left open and only its length is bounded.
  EXPECT_LT(decode(*table, "mid", "03", deep.c_str()).size(), 100000u);
}

TEST(MessageSymbolTable, VariablesAndReset) {
  ZvMessageSymbolTable table;
  HexByteString out = hexBytes("99");
  EXPECT_FALSE(table.getVariableValue(QStringLiteral("x"), out));
  // A failed lookup leaves the output argument as it was, so callers must check the result before
  // using the value.
  EXPECT_EQ(out, hexBytes("99"));
  table.setVariableValue(QStringLiteral("x"), hexBytes("01"));
  // Setting a name again replaces its value: the lookup below returns 0203, not 01.
  table.setVariableValue(QStringLiteral("x"), hexBytes("0203"));
  // A null name is stored and found like any other, without affecting x.
  table.setVariableValue(QString(), hexBytes("04"));
  EXPECT_TRUE(table.getVariableValue(QStringLiteral("x"), out));
  EXPECT_EQ(out, hexBytes("0203"));
  EXPECT_TRUE(table.getVariableValue(QString(), out));
  EXPECT_EQ(out, hexBytes("04"));
  EXPECT_TRUE(table.lastLabel.isNull());

  ZvMessageStructure definition;
  ZvMessageSymbolTable::ZDIInfo valid;
  valid.valid = true;
  // The info holds a plain pointer to this local, so definition is declared first and stays alive
  // while the pointer is in use.
  valid.identifierStructure = &definition;
  valid.identifier = hexBytes("2030");
  valid.identifierType = 0x2030;
  valid.isReal = true;
  table.setZDIInfo(valid);
  EXPECT_TRUE(table.getZDIInfo().valid);
  // Storing a default info replaces the valid one, so the table does not protect an earlier
  // identifier. Keeping it is up to the walk, which must not store anything for a field that is
  // too short.
  table.setZDIInfo(ZvMessageSymbolTable::ZDIInfo());
  EXPECT_FALSE(table.getZDIInfo().valid);

  // Stored again so that clear has a filled record, a variable and a label to reset. Without this
  // the checks below would pass on values that were already at their defaults.
  table.setZDIInfo(valid);
  table.lastLabel = QStringLiteral("Label");
  table.clear();
  EXPECT_FALSE(table.getVariableValue(QStringLiteral("x"), out));
  ZvMessageSymbolTable::ZDIInfo const& cleared = table.getZDIInfo();
  EXPECT_FALSE(cleared.valid);
  EXPECT_EQ(cleared.identifierStructure, nullptr);
  EXPECT_EQ(cleared.formatStructure, nullptr);
  EXPECT_EQ(cleared.coordinateSystemStructure, nullptr);
  EXPECT_EQ(cleared.identifier.byteCount(), 0u);
  EXPECT_EQ(cleared.identifierType, 0u);
  EXPECT_FALSE(cleared.isReal);
  EXPECT_TRUE(table.lastLabel.isNull());
}

static void ensureApplication() {
  // The final 0 keeps a platform already set in the environment. Otherwise offscreen lets widgets
  // be created without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // QApplication keeps references to argc and argv, which must stay valid as long as it lives, so
  // all of them are static like the application itself.
  static int argc = 1;
  static char name[] = "messagedataformat_test";
  static char* argv[] = {name, nullptr};
  // Built on the first call and reused afterwards, because Qt allows only one application object
  // at a time. It must exist before any QWidget is created.
  static QApplication app(argc, argv);
}

TEST(MessageDataFormat, EditorWalkRecordsBytes) {
  ensureApplication();
  auto table = readDefinitions(std::string(kZdiDefinitions) + "mid,F,40,<2,zdi,id,Identifier>\n");
  ZvMessageStructure const* d = nullptr;
  ASSERT_TRUE(table->getMIDStructure(hexBytes("40"), d));
  ZvMessageSymbolTable symbols;
  GenerationInfo info(d, *table, hexBytes("20 30"), 0, &symbols);
  // Building the editor walks the format as the text output does, so it must leave the same
  // variable, identifier and label in symbols for later fields. The test owns the returned widget.
  std::unique_ptr<QWidget> editor(d->dataFormat()->generateEditWidget(info, nullptr, nullptr));
  EXPECT_NE(editor, nullptr);
  HexByteString value;
  EXPECT_TRUE(symbols.getVariableValue(QStringLiteral("id"), value));
  EXPECT_EQ(value, hexBytes("2030"));
  EXPECT_TRUE(symbols.getZDIInfo().valid);
  EXPECT_EQ(symbols.lastLabel, QStringLiteral("Identifier"));
}

// A definition file may give a data identifier other than two bytes. Its editor is built
// and filled (it overflowed the stack: the field's bytes and the identifier's parts set
// each other in turn).
TEST(MessageDataFormat, EditorsOfIdentifiersOfOtherSizesAreBuilt) {
  ensureApplication();
  struct Case {
    char const* field;
    char const* data;
  } const cases[] = {{"<1,zdi,,>", "20"}, {"<1,zdi,,>", ""}, {"<3,zdi,,>", "20 30 01"}, {"<2,zdi,,>", "20"}};
  // Covers identifiers shorter and longer than two bytes, and a two-byte field that gets only one
  // byte. The real field added after each one must also get an editor when no usable identifier
  // precedes it.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.field);
    auto table = readDefinitions(std::string(kZdiDefinitions) + "mid,Odd,41,(" + c.field + ",<1,zdireal,,v>)\n");
    ZvMessageStructure const* d = nullptr;
    ASSERT_TRUE(table->getMIDStructure(hexBytes("41"), d));
    // Goes through the definition instead of its data format, so the caller supplies no symbol
    // table.
    std::unique_ptr<QWidget> editor(d->generateEditWidget(nullptr, *table, hexBytes(c.data)));
    EXPECT_NE(editor, nullptr);
  }
}
