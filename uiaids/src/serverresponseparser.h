// The update server's reply grammar.
//
// A reply is one line, "OK <n>\r\n" followed by exactly n bytes of payload, or
// "ERR <code> <text>\r\n". Lines end in CR LF; n is decimal and bounded.
#pragma once

#include <QByteArray>
#include <QString>

#include "uiaids_global.h"

class UIAIDS_EXPORT ServerResponseParser {
 public:
  enum State { NeedMore, Complete, ServerError, Invalid };

  static constexpr int kMaxLineLength = 1024;
  static constexpr int kMaxPayload = 1024 * 1024;

  explicit ServerResponseParser(int maxPayload = kMaxPayload);

  // Adds received bytes and returns the new state. Once the state is no longer
  // NeedMore, further bytes change nothing.
  State feed(const QByteArray& bytes);
  // Ends the input: a reply still incomplete becomes Invalid.
  State finish();

  State state() const { return m_state; }
  const QByteArray& payload() const { return m_payload; }
  int errorCode() const { return m_errorCode; }
  // The server's text of an ERR reply, or what was wrong with an invalid reply.
  const QString& errorText() const { return m_errorText; }

 private:
  State fail(const QString& why);
  State parseLine(const QByteArray& line);

  int m_maxPayload;
  State m_state = NeedMore;
  bool m_haveLine = false;
  QByteArray m_buffer;
  QByteArray m_payload;
  int m_expected = 0;
  int m_errorCode = 0;
  QString m_errorText;
};
