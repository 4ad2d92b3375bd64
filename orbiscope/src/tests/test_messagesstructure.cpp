// The message definition file: splitting lines, descriptions, values, the
// data-format grammar, the definitions table and its lookups.
#include "message_test_helpers.h"

#include "zvmessagedataformat.h"
#include "zvmessagestructure.h"
#include "zvmessagesymboltable.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace ZvMessageDataFormat;

namespace {

// A missing definition shows up as a null result, so the return value of getStructure is not
// needed. The pointer refers into the table, which must outlive it.
ZvMessageStructure const* lookup(ZvMessagesStructure const& t, char const* kind, char const* value) {
  ZvMessageStructure const* d = nullptr;
  t.getStructure(QString::fromUtf8(kind), hexBytes(value), d);
  return d;
}

std::string text(QString const& s) { return s.toStdString(); }

}  // namespace

// What a single line of the file gives.
TEST(MessageDefinitionFile, LineForms) {
  // The possible outcomes of a line: nothing stored; stored with a null data format; stored with a
  // parsed tree; or stored with a ParseError node in place of the tree. A bad data format thus
  // does not cost the definition its name.
  enum Format { kIgnored, kNoFormat, kParsed, kParseError };
  struct Case {
    char const* line;
    Format format;
    char const* kind;
    char const* value;
  };
  // The third comma is required even when no data format follows. Values are read as hex digits
  // with blanks skipped, up to the first other character: 3g7 gives 03 and 1 2 3 4 gives the two
  // bytes 12 34. Leading zeros count, so 0030 is two bytes. For ignored lines, kind and value only
  // name a place where nothing may be found.
  Case const cases[] = {
      {"mid,Name,30,", kNoFormat, "mid", "30"},
      {"mid,Name,30", kIgnored, "mid", "30"},
      {"mid,Name", kIgnored, "mid", "30"},
      {"mid,Name,30,<1,uint8,,>", kParsed, "mid", "30"},
      {"mid,Name,30,  <1,uint8,,>", kParsed, "mid", "30"},
      {"mid,Name,30,\r", kParseError, "mid", "30"},             // CR line end without a data format
      {"mid,Name,30,<1,uint8,,>\r", kParsed, "mid", "30"},      // text after the format is ignored
      {"%mid,Name,30,", kIgnored, "%mid", "30"},                // comment
      {" %mid,Name,30,", kNoFormat, "%mid", "30"},              // a blank first: no comment
      {"mid,Name,zz,", kIgnored, "mid", "00"},                  // no digit in the value
      {"mid,Name,,", kIgnored, "mid", "00"},
      {"mid,,30,", kIgnored, "mid", "30"},                      // no description
      {"mid,(Name),30,", kIgnored, "mid", "30"},
      {"mid,[ Req/Ack]Name,30,", kIgnored, "mid", "30"},
      {"mid,[Req/ Ack]Name,30,", kIgnored, "mid", "30"},
      {"mid,[Req/Ack] Name,30,", kIgnored, "mid", "30"},
      {"mid,[/Ack]Name,30,", kIgnored, "mid", "30"},
      {"mid,[Req/Ack]Name,30,()", kParseError, "mid", "30"},
      {"mid,Name,30,{}", kParseError, "mid", "30"},
      {"mid,Name,30,(<1,uint8,,>,)", kParseError, "mid", "30"},
      {"mid,Name,30,(<1,uint8,,>", kParseError, "mid", "30"},
      {"mid,Name,30,{<1,uint8,,>", kParseError, "mid", "30"},
      {"mid,Name,30,<1,uint8,,", kParseError, "mid", "30"},     // label not closed
      {"mid,Name,30,<,uint8,,>", kParseError, "mid", "30"},     // empty size
      {"mid,Name,30,<1,,,>", kParseError, "mid", "30"},         // empty type
      {"mid,Name,30,<1,uint8>", kParseError, "mid", "30"},
      {"mid,Name,30,<1,ascii(true,>", kParseError, "mid", "30"},  // argument list not closed
      {"mid,Name,30,x", kParseError, "mid", "30"},
      {"mid,Name,30,<1,uint8,,><2,uint8,,>", kParsed, "mid", "30"},
      {"color,Red,1,", kNoFormat, "color", "01"},
      {"mid,Name,3g7,", kNoFormat, "mid", "03"},
      {"mid,Name,1 2 3 4,", kNoFormat, "mid", "1234"},
      {"mid,Name,0030,", kNoFormat, "mid", "0030"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.line);
    auto table = readDefinitions(std::string(c.line) + "\n");
    ZvMessageStructure const* d = lookup(*table, c.kind, c.value);
    if (c.format == kIgnored) {
      EXPECT_EQ(d, nullptr);
      // Counts over all kinds, so an ignored line that was stored under some other kind or value
      // is noticed too.
      size_t total = 0;
      for (auto const& kind : table->structures()) total += kind.second.size();
      EXPECT_EQ(total, 0u);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->valid());
    EXPECT_EQ(d->value(), hexBytes(c.value));
    switch (c.format) {
      case kNoFormat:
        EXPECT_TRUE(d->dataFormat().isNull());
        EXPECT_TRUE(d->dataFormatString().isEmpty());
        // Empty but not null tells a definition that was read without a data format from a
        // default-constructed one, whose string is null.
        EXPECT_FALSE(d->dataFormatString().isNull());
        break;
      case kParsed:
        ASSERT_FALSE(d->dataFormat().isNull());
        // An error is a node of the tree as well, so a non-null format does not yet mean that
        // parsing worked.
        EXPECT_EQ(dynamic_cast<ParseError*>(d->dataFormat().data()), nullptr);
        break;
      case kParseError: {
        auto* error = dynamic_cast<ParseError*>(d->dataFormat().data());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(text(error->fileName), "messages_structure.txt");
        // Line numbers count from 1.
        EXPECT_EQ(error->lineNumber, 1u);
        break;
      }
      default: break;
    }
  }
}

TEST(MessageDefinitionFile, Descriptions) {
  struct Case {
    char const* description;
    char const* base;
    bool prefixes;
    char const* noData;
    char const* withData;
  };
  // The base name ends at an opening parenthesis. Blanks inside the name, at its end and at the
  // end of a prefix are kept, since prefix and name are later joined without a separator.
  Case const cases[] = {
      {"Name", "Name", false, "", ""},
      {"Go To Config", "Go To Config", false, "", ""},
      {"Name (old)", "Name ", false, "", ""},  // the blank before the parenthesis stays
      {"Name  ", "Name  ", false, "", ""},     // blanks at the end belong to the field
      {"_x1", "_x1", false, "", ""},
      {"[Req/Ack]Config", "Config", true, "Req", "Ack"},
      {"[Req /Ack ]Config", "Config", true, "Req ", "Ack "},
      {"[Get/Set]Output Config", "Output Config", true, "Get", "Set"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.description);
    auto table = readDefinitions(std::string("mid,") + c.description + ",30,\n");
    ZvMessageStructure const* d = lookup(*table, "mid", "30");
    ASSERT_NE(d, nullptr);
    auto const& desc = d->description();
    EXPECT_EQ(text(desc.baseName), c.base);
    EXPECT_EQ(desc.hasPrefixes, c.prefixes);
    EXPECT_EQ(text(desc.noDataPrefix), c.noData);
    EXPECT_EQ(text(desc.dataPrefix), c.withData);
    // The prefix is null, not just empty, when the description has no bracketed part.
    EXPECT_EQ(desc.noDataPrefix.isNull(), !c.prefixes);
  }
  // Leading blanks of a field are skipped.
  auto table = readDefinitions("  mid,  Name,  30,  <1,uint8,,>\n");
  ZvMessageStructure const* d = lookup(*table, "mid", "30");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(text(d->description().baseName), "Name");
  EXPECT_EQ(text(d->dataFormatString()), "<1,uint8,,>");
}

// The size of the data picks the prefix: the first one for size 0, the second one for any other
// size. Without hasPrefixes the size has no influence.
TEST(MessageDefinitionFile, DescriptionNames) {
  ZvMessageStructure::ZvMessageDescription plain;
  plain.baseName = QStringLiteral("Config");
  ZvMessageStructure::ZvMessageDescription prefixed = plain;
  prefixed.hasPrefixes = true;
  prefixed.noDataPrefix = QStringLiteral("Req");
  prefixed.dataPrefix = QStringLiteral("Set");
  for (uint64_t size : {0u, 1u, 300u}) EXPECT_EQ(text(plain.name(size)), "Config");
  EXPECT_EQ(text(prefixed.name(0)), "ReqConfig");
  EXPECT_EQ(text(prefixed.name(1)), "SetConfig");
  EXPECT_EQ(text(prefixed.name(2048)), "SetConfig");
  EXPECT_EQ(text(ZvMessageStructure::ZvMessageDescription().name(0)), "");
}

TEST(MessageDefinitionFile, FieldMembersAndKeywords) {
  struct Case {
    char const* format;
    char const* size;
    char const* typeName;
    int argCount;
    char const* variable;
    char const* label;
    char const* displayName;
  };
  // Size, type and variable each end at a comma, so they may hold '>'; the label comes last and
  // ends at the first '>', so it may hold commas. Blanks before size, type, variable or label are
  // not trimmed by the field grammar, which is why " uint8" is no longer the keyword and falls
  // back to Raw.
  Case const cases[] = {
      {"<1,uint8,,>", "1", "uint8", 0, "", "", "UInt8"},
      {"<1,UINT8,,>", "1", "UINT8", 0, "", "", "Raw"},     // keywords are case-sensitive
      {"<1, uint8,,>", "1", " uint8", 0, "", "", "Raw"},   // a blank before is part of the name
      {"<1,T(),,>", "1", "T", 1, "", "", "Raw"},           // "()" is one empty argument
      {"<4,ascii(true,x),s,Name>", "4", "ascii", 2, "s", "Name", "Ascii"},
      {"<1,uint8,,a,b>", "1", "uint8", 0, "", "a,b", "UInt8"},  // labels may hold commas
      {"<1>,uint8,v>,x>", "1>", "uint8", 0, "v>", "x", "UInt8"},  // size and variable may hold '>'
      {"<len ,hex16,  v ,  l >", "len ", "hex16", 0, "  v ", "  l ", "Hex16"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.format);
    auto table = readDefinitions(std::string("mid,Name,30,") + c.format + "\n");
    ZvMessageStructure const* d = lookup(*table, "mid", "30");
    ASSERT_NE(d, nullptr);
    auto* field = dynamic_cast<Field*>(d->dataFormat().data());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(text(field->size), c.size);
    EXPECT_EQ(text(field->type.name), c.typeName);
    EXPECT_EQ(field->type.args.size(), c.argCount);
    EXPECT_EQ(text(field->variable), c.variable);
    EXPECT_EQ(text(field->label), c.label);
    ZvMessageSymbolTable symbols;
    // The display name is asked for without any data bytes. The symbol table is passed by address
    // and has to live as long as info is used.
    GenerationInfo info(d, *table, HexByteString(), 0, &symbols);
    EXPECT_EQ(text(field->generateTypeName(info)), c.displayName);
  }
  auto table = readDefinitions("mid,Name,30,<4,ascii(true,x),s,Name>\n");
  auto* field = dynamic_cast<Field*>(lookup(*table, "mid", "30")->dataFormat().data());
  // Arguments are split at commas and keep their order.
  EXPECT_EQ(text(field->type.args.at(0)), "true");
  EXPECT_EQ(text(field->type.args.at(1)), "x");
}

TEST(MessageDefinitionFile, KeywordTableCreatesEveryKind) {
  struct Case {
    char const* keyword;
    char const* displayName;
  };
  Case const cases[] = {{"size", "Size"},       {"zdi", "ZDI"},         {"zdidata", "ZDI Data"},
                        {"zdireal", "ZDI Real"}, {"uint8", "UInt8"},     {"uint16", "UInt16"},
                        {"uint32", "UInt32"},   {"int8", "Int8"},       {"int16", "Int16"},
                        {"int32", "Int32"},     {"float32", "Float32"}, {"float64", "Float64"},
                        {"fp1220", "Fp1220"},   {"fp1632", "Fp1632"},   {"bits8", "BitField8"},
                        {"bits16", "BitField16"}, {"bits32", "BitField32"}, {"null", "Null"},
                        {"hex8", "Hex8"},       {"hex16", "Hex16"},     {"hex32", "Hex32"},
                        {"hex64", "Hex64"},     {"ascii", "Ascii"},     {"color", "Enum"},
                        {"unknown", "Raw"}};
  // The entry makes color a kind of the table. That is why the type name color, which is no
  // built-in keyword, comes out as Enum below, while unknown has no definitions and comes out as
  // Raw.
  auto table = readDefinitions("color,Red,01,\n");
  for (Case const& c : cases) {
    SCOPED_TRACE(c.keyword);
    ZvMessageDataFormat::NameWithArgs type;
    type.name = QString::fromUtf8(c.keyword);
    // An unknown name still yields a node, so callers need not handle a null result for it.
    auto node = createField(QStringLiteral("1"), type, QString(), QString());
    ZvMessageSymbolTable symbols;
    // No definition and no data are given; the name depends on the type and, for color, on the
    // table.
    GenerationInfo info(nullptr, *table, HexByteString(), 0, &symbols);
    EXPECT_EQ(text(node->generateTypeName(info)), c.displayName);
  }
}

// The first format mixes the two groupings: a tuple holds a list of items, a set holds a single
// element. The second shows that blanks around brackets and commas are allowed, and that text
// after the closing bracket is ignored.
TEST(MessageDefinitionFile, TreeShapes) {
  auto table = readDefinitions(
      "mid,A,01,(<1,uint8,,>,{<2,uint16,,>},(<1,int8,,>))\n"
      "mid,B,02,  { ( <1,uint8,,> , <1,uint8,,> ) }  trailing text\n"
      "mid,C,03,(<1,uint8,,>)(<1,uint8,,>)\n");
  auto* a = dynamic_cast<Tuple*>(lookup(*table, "mid", "01")->dataFormat().data());
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 3u);
  EXPECT_NE(dynamic_cast<UInt8Field*>(a->items[0].data()), nullptr);
  auto* set = dynamic_cast<Set*>(a->items[1].data());
  ASSERT_NE(set, nullptr);
  EXPECT_NE(dynamic_cast<UInt16Field*>(set->element.data()), nullptr);
  auto* inner = dynamic_cast<Tuple*>(a->items[2].data());
  ASSERT_NE(inner, nullptr);
  // A tuple with one item stays a tuple and is not replaced by its item.
  EXPECT_EQ(inner->items.size(), 1u);

  auto* b = dynamic_cast<Set*>(lookup(*table, "mid", "02")->dataFormat().data());
  ASSERT_NE(b, nullptr);
  auto* pair = dynamic_cast<Tuple*>(b->element.data());
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->items.size(), 2u);

  auto* c = dynamic_cast<Tuple*>(lookup(*table, "mid", "03")->dataFormat().data());
  ASSERT_NE(c, nullptr);
  // The format ends with the first complete group, so the second group is dropped without an
  // error.
  EXPECT_EQ(c->items.size(), 1u);
}

// Nesting 60 deep must work and 200 deep must give a ParseError. The limit keeps a long run of
// opening brackets, like the 5000 here, from using up the stack by recursion.
TEST(MessageDefinitionFile, NestingDepthIsLimited) {
  auto nested = [](int depth) {
    std::string s(depth, '(');
    s += "<1,uint8,,>";
    s += std::string(depth, ')');
    return s;
  };
  auto table = readDefinitions("mid,Deep,01," + nested(60) + "\nmid,Deeper,02," + nested(200) +
                               "\nmid,Sets,03," + std::string(5000, '{') + "\n");
  EXPECT_EQ(dynamic_cast<ParseError*>(lookup(*table, "mid", "01")->dataFormat().data()), nullptr);
  EXPECT_NE(dynamic_cast<ParseError*>(lookup(*table, "mid", "02")->dataFormat().data()), nullptr);
  EXPECT_NE(dynamic_cast<ParseError*>(lookup(*table, "mid", "03")->dataFormat().data()), nullptr);
  // Each tuple level prints its own pair of parentheses, so the decoded text mirrors the depth of
  // the format.
  EXPECT_EQ(decode(*table, "mid", "01", "07"), std::string(60, '(') + "7" + std::string(60, ')'));
}

TEST(MessageDefinitionFile, LinesAndLineNumbers) {
  // Every line counts, comments and empty lines included; parse errors keep their line.
  auto table = readDefinitions(
      "% comment\n"
      "\n"
      "mid,A,01,<1,uint8,,>\n"
      "mid,B,02,(\n"
      "mid,A again,01,<2,uint16,,>\n"
      "\n"
      "mid,C,03,{\n"
      "mid,Last,04,<1,uint8,,>");  // no line feed: still read
  EXPECT_EQ(text(lookup(*table, "mid", "01")->description().baseName), "A");  // the first definition stays
  // B stands on the fourth line once the comment and the empty line are counted. C, on the
  // seventh, also has the refused second A and another empty line before it.
  EXPECT_EQ(dynamic_cast<ParseError*>(lookup(*table, "mid", "02")->dataFormat().data())->lineNumber, 4u);
  EXPECT_EQ(dynamic_cast<ParseError*>(lookup(*table, "mid", "03")->dataFormat().data())->lineNumber, 7u);
  // The error text takes the place of the decoded data; the bytes 01 02 do not appear.
  EXPECT_EQ(decode(*table, "mid", "02", "0102"), "<parse error @ messages_structure.txt:4");
  ASSERT_NE(lookup(*table, "mid", "04"), nullptr);
  EXPECT_EQ(decode(*table, "mid", "04", "05"), "5");
}

TEST(MessageDefinitionsTable, AddAndLookUp) {
  ZvMessagesStructure table;
  EXPECT_EQ(table.lineNumber(), 0);
  ZvMessageStructure::ZvMessageDescription first;
  first.baseName = QStringLiteral("First");
  ZvMessageStructure::ZvMessageDescription second;
  second.baseName = QStringLiteral("Second");
  HexByteString const v = hexBytes("30");
  // Returns true when the definition was stored and false when the kind already has this value;
  // the first one is then kept.
  EXPECT_TRUE(table.addMessageStructure(QStringLiteral("mid"), v, ZvMessageStructure(v, first, QString(), {})));
  ZvMessageStructure const* p = nullptr;
  ASSERT_TRUE(table.getMIDStructure(v, p));
  // Kept to check that the address of a stored definition does not change as the table grows,
  // because lookups hand out pointers into it.
  ZvMessageStructure const* const stored = p;
  EXPECT_FALSE(table.addMessageStructure(QStringLiteral("mid"), v, ZvMessageStructure(v, second, QString(), {})));
  // More definitions elsewhere do not move the stored one.
  for (int i = 0; i < 200; ++i) {
    // The values run from 00 to C7. At i = 48 the value is 30 again, so the loop also makes one
    // more attempt to replace the first definition.
    HexByteString const k = HexByteString::fromUInt8(static_cast<uint8_t>(i));
    table.addMessageStructure(QStringLiteral("mid"), k, ZvMessageStructure(k, second, QString(), {}));
  }
  ASSERT_TRUE(table.getMIDStructure(v, p));
  EXPECT_EQ(p, stored);
  EXPECT_EQ(text(p->description().baseName), "First");

  // The same value under another kind is another definition; lengths must match exactly.
  EXPECT_TRUE(table.addMessageStructure(QStringLiteral("zdi"), hexBytes("0030"),
                                        ZvMessageStructure(hexBytes("0030"), second, QString(), {})));
  // 30 and 0030 are the same number but differ in length, so they are different keys.
  EXPECT_FALSE(table.getZDIStructure(v, p));
  // A failed lookup sets the pointer to null, so a result from an earlier call does not linger.
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(table.getZDIStructure(hexBytes("0030"), p));
  EXPECT_FALSE(table.getMIDStructure(hexBytes("0030"), p));
  EXPECT_FALSE(table.getZDIFormatStructure(hexBytes("0030"), p));
  EXPECT_FALSE(table.getZDICoordStructure(hexBytes("0030"), p));
  EXPECT_FALSE(table.getStructure(QStringLiteral("MID"), v, p));  // kinds are case-sensitive
}

TEST(MessageDefinitionsTable, DefaultDefinition) {
  ZvMessageStructure d;
  EXPECT_FALSE(d.valid());
  EXPECT_TRUE(d.dataFormat().isNull());
  EXPECT_TRUE(d.dataFormatString().isNull());
  EXPECT_EQ(d.value().byteCount(), 0u);
  EXPECT_EQ(text(d.description().baseName), "");
  EXPECT_FALSE(d.description().hasPrefixes);
  ZvMessagesStructure table;
  QString out;
  QTextStream stream(&out);
  // Without a data format there is nothing to decode: the call returns false and writes nothing.
  EXPECT_FALSE(d.generateHumanReadableString(table, hexBytes("0102"), stream));
  // QTextStream buffers its output. Without the flush the string could be empty even if something
  // had been written.
  stream.flush();
  EXPECT_TRUE(out.isEmpty());
  EXPECT_EQ(d.generateEditWidget(nullptr, table, hexBytes("01")), nullptr);

  // Setters replace one member only.
  d.setValid(true);
  d.setValue(hexBytes("42"));
  d.setDataFormatString(QStringLiteral("<1,uint8,,>"));
  EXPECT_TRUE(d.valid());
  // Setting the format string does not parse it, so the tree stays null until it is set
  // separately.
  EXPECT_TRUE(d.dataFormat().isNull());
  EXPECT_EQ(d.value(), hexBytes("42"));
}

TEST(MessageDefinitionsTable, MissingFileLeavesTableEmpty) {
  ZvMessagesStructure table;
  table.read(std::string("no_such_definitions_file.txt"));
  EXPECT_TRUE(table.structures().empty());
  // The line counter moves only while lines are read, so it stays at zero here.
  EXPECT_EQ(table.lineNumber(), 0);
  // Any non-null address will do, as it is never dereferenced. It shows that the lookup itself
  // sets the pointer to null, even in a table that has no kinds at all.
  ZvMessageStructure const* p = reinterpret_cast<ZvMessageStructure const*>(&table);
  EXPECT_FALSE(table.getMIDStructure(hexBytes("30"), p));
  EXPECT_EQ(p, nullptr);
}

// A second read adds to the table instead of clearing it. Value 03 occurs in both texts, so four
// lines give three definitions, and the rule that the first one stays holds across reads as well.
TEST(MessageDefinitionsTable, ReadingTwiceAccumulates) {
  ZvMessagesStructure table;
  std::istringstream one("mid,One,01,\nmid,Dup,03,\n");
  std::istringstream two("mid,Two,02,\nmid,Dup2,03,\n");
  table.read(one);
  table.read(two);
  EXPECT_EQ(table.structures().at(QStringLiteral("mid")).size(), 3u);
  EXPECT_EQ(text(lookup(table, "mid", "03")->description().baseName), "Dup");
}
