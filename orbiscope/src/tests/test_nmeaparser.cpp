// The sentence parser: recognition, field readers, the fifteen sentence kinds and
// the observer registry.
#include "nmea_parser.h"

#include "nmea_test_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

using namespace nmea;

namespace {

std::string show(Number n) {
  if (!n.valid) return "-";
  std::ostringstream s;
  s << n.value;
  return s.str();
}

// Three states again: true, false, and "-" for an empty flag field. In the kinds table E shows as
// T and W as F for HCHDG, and P shows as F for PHTRO.
std::string show(Flag f) { return f.valid ? (f.value ? "T" : "F") : "-"; }

// Without this overload a char would be promoted to int, and 'N' would show as 78.
std::string show(char c) { return std::string(1, c); }

std::string show(int i) { return std::to_string(i); }

// Shows each argument and joins the texts with commas, so call("HCHDM", h) gives "HCHDM(238.5)".
// The braced list is evaluated from left to right, which keeps the argument order. The overloads
// for int and char must stand above this template, because built-in types bring no namespace in
// which a later one would be found.
template <typename... Args>
std::string call(char const* name, Args... args) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (std::string const& a : {show(args)...}) {
    text += (first ? "" : ",") + a;
    first = false;
  }
  return text + ")";
}

// Records every sentence handler call as text.
struct Recorder : IParserObserver {
  // Counted apart from the sentence calls, since it comes once for each parseMessage, even when
  // the range is empty or the sentence is refused.
  void onInitializeParse(char const*, char const*) override { ++initializations; }
  void onHCHDM(Number h) override { calls.push_back(call("HCHDM", h)); }
  void onHCHDG(Number h, Number d, Flag de, Number v, Flag ve) override { calls.push_back(call("HCHDG", h, d, de, v, ve)); }
  void onPHTRO(Number p, Flag b, Number r, Flag t) override { calls.push_back(call("PHTRO", p, b, r, t)); }
  void onHCMTW(Number t) override { calls.push_back(call("HCMTW", t)); }
  void onPRDID(Number p, Number r, Number h) override { calls.push_back(call("PRDID", p, r, h)); }
  void onPSONCMS(PsoncmsValues v) override {
    std::string text = "PSONCMS(";
    // The values arrive as one array, which call() can't show, so the same comma-separated form is
    // built by hand.
    for (size_t i = 0; i < v.size(); ++i) text += (i ? "," : "") + show(v[i]);
    calls.push_back(text + ")");
  }
  void onTSS2(Number a, Number b, Number c, Number d) override { calls.push_back(call("TSS2", a, b, c, d)); }
  void onEM1000(Number a, Number b, Number c, Number d) override { calls.push_back(call("EM1000", a, b, c, d)); }
  void onHEHDT(Number h) override { calls.push_back(call("HEHDT", h)); }
  void onHEROT(Number r) override { calls.push_back(call("HEROT", r)); }
  void onPTCF(Number a, Number b, Number c, Number d, Number e) override { calls.push_back(call("PTCF", a, b, c, d, e)); }
  void onZVVEL(Number a, Number b, Number c) override { calls.push_back(call("ZVVEL", a, b, c)); }
  void onGPGGA(int h, int m, int s, int hs, Number lat, char ns, Number lon, char ew, Number sat, Number hdop,
               Number alt, Number geoid) override {
    calls.push_back(call("GPGGA", h, m, s, hs, lat, ns, lon, ew, sat, hdop, alt, geoid));
  }
  void onGPZDA(int h, int m, int s, int hs, int d, int mo, int y) override {
    calls.push_back(call("GPZDA", h, m, s, hs, d, mo, y));
  }
  void onGPRMC(int h, int m, int s, int hs, int d, int mo, int y, Number lat, char ns, Number lon, char ew) override {
    calls.push_back(call("GPRMC", h, m, s, hs, d, mo, y, lat, ns, lon, ew));
  }
  std::vector<std::string> calls;
  int initializations = 0;
};

// Recognition and acceptance are separate results: a sentence with a wrong checksum has recognised
// true and calls empty.
struct Parsed {
  bool recognised;
  uint64_t consumed;
  std::vector<std::string> calls;
};

// Takes a new parser and recorder each time, so no observer or lookup cache is carried from one
// text to the next. Tests that need such carrying over build their own parser.
Parsed parse(std::string const& text) {
  Parser parser;
  Recorder recorder;
  parser.attachObserver(recorder);
  // The range is given by pointer and length, so a zero byte in the text, as at the start of an
  // EM1000 record, doesn't end it.
  auto const r = parser.parseMessage(text.data(), text.data() + text.size());
  parser.detachObserver(recorder);
  return {r.first, r.second, recorder.calls};
}

// One valid example of every kind and what the observer hears.
struct Kind {
  char const* name;
  std::string text;
  // Compared with the Recorder's text, so it must be written in the form of show(): six
  // significant digits, no leading zeros, "T" or "F" for flags.
  char const* expected;
  // True only where the text holds a '*' with digits after it. ChecksumsAreChecked cuts the text
  // at that '*' and relies on finding one.
  bool checksummed;
};

std::vector<Kind> kinds() {
  // Some rows show conversions. In GPRMC the time 081836.75 becomes 8,18,36,75 and the date 130998
  // becomes 13,9,1998. PTCF allows blanks and a tab before a number, and its T is checked but not
  // handed on.
  return {
      {"HCHDM", nmeaSentence("HCHDM,238.5,M"), "HCHDM(238.5)", true},
      {"HCHDG", nmeaSentence("HCHDG,101.1,2.5,E,3.5,W"), "HCHDG(101.1,2.5,T,3.5,F)", true},
      {"PHTRO", nmeaSentence("PHTRO,10.37,P,177.62,T"), "PHTRO(10.37,F,177.62,T)", true},
      {"HCMTW", nmeaSentence("HCMTW,-12.5,C"), "HCMTW(-12.5)", true},
      {"PRDID", "$PRDID,-1.25,+2.5,359.75\r\n", "PRDID(-1.25,2.5,359.75)", false},
      {"PSONCMS",
       nmeaSentence("PSONCMS,0.5,0.5,-0.5,0.5,0.1,0.2,9.8,0.01,0.02,0.03,0.4,0.5,0.6,25.5"),
       "PSONCMS(0.5,0.5,-0.5,0.5,0.1,0.2,9.8,0.01,0.02,0.03,0.4,0.5,0.6,25.5)", true},
      {"TSS2", ":001234 -0012S-0345  0678F\r\n", "TSS2(1234,-12,-345,678)", false},
      {"EM1000", em1000(1000, -500, 7, 35000), "EM1000(1000,-500,7,35000)", false},
      {"HEHDT", nmeaSentence("HEHDT,123.4,T"), "HEHDT(123.4)", true},
      {"HEROT", nmeaSentence("HEROT,-60.5,A"), "HEROT(-60.5)", true},
      {"PTCF", nmeaSentence("PTCF,1234,T, 100,\t-200, 3.5,4.5"), "PTCF(1234,100,-200,3.5,4.5)", true},
      {"ZVVEL", nmeaSentence("ZVVEL,1.5,-2.5,0.25"), "ZVVEL(1.5,-2.5,0.25)", true},
      {"GPGGA", nmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
       "GPGGA(12,35,19,0,4807.04,N,1131,E,8,0.9,545.4,46.9)", true},
      {"GPZDA", nmeaSentence("GPZDA,201530.25,04,07,2002,00,00"), "GPZDA(20,15,30,25,4,7,2002)", true},
      {"GPRMC", nmeaSentence("GPRMC,081836.75,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E,A"),
       "GPRMC(8,18,36,75,13,9,1998,3751.65,S,14507.4,E)", true},
  };
}

}  // namespace

// A new sentence kind needs a row in kinds(); this test and those on checksums, cut input and the
// cache then cover it too.
TEST(NmeaParser, EveryKindValid) {
  for (Kind const& k : kinds()) {
    SCOPED_TRACE(k.name);
    Parsed const p = parse(k.text);
    EXPECT_TRUE(p.recognised);
    EXPECT_EQ(p.consumed, k.text.size());
    // Must be an ASSERT, because the next line indexes the first call.
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0], k.expected);
    // Text after the sentence is not read.
    Parsed const followed = parse(k.text + "$HEHDT,1,T*00\r\n");
    // One parseMessage call handles one sentence, and the consumed count tells the caller where
    // the next one starts.
    EXPECT_EQ(followed.consumed, k.text.size());
    EXPECT_EQ(followed.calls, p.calls);
  }
}

TEST(NmeaParser, ChecksumsAreChecked) {
  for (Kind const& k : kinds()) {
    // PRDID, TSS2 and EM1000 have no '*', so the searches below would find nothing to cut at.
    if (!k.checksummed) continue;
    SCOPED_TRACE(k.name);
    // The body is what stands between '$' and '*'. For "$HCHDM,238.5,M*.." the '*' is at index 14,
    // so 13 characters are taken from index 1.
    std::string const body = k.text.substr(1, k.text.find('*') - 1);
    Parsed const wrong = parse(nmeaSentenceBadChecksum(body));
    // Recognition depends on the start of the sentence alone, so it stays true; only the missing
    // handler call shows the refusal.
    EXPECT_TRUE(wrong.recognised);
    EXPECT_TRUE(wrong.calls.empty());
    EXPECT_EQ(parse(nmeaSentence(body, true)).calls.size(), 1u);  // lower-case digits
    // Keeps the '*' but follows it with G, which is no hexadecimal digit.
    std::string noDigits = k.text.substr(0, k.text.find('*') + 1) + "G0\r\n";
    EXPECT_TRUE(parse(noDigits).calls.empty());
    // Drops the '*' as well, so the line end comes straight after the last field.
    std::string noMarker = k.text.substr(0, k.text.find('*')) + "\r\n";
    EXPECT_TRUE(parse(noMarker).calls.empty());
  }
}

// Cut short anywhere, a sentence is never accepted and never read past its end.
TEST(NmeaParser, EndOfInputInEveryField) {
  for (Kind const& k : kinds()) {
    SCOPED_TRACE(k.name);
    // Runs from the empty range up to one byte short of the full text, so even a sentence lacking
    // only its final line feed must be refused.
    for (size_t n = 0; n < k.text.size(); ++n) {
      std::vector<char> cut(k.text.begin(), k.text.begin() + n);  // exactly n bytes on the heap
      Parser parser;
      Recorder recorder;
      parser.attachObserver(recorder);
      auto const r = parser.parseMessage(cut.data(), cut.data() + n);
      EXPECT_LE(r.second, n);
      EXPECT_TRUE(recorder.calls.empty()) << n;
      // The initialisation call comes before anything is read, so it's heard at n = 0 too.
      EXPECT_EQ(recorder.initializations, 1);
    }
  }
}

// An empty field is legal and reaches the handler without a value, while a malformed one drops the
// whole sentence. "HEHDT,,T" gives HEHDT(-), but "HEHDT,12.,T" gives no call at all.
TEST(NmeaParser, FieldsAndFlags) {
  struct Case {
    std::string text;
    char const* expected;  // empty: no handler call
  };
  // Date and time rows show the defaults and limits. Time digits fill from the left, so "1" is
  // hour 1 and "1234" is 12:34. Fractions are cut to hundredths: .5 gives 50 and .789 gives 78.
  // Two-digit years up to 70 belong to 2000 and those from 71 to 1900, so 70 is 2070 and 71 is
  // 1971; a date without a year gives 2000. Day 31.9 passes as 31, but 32 is refused.
  Case const cases[] = {
      {nmeaSentence("HEHDT,,T"), "HEHDT(-)"},
      {nmeaSentence("HEHDT,12.,T"), ""},
      {nmeaSentence("HEHDT,-5,T"), "HEHDT(-5)"},
      {nmeaSentence("HEHDT,+,T"), "HEHDT(-)"},           // a lone sign: no value, the sentence goes on
      {nmeaSentence("HEHDT,.5,T"), ""},
      {nmeaSentence("HEHDT,1e5,T"), ""},
      {nmeaSentence("HEHDT, 5,T"), ""},
      {nmeaSentence("HEHDT,00000000000000000000000000123.25000000000000000000,T"), "HEHDT(123.25)"},
      {nmeaSentence("HEHDT,5,F"), ""},
      {nmeaSentence("HCHDM,5,T"), ""},
      {nmeaSentence("HCMTW,5,F"), ""},
      {nmeaSentence("HEROT,5,V"), ""},
      {nmeaSentence("PHTRO,1,X,2,T"), ""},
      {nmeaSentence("PHTRO,1,,2,"), "PHTRO(1,-,2,-)"},
      {nmeaSentence("PHTRO,,M,,B"), "PHTRO(-,T,-,F)"},
      {nmeaSentence("HCHDG,1,2,X,3,E"), ""},
      {nmeaSentence("HCHDG,,,,,"), "HCHDG(-,-,-,-,-)"},
      {nmeaSentence("PTCF,1,T,2,3,,"), "PTCF(1,2,3,-,-)"},
      {nmeaSentence("PTCF,1,F,2,3,4,5"), ""},
      {nmeaSentence("PSONCMS,,,,,1,2,3,4,5,6,7,8,9,"), "PSONCMS(-,-,-,-,1,2,3,4,5,6,7,8,9,-)"},
      {nmeaSentence("PSONCMS,1,2,3,4,5,6,7,8,9,10,11,12,13"), ""},  // thirteen numbers
      {nmeaSentence("ZVVEL,1,2"), ""},
      {"$PRDID,1,2,3*30\r\n", ""},                         // no checksum in PRDID
      {"$PRDID,1,2,3\n", ""},
      {nmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,1,"), ""},  // age not empty
      {nmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M, \t46.9,M,,"),
       "GPGGA(12,35,19,0,4807.04,N,1131,E,8,0.9,545.4,46.9)"},
      {nmeaSentence("GPRMC,081836,V,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E,A"), ""},  // void fix
      {nmeaSentence("GPRMC,,A,,S,,E,,,,,E,A"), "GPRMC(0,0,0,0,0,0,2000,-,S,-,E)"},
      {nmeaSentence("GPRMC,1,A,1,N,1,E,,,010170,,E,A"), "GPRMC(1,0,0,0,1,1,2070,1,N,1,E)"},
      {nmeaSentence("GPRMC,1,A,1,N,1,E,,,010171,,E,A"), "GPRMC(1,0,0,0,1,1,1971,1,N,1,E)"},
      {nmeaSentence("GPRMC,1,A,1,N,1,E,,,0101,,E,A"), "GPRMC(1,0,0,0,1,1,2000,1,N,1,E)"},
      {nmeaSentence("GPRMC,1.,A,1,N,1,E,,,010171,,E,A"), ""},  // a point without digits
      {nmeaSentence("GPZDA,1234,,,,,"), "GPZDA(12,34,0,0,0,0,0)"},
      {nmeaSentence("GPZDA,123456.5,1,2,3,4,5"), "GPZDA(12,34,56,50,1,2,3)"},  // one digit: tenths
      {nmeaSentence("GPZDA,123456.789,31.9,12,2024,,"), "GPZDA(12,34,56,78,31,12,2024)"},
      {nmeaSentence("GPZDA,1,32,1,2024,,"), ""},
      {nmeaSentence("GPZDA,1,1,13,2024,,"), ""},
      {nmeaSentence("GPZDA,1,1,1,-1,,"), ""},
      {nmeaSentence("GPZDA,1,1,1,99999999999999999999999999,,"), ""},
      {nmeaSentence("HCHDM,,M"), "HCHDM(-)"},
      {nmeaSentence("HCMTW,,C"), "HCMTW(-)"},
      {nmeaSentence("HEROT,,A"), "HEROT(-)"},
      {nmeaSentence("ZVVEL,,,"), "ZVVEL(-,-,-)"},
      {"$PRDID,,,\r\n", "PRDID(-,-,-)"},
      {nmeaSentence("GPGGA,,,N,,E,1,,,,M,,M,,"), "GPGGA(0,0,0,0,-,N,-,E,-,-,-,-)"},
      {nmeaSentence("GPZDA,,,,,,"), "GPZDA(0,0,0,0,0,0,0)"},
      {":S F\r\n", "TSS2(-,-,-,-)"},
      {":1 2S3 4F\r\n", "TSS2(1,2,3,4)"},
      {":1 2S3 4F\n", ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed const p = parse(c.text);
    // Holds for the refused rows as well, since each text starts like a known kind.
    EXPECT_TRUE(p.recognised);
    // An empty expected text starts with the terminating zero, which selects the branch for
    // refused sentences.
    if (*c.expected) {
      ASSERT_EQ(p.calls.size(), 1u);
      EXPECT_EQ(p.calls[0], c.expected);
    } else {
      EXPECT_TRUE(p.calls.empty());
    }
  }
}

TEST(NmeaParser, Recognition) {
  struct Case {
    std::string text;
    bool recognised;
    // Counts the bytes used even when recognition fails. "$GP*" stops after three, with the '*'
    // left unread.
    uint64_t consumed;
    // Found independently of recognition: "$GPGGA" isn't recognised without its comma, yet its
    // letters are returned.
    char const* identifier;  // findMessageIdentifier
  };
  // The letter limit is eleven. "$ABCDEFGHIJK," uses 1 + 11 + 1 = 13 bytes, while with twelve
  // letters reading stops after 12 and the first eleven are reported. The rows with a zero byte
  // give std::string a length, as a plain literal would end at that byte.
  Case const cases[] = {
      {"$GPGSV,1,2,3*00\r\n", true, 7, "GPGSV"},     // not in the table: consumed up to the comma
      {"$ABCDEFGHIJK,", true, 13, "ABCDEFGHIJK"},    // eleven letters
      {"$ABCDEFGHIJKL,", false, 12, "ABCDEFGHIJK"},  // twelve are too many
      {"$GPGGA", false, 6, "GPGGA"},                 // the range ends among the letters
      {"$GP*", false, 3, "GP"},
      {"$GP:1", true, 5, ":"},                       // a TSS2 start after the letters; its number read
      {"$1,", false, 1, ""},
      {"$", false, 1, ""},
      {"$:", true, 2, ":"},
      {std::string("\x00\x90", 2), true, 2, "0x0"},
      {std::string("\x00:", 2), true, 2, ":"},
      {std::string("\x00", 1), false, 1, ""},
      {std::string("\x00x", 2), false, 1, ""},
      {":", true, 1, ":"},
      {"x$GPGGA,", false, 0, ""},
      {"", false, 0, ""},
  };
  // Serves findMessageIdentifier only; parse() makes its own parser for each row.
  Parser parser;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed const p = parse(c.text);
    EXPECT_EQ(p.recognised, c.recognised);
    EXPECT_EQ(p.consumed, c.consumed);
    // True for recognised rows too: being recognised doesn't mean that a handler is called.
    EXPECT_TRUE(p.calls.empty());
    EXPECT_EQ(parser.findMessageIdentifier(c.text.data(), c.text.data() + c.text.size()), c.identifier);
  }
}

TEST(NmeaParser, Em1000Records) {
  // In sixteen bits -1 and 65535 are the same pattern, 0xFFFF. Having both in one record shows
  // that the first field is read as signed and the last as unsigned.
  EXPECT_EQ(parse(em1000(-1, 2, -3, 65535)).calls, std::vector<std::string>{"EM1000(-1,2,-3,65535)"});
  std::string const full = em1000(1, 2, 3, 4);
  // Starts at 2 to keep both start bytes, so each cut falls within the data.
  for (size_t n = 2; n < full.size(); ++n) EXPECT_TRUE(parse(full.substr(0, n)).calls.empty()) << n;
}

TEST(NmeaParser, TheParsersOwnCache) {
  // The same parser, many kinds one after the other: the lookup cache must not mix them.
  Parser parser;
  Recorder recorder;
  parser.attachObserver(recorder);
  std::vector<std::string> expected;
  // Three rounds make each kind come back after all the others have been looked up.
  for (int round = 0; round < 3; ++round)
    for (Kind const& k : kinds()) {
      parser.parseMessage(k.text.data(), k.text.data() + k.text.size());
      // The immediate repeat asks for the kind just found, and the next step of the loop switches
      // to another one.
      parser.parseMessage(k.text.data(), k.text.data() + k.text.size());
      expected.push_back(k.expected);
      expected.push_back(k.expected);
    }
  EXPECT_EQ(recorder.calls, expected);
}

namespace {

// Changes the registry from inside a handler, while the parser is still calling its observers. The
// pointers aren't owned, and a null victim or newcomer means no change.
struct Detacher : IParserObserver {
  void onHEHDT(Number) override {
    ++calls;
    if (victim) parser->detachObserver(*victim);
    if (newcomer) parser->attachObserver(*newcomer);
  }
  Parser* parser = nullptr;
  IParserObserver* victim = nullptr;
  IParserObserver* newcomer = nullptr;
  int calls = 0;
};

}  // namespace

TEST(NmeaParser, ObserversChangingDuringAPass) {
  Parser parser;
  Detacher a, b, c;
  // c needs no parser, because it has neither a victim nor a newcomer and so never uses the
  // pointer.
  a.parser = b.parser = &parser;
  // Each detaches the other and attaches c; whichever runs first, both are called in
  // this pass, c only from the next.
  a.victim = &b;
  b.victim = &a;
  a.newcomer = b.newcomer = &c;
  parser.attachObserver(a);
  parser.attachObserver(b);
  parser.attachObserver(a);  // a second attach changes nothing
  std::string const s = nmeaSentence("HEHDT,1,T");
  parser.parseMessage(s.data(), s.data() + s.size());
  EXPECT_EQ(a.calls, 1);
  // Both counts are 1 although one of the two was already detached when its turn came: the pass
  // keeps to the observers it started with.
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(c.calls, 0);
  parser.parseMessage(s.data(), s.data() + s.size());
  EXPECT_EQ(a.calls + b.calls, 2);  // both were detached
  // Both a and b attached c, yet it's called once, so a repeated attach made during a pass has no
  // effect either.
  EXPECT_EQ(c.calls, 1);
  parser.detachObserver(c);
  parser.detachObserver(c);  // detaching again changes nothing
  parser.parseMessage(s.data(), s.data() + s.size());
  EXPECT_EQ(c.calls, 1);
}

TEST(NmeaParser, ManyObservers) {
  Parser parser;
  // Sized at the start and never grown, since the parser is given references to the elements.
  std::vector<Recorder> recorders(20);
  for (auto& r : recorders) parser.attachObserver(r);
  std::string const s = nmeaSentence("HEHDT,1,T");
  parser.parseMessage(s.data(), s.data() + s.size());
  for (auto const& r : recorders) {
    EXPECT_EQ(r.initializations, 1);
    EXPECT_EQ(r.calls.size(), 1u);
  }
}

TEST(NmeaParser, StreamChecksumAndCount) {
  std::string const text = "$AB*";
  Parser::CharBufferStream s(text.data(), text.data() + text.size());
  Parser parser;
  EXPECT_TRUE(parser.parsePreamble(s));
  // The checksum covers what stands between '$' and '*', so it must still be 0 after the preamble.
  EXPECT_EQ(s.get_checksum(), 0);  // the "$" is not summed
  char c;
  EXPECT_TRUE(parser.parseAnyCharacter(s, c));
  EXPECT_TRUE(parser.parseAnyCharacter(s, c));
  // 0x41 ^ 0x42 is 0x03. The marker read next must leave this value alone, or the comparison with
  // the sentence's digits would fail.
  EXPECT_EQ(s.get_checksum(), 'A' ^ 'B');
  EXPECT_TRUE(parser.parseChecksumMarker(s));
  EXPECT_EQ(s.get_checksum(), 'A' ^ 'B');
  // size() counts the characters consumed so far, here all four.
  EXPECT_EQ(s.size(), 4u);
  EXPECT_FALSE(s.valid());
  EXPECT_FALSE(parser.parseAnyCharacter(s, c));
  EXPECT_FALSE(parser.parseCharacter(s, '*'));
  double v;
  EXPECT_FALSE(parser.parseUint16(s, v));
  Number n;
  // A number field may be empty, so this succeeds even at the end of the input. A true result
  // doesn't mean that a value was read; callers must look at valid.
  EXPECT_TRUE(parser.parseNumber(s, n));
  EXPECT_FALSE(n.valid);
  unsigned digit;
  EXPECT_FALSE(parser.parseDigit(s, c, digit));
}

namespace {

// Keeps the double itself, because the Recorder's six digits would hide rounding errors.
struct NumberHeard : IParserObserver {
  void onHCMTW(Number t) override { heard = t; }
  Number heard;
};

// Comparing bits tells -0 from 0, which == treats as equal. memcpy is the well-defined way to get
// them.
uint64_t bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

}  // namespace

// Numbers read by the field reader and inside a sentence are the correctly rounded
// doubles that strtod gives, on the short fast road as on the long one.
TEST(NmeaParser, NumbersAreCorrectlyRounded) {
  // The long integers lie around 2^53 = 9007199254740992, where doubles become 2 apart. The text
  // ending in 993 is halfway between neighbours and rounds to the even one, 992; 995 rounds to
  // 996. A 1 with 400 zeros exceeds the range of a double, so strtod gives infinity, and the
  // parser must give the same and still call it valid.
  std::vector<std::string> texts = {
      "0", "-0", "+0", "-0.0", "00012.500", "7", "+2.5", "-60.5", "0.1", "0.3", "123.4", "4807.038",
      "9007199254740992", "9007199254740993", "9007199254740995", "18014398509481985",
      "123456789012345678901234567890", "0.000000000000000000001", "1.0000000000000000000001",
      "0.00000000000000000000001", "1.7976931348623157", "8.98846567431158", "0." + std::string(60, '3'),
      std::string(47, '9'), "1" + std::string(400, '0'), "-1" + std::string(400, '0') + ".5",
  };
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 random(25);
  for (int i = 0; i < 2000; ++i) {
    std::string t = random() % 3 == 0 ? "-" : "";
    // Up to 20 digits before the point and 25 after it, far more than the 17 significant digits
    // that identify a double.
    int const whole = 1 + static_cast<int>(random() % 20), fraction = static_cast<int>(random() % 26);
    for (int d = 0; d < whole; ++d) t.push_back(static_cast<char>('0' + random() % 10));
    // Added only when digits follow, since the parser refuses a number like "12.".
    if (fraction) t.push_back('.');
    for (int d = 0; d < fraction; ++d) t.push_back(static_cast<char>('0' + random() % 10));
    texts.push_back(t);
  }
  Parser parser;
  NumberHeard heard;
  parser.attachObserver(heard);
  for (std::string const& text : texts) {
    SCOPED_TRACE(text);
    double const expected = std::strtod(text.c_str(), nullptr);
    // Through the stream interface.
    Parser::CharBufferStream s(text.data(), text.data() + text.size());
    Number n;
    // The cast selects the reader that works on the abstract stream; the sentence below takes the
    // other path.
    ASSERT_TRUE(parser.parseNumber(static_cast<Parser::IStream&>(s), n));
    ASSERT_TRUE(n.valid);
    EXPECT_EQ(bitsOf(n.value), bitsOf(expected));
    EXPECT_EQ(s.size(), text.size());
    // Through the parser's own stream.
    heard.heard = Number();
    std::string const sentence = nmeaSentence("HCMTW," + text + ",C");
    parser.parseMessage(sentence.data(), sentence.data() + sentence.size());
    // heard was reset before the sentence, so a refused one can't pass with the value of the
    // previous text.
    ASSERT_TRUE(heard.heard.valid);
    EXPECT_EQ(bitsOf(heard.heard.value), bitsOf(expected));
  }
  parser.detachObserver(heard);
}
