// Reads any bytes as an update server's reply. The verdict does not depend on how
// the bytes arrive: fed in pieces up to the point where the parser decided, the
// reply ends in the same state, payload, code and text as fed in one piece. A
// complete reply's payload is exactly the announced bytes after the first line and
// never more than the bound.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "serverresponseparser.h"

namespace {

struct Outcome {
  ServerResponseParser::State state;
  QByteArray payload;
  int code;
  QString text;
  bool operator==(const Outcome& o) const {
    return state == o.state && payload == o.payload && code == o.code && text == o.text;
  }
};

Outcome outcome(const ServerResponseParser& p) { return {p.state(), p.payload(), p.errorCode(), p.errorText()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 262144) return 0;
  const int maxPayload = 1 + data[0] * 64;
  const int step = 1 + data[1] % 17;
  const QByteArray input(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));

  // In pieces, noting where the parser decided.
  ServerResponseParser pieces(maxPayload);
  int decidedAt = -1;
  for (int at = 0; at < input.size(); at += step) {
    if (pieces.feed(input.mid(at, step)) != ServerResponseParser::NeedMore) {
      decidedAt = at + step < input.size() ? at + step : input.size();
      break;
    }
  }
  const Outcome last = outcome(pieces);
  pieces.finish();
  if (decidedAt < 0 && pieces.state() != ServerResponseParser::Invalid) std::abort();
  if (pieces.state() != ServerResponseParser::NeedMore && decidedAt >= 0 && !(outcome(pieces) == last)) std::abort();

  // The same bytes at once, cut where the pieces ended.
  ServerResponseParser whole(maxPayload);
  whole.feed(decidedAt < 0 ? input : input.left(decidedAt));
  whole.finish();
  const Outcome a = outcome(pieces), b = outcome(whole);
  // A piece that completed the reply may carry bytes beyond it: fed at once they are
  // more data than announced.
  const bool surplus = a.state == ServerResponseParser::Complete && b.state == ServerResponseParser::Invalid;
  if (!(a == b) && !surplus) std::abort();

  switch (a.state) {
    case ServerResponseParser::Complete: {
      const int lineEnd = input.indexOf("\r\n");
      if (lineEnd < 0 || !input.startsWith("OK ")) std::abort();
      if (a.payload.size() > maxPayload) std::abort();
      if (input.mid(lineEnd + 2, a.payload.size()) != a.payload) std::abort();
      if (a.payload.size() != input.mid(3, lineEnd - 3).toInt()) std::abort();
      break;
    }
    case ServerResponseParser::ServerError:
      if (!input.startsWith("ERR ") || !a.payload.isEmpty() || a.code < 0) std::abort();
      break;
    case ServerResponseParser::Invalid:
      if (!a.payload.isEmpty() || a.text.isEmpty()) std::abort();
      break;
    case ServerResponseParser::NeedMore: std::abort();
  }
  // Bytes after the verdict change nothing.
  pieces.feed(QByteArray("OK 1\r\nx"));
  if (!(outcome(pieces) == a)) std::abort();
  return 0;
}
