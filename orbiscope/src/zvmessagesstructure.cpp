/*
 * Reads text lines into a table keyed by kind and then by value, and answers lookups on it. A line
 * is cut into up to four fields; the last holds a small data-format language, read by a
 * recursive-descent parser that builds a tree of format objects. The parsers share one stream and
 * do not rewind it on failure, so a failed parse has to be abandoned as a whole. While a stream is
 * read, m_lineNumber follows along so that a format that fails to parse can record its line.
 */
#include "zvmessagesstructure.h"

#include <QByteArray>

#include <cstring>
#include <fstream>
#include <sstream>

#include <limits.h>
#include <unistd.h>

namespace {

// The getters below look up these four kinds. They must equal the first field of a line exactly,
// because readLine() files definitions under that text unchanged.
QString const kMid = QStringLiteral("mid");
QString const kZdi = QStringLiteral("zdi");
QString const kZdiFormat = QStringLiteral("zdi_format");
QString const kZdiCoord = QStringLiteral("zdi_coord");

QString fromUtf8(std::string const& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// ASCII letters, digits and '_'.
bool isIdentifierStart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Collects characters up to, not including, one of the stop characters or the end.
std::string collectUntil(std::istream& in, char const* stops) {
  std::string text;
  while (in.good()) {
    int const c = in.peek();
    // strchr() also finds the terminating zero of stops, so without the test for 0 a zero byte in
    // the text would count as a stop character.
    if (c == EOF || (c != 0 && std::strchr(stops, c))) break;
    text.push_back(static_cast<char>(in.get()));
  }
  return text;
}

// Consumes the expected character when it is next.
bool expect(std::istream& in, char c) {
  // peek() returns bytes as non-negative values; the cast keeps characters above 0x7F comparable
  // where char is signed.
  if (!in.good() || in.peek() != static_cast<unsigned char>(c)) return false;
  in.get();
  return true;
}

}  // namespace

char const* const ZvMessagesStructure::kDefaultFileName = "messages_structure.txt";

std::string zvProgramFolder() {
  char buffer[PATH_MAX];
  ssize_t const n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return ".";
  // readlink() does not terminate the buffer, so the length has to come from n.
  std::string path(buffer, static_cast<size_t>(n));
  size_t const slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

ZvMessagesStructure::ZvMessagesStructure() : m_lineNumber(0) {}

bool ZvMessagesStructure::addMessageStructure(QString const& kind, HexByteString const& value,
                                              ZvMessageStructure const& definition) {
  return m_structures[kind].emplace(value, definition).second;
}

bool ZvMessagesStructure::getStructure(QString const& kind, HexByteString const& value,
                                       ZvMessageStructure const*& out) const {
  out = nullptr;
  auto const k = m_structures.find(kind);
  if (k == m_structures.end()) return false;
  auto const v = k->second.find(value);
  if (v == k->second.end()) return false;
  // Points into the table itself. Map nodes stay in place when definitions are added later, so the
  // pointer holds as long as the table lives.
  out = &v->second;
  return true;
}

bool ZvMessagesStructure::getMIDStructure(HexByteString const& value, ZvMessageStructure const*& out) const {
  return getStructure(kMid, value, out);
}

bool ZvMessagesStructure::getZDIStructure(HexByteString const& value, ZvMessageStructure const*& out) const {
  return getStructure(kZdi, value, out);
}

bool ZvMessagesStructure::getZDIFormatStructure(HexByteString const& value, ZvMessageStructure const*& out) const {
  return getStructure(kZdiFormat, value, out);
}

bool ZvMessagesStructure::getZDICoordStructure(HexByteString const& value, ZvMessageStructure const*& out) const {
  return getStructure(kZdiCoord, value, out);
}

// ---------------------------------------------------------------------------
// Reading

void ZvMessagesStructure::read() { read(std::string(kDefaultFileName)); }

void ZvMessagesStructure::read(std::string const& fileName) {
  std::ifstream in(zvProgramFolder() + "/" + fileName, std::ios::in | std::ios::binary);
  if (!in.is_open()) return;
  read(in);
}

void ZvMessagesStructure::read(std::istream& in) {
  m_lineNumber = 1;
  std::string line;
  while (in.good()) {
    std::getline(in, line);
    // A last line without a line feed is processed too, so no definition is lost.
    if (!in.fail() && !line.empty() && line[0] != '%') readLine(line);
    // Empty lines and those starting with % count too, so the number matches the file.
    ++m_lineNumber;
  }
}

void ZvMessagesStructure::readLine(std::string const& line) {
  std::istringstream in(line);
  readLine(in);
}

void ZvMessagesStructure::readLine(std::istream& in) {
  std::vector<std::string> fields;
  for (int i = 0; i < 3; ++i) {
    skipWhitespace(in);
    std::string field;
    std::getline(in, field, ',');
    // A field counts only when a comma ended it; reaching the end of the text sets eofbit and
    // drops the field. "mid,Name,01" gives two fields, "mid,Name,01," gives three.
    if (!in.good()) break;
    fields.push_back(field);
  }
  if (fields.size() == 3) {
    skipWhitespace(in);
    std::string rest;
    // The format takes the rest of the line, since it contains commas itself.
    std::getline(in, rest);
    if (!rest.empty()) fields.push_back(rest);
  }
  readLine(fields);
}

void ZvMessagesStructure::readLine(std::vector<std::string> const& fields) {
  auto field = [&fields](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  std::string const kind = field(0);
  std::string const descriptionText = field(1);
  std::string const formatText = field(3);

  HexByteString const value(fromUtf8(field(2)));
  value.normalize();
  if (value.byteCount() == 0) return;

  QSharedPointer<ZvMessageDataFormat::Type> format;
  if (!formatText.empty()) {
    std::istringstream in(formatText);
    // A format that does not parse keeps its definition, with a ParseError in place of the tree.
    // The assignment also discards a partly filled tuple or set that the parser may have left in
    // format.
    if (!parseDataFormat(in, format))
      format = QSharedPointer<ZvMessageDataFormat::Type>(
          new ZvMessageDataFormat::ParseError(QString::fromLatin1(kDefaultFileName), static_cast<uint64_t>(m_lineNumber)));
  }

  ZvMessageStructure::ZvMessageDescription description;
  std::istringstream descriptionIn(descriptionText);
  // Unlike a bad format, a bad description drops the whole line.
  if (!parseMessageDescription(descriptionIn, description)) return;

  QString formatString = fromUtf8(formatText);
  if (formatString.isNull()) formatString = QLatin1String("");
  addMessageStructure(fromUtf8(kind), value, ZvMessageStructure(value, description, formatString, format));
}

// ---------------------------------------------------------------------------
// The data-format language

void ZvMessagesStructure::skipWhitespace(std::istream& in) const {
  while (in.good()) {
    int const c = in.peek();
    if (c != ' ' && c != '\t') break;
    in.get();
  }
}

bool ZvMessagesStructure::parseDataFormat(std::istream& in, QSharedPointer<ZvMessageDataFormat::Type>& out,
                                          int depth) const {
  // The outermost format has depth 0 and each tuple or set adds 1, so depth 64 still parses and 65
  // fails. This bounds the recursion, whatever the input.
  if (!in.good() || depth > kMaxNestingDepth) return false;
  skipWhitespace(in);
  if (!in.good()) return false;
  bool ok;
  switch (in.peek()) {
    case '<': ok = parseField(in, out); break;
    case '{': ok = parseSet(in, out, depth); break;
    case '(': ok = parseTuple(in, out, depth); break;
    default: return false;
  }
  if (!ok) return false;
  // Lets the caller find its ',', ')' or '}' directly, as expect() does not skip blanks.
  skipWhitespace(in);
  return true;
}

bool ZvMessagesStructure::parseTuple(std::istream& in, QSharedPointer<ZvMessageDataFormat::Type>& out,
                                     int depth) const {
  if (!expect(in, '(')) return false;
  QSharedPointer<ZvMessageDataFormat::Type> tuple(new ZvMessageDataFormat::Tuple);
  // Set before the items are read, so a failure leaves an incomplete tuple in out; callers must go
  // by the return value.
  out = tuple;
  for (;;) {
    QSharedPointer<ZvMessageDataFormat::Type> item;
    // Each round needs an item, so "()" and a comma right before the closing parenthesis both
    // fail.
    if (!parseDataFormat(in, item, depth + 1)) return false;
    tuple->add(item);
    if (!expect(in, ',')) break;
  }
  return expect(in, ')');
}

bool ZvMessagesStructure::parseSet(std::istream& in, QSharedPointer<ZvMessageDataFormat::Type>& out,
                                   int depth) const {
  if (!expect(in, '{')) return false;
  QSharedPointer<ZvMessageDataFormat::Type> set(new ZvMessageDataFormat::Set);
  out = set;
  QSharedPointer<ZvMessageDataFormat::Type> element;
  if (!parseDataFormat(in, element, depth + 1)) return false;
  if (!expect(in, '}')) return false;
  // Attached only once the closing brace is seen; a set takes exactly one element format.
  set->set(element);
  return true;
}

bool ZvMessagesStructure::parseField(std::istream& in, QSharedPointer<ZvMessageDataFormat::Type>& out) const {
  if (!expect(in, '<')) return false;
  std::string size;
  std::getline(in, size, ',');
  if (!in.good() || size.empty()) return false;
  ZvMessageDataFormat::NameWithArgs type;
  // The type cannot be cut at the next comma, as its arguments contain commas too: in
  // "<1,t(a,b),v,Text>" the type is t with a and b, the variable v and the label Text. Variable
  // and label may be empty, the size may not.
  if (!parseNameWithArgs(in, type)) return false;
  if (!expect(in, ',')) return false;
  std::string variable;
  std::getline(in, variable, ',');
  if (!in.good()) return false;
  std::string label;
  std::getline(in, label, '>');
  if (!in.good()) return false;
  out = ZvMessageDataFormat::createField(fromUtf8(size), type, fromUtf8(variable), fromUtf8(label));
  return true;
}

bool ZvMessagesStructure::parseNameWithArgs(std::istream& in, ZvMessageDataFormat::NameWithArgs& out) const {
  std::string const name = collectUntil(in, "(,>");
  out.name = fromUtf8(name);
  // A name that runs to the end of the text has set eofbit, so good() is false here and the name
  // stands without arguments.
  if (!name.empty() && in.good() && in.peek() == '(') return parseArgList(in, out);
  return !name.empty();
}

bool ZvMessagesStructure::parseArgList(std::istream& in, ZvMessageDataFormat::NameWithArgs& out) const {
  if (!expect(in, '(')) return false;
  for (;;) {
    std::string const arg = collectUntil(in, ",)");
    if (!in.good()) return false;  // the text ended inside the list
    // Empty arguments are kept: "()" gives one empty argument and "(a,)" gives two.
    out.args.append(fromUtf8(arg));
    if (!expect(in, ',')) break;
  }
  return expect(in, ')');
}

bool ZvMessagesStructure::parseMessageDescription(std::istream& in,
                                                  ZvMessageStructure::ZvMessageDescription& out) const {
  ZvMessageStructure::ZvMessageDescription description;
  // "[Get/Set]Level" yields the prefix Get for messages without data, Set for those with data, and
  // the base name Level. Text after the base name is ignored.
  if (expect(in, '[')) {
    std::string noData, withData, base;
    if (!parseIdentifier(in, noData) || !expect(in, '/') || !parseIdentifier(in, withData) || !expect(in, ']') ||
        !parseIdentifier(in, base))
      return false;
    description.baseName = fromUtf8(base);
    description.hasPrefixes = true;
    description.noDataPrefix = fromUtf8(noData);
    description.dataPrefix = fromUtf8(withData);
  } else {
    std::string base;
    if (!parseIdentifier(in, base)) return false;
    description.baseName = fromUtf8(base);
  }
  // Assigned only on success, so a failed parse leaves out as it was.
  out = description;
  return true;
}

bool ZvMessagesStructure::parseIdentifier(std::istream& in, std::string& out) const {
  if (!in.good() || !isIdentifierStart(in.peek())) return false;
  std::string text;
  while (in.good()) {
    int const c = in.peek();
    // Blanks are allowed after the first character and kept at the end, so "[Get /Set ]Level"
    // produces names such as "Get Level".
    if (!isIdentifierStart(c) && c != ' ') break;
    text.push_back(static_cast<char>(in.get()));
  }
  out = text;
  return true;
}
