/*
 * Turns a reply arriving in pieces into a payload, a server error or a reason for refusing it.
 * feed() gathers bytes until the first line is whole, parseLine() takes the announced size or the
 * error from it, and the bytes that follow are measured against that size. The caller ends with
 * finish(), since feed() cannot know that no more input will come.
 */
#include "serverresponseparser.h"

namespace {

// Decimal digits only, no sign, value at most limit; -1 otherwise.
long long parseBoundedNumber(const QByteArray& text, long long limit) {
  // Ten digits at most keep the sum far inside long long, so 9999999999 is computed exactly before
  // it is compared with the limit.
  if (text.isEmpty() || text.size() > 10) return -1;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= limit ? value : -1;
}

}  // namespace

ServerResponseParser::ServerResponseParser(int maxPayload) : m_maxPayload(maxPayload) {}

ServerResponseParser::State ServerResponseParser::fail(const QString& why) {
  m_errorText = why;
  // Partial data is dropped, so an Invalid reply never shows a payload.
  m_payload.clear();
  m_buffer.clear();
  return m_state = Invalid;
}

ServerResponseParser::State ServerResponseParser::feed(const QByteArray& bytes) {
  if (m_state != NeedMore) return m_state;
  m_buffer.append(bytes);
  // The line is taken off the buffer only once; a CR LF inside the payload is plain data.
  if (!m_haveLine) {
    const int end = m_buffer.indexOf("\r\n");
    if (end < 0) {
      if (m_buffer.size() > kMaxLineLength) return fail(QStringLiteral("reply line too long"));
      return m_state;
    }
    if (end > kMaxLineLength) return fail(QStringLiteral("reply line too long"));
    const QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 2);
    m_haveLine = true;
    if (parseLine(line) != NeedMore) return m_state;
  }
  if (m_buffer.size() > m_expected) return fail(QStringLiteral("more data than announced"));
  // After "OK 5" the bytes "hel" leave the state at NeedMore and "lo" completes it. "OK 0" is
  // complete as soon as its line has been read.
  if (m_buffer.size() == m_expected) {
    m_payload = m_buffer;
    m_buffer.clear();
    m_state = Complete;
  }
  return m_state;
}

ServerResponseParser::State ServerResponseParser::parseLine(const QByteArray& line) {
  if (line.startsWith("OK ")) {
    const long long n = parseBoundedNumber(line.mid(3), m_maxPayload);
    if (n < 0) return fail(QStringLiteral("bad or too large payload size"));
    // The cast loses nothing, as n is at most m_maxPayload, itself an int.
    m_expected = int(n);
    return m_state;
  }
  if (line.startsWith("ERR ")) {
    const QByteArray rest = line.mid(4);
    const int blank = rest.indexOf(' ');
    const long long code = parseBoundedNumber(blank < 0 ? rest : rest.left(blank), 999999);
    if (code < 0) return fail(QStringLiteral("bad error code"));
    m_errorCode = int(code);
    // "ERR 42 disk full" gives code 42 and the text "disk full"; "ERR 42" gives an empty text.
    m_errorText = blank < 0 ? QString() : QString::fromUtf8(rest.mid(blank + 1));
    m_buffer.clear();
    return m_state = ServerError;
  }
  return fail(QStringLiteral("unknown reply"));
}

ServerResponseParser::State ServerResponseParser::finish() {
  if (m_state == NeedMore) return fail(QStringLiteral("reply incomplete"));
  return m_state;
}
