// The update client against a local TLS server whose certificates are made with the
// openssl command when the tests start.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QSslSocket>

#include "autoupdatable.h"
#include "autoupdate.h"
#include "qtapp_environment.h"
#include "serverresponseparser.h"
#include "updateservercomm.h"
#include "update_test_support.h"
#include "update_tls_server.h"
#include "updateversion.h"

namespace {

// Time-out the tests give a request. It is short because the case with a silent server has to sit
// it out in full.
constexpr int kTestTimeoutMs = 1000;
// Bound on the time a failure takes to arrive: the request's time-out, with room for a
// loaded machine, and well below the default time-out it must not fall back to.
constexpr int kFailureArrivesMs = 5 * kTestTimeoutMs;
// Keeps the bound meaningful: a request that ignored setTimeout() and ran into the default would
// need more than twice the 5000 ms allowed, so the elapsed checks would notice it.
static_assert(kFailureArrivesMs < UpdateServerComm::kDefaultTimeoutMs / 2);

// ---------------------------------------------------------------- reply grammar

TEST(ServerResponseParser, GrammarTable) {
  struct Case {
    QByteArray input;
    ServerResponseParser::State state;
    // Expected to be empty in every state but Complete, even when part of the payload has already
    // arrived, as with "OK 3\r\nab".
    QByteArray payload;
  };
  // A bad length is refused from the header alone, before any payload byte: 1048577 is Invalid at
  // once, while 1048576 still waits for its bytes. 99999999999 does not fit into 32 bits and must
  // not wrap round to a small length.
  const Case cases[] = {
      {"OK 3\r\nabc", ServerResponseParser::Complete, "abc"},
      {"OK 0\r\n", ServerResponseParser::Complete, ""},
      {"OK 5\r\nab\r\nc", ServerResponseParser::Complete, "ab\r\nc"},  // payload is binary
      {"OK 3\r\nab", ServerResponseParser::NeedMore, ""},
      {"OK 3", ServerResponseParser::NeedMore, ""},
      {"OK 3\r\nabcd", ServerResponseParser::Invalid, ""},
      {"OK -3\r\n", ServerResponseParser::Invalid, ""},
      {"OK +3\r\n", ServerResponseParser::Invalid, ""},
      {"OK 3x\r\n", ServerResponseParser::Invalid, ""},
      {"OK \r\n", ServerResponseParser::Invalid, ""},
      {"OK 1048576\r\n", ServerResponseParser::NeedMore, ""},  // exactly 1 MiB is allowed
      {"OK 1048577\r\n", ServerResponseParser::Invalid, ""},
      {"OK 99999999999\r\n", ServerResponseParser::Invalid, ""},
      {"ok 3\r\nabc", ServerResponseParser::Invalid, ""},
      {"HELLO\r\n", ServerResponseParser::Invalid, ""},
      {"ERR 404 no such product\r\n", ServerResponseParser::ServerError, ""},
      {"ERR 500\r\n", ServerResponseParser::ServerError, ""},
      {"ERR x bad\r\n", ServerResponseParser::Invalid, ""},
      {QByteArray(2000, 'O'), ServerResponseParser::Invalid, ""},  // line without end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.left(40).toStdString());
    // Each row needs a fresh parser, because a parser keeps its bytes and its state from one
    // feed() to the next.
    ServerResponseParser parser;
    EXPECT_EQ(parser.feed(c.input), c.state);
    EXPECT_EQ(parser.payload(), c.payload);
  }
  // The table compares only state and payload, so the parts of an error line are checked here: the
  // code is the number, the text is the rest without the line end.
  ServerResponseParser error;
  error.feed("ERR 404 no such product\r\n");
  EXPECT_EQ(error.errorCode(), 404);
  EXPECT_EQ(error.errorText(), QStringLiteral("no such product"));
}

TEST(ServerResponseParser, BytesArriveInPiecesAndEndOfInputIsChecked) {
  const QByteArray reply = "OK 4\r\nwxyz";
  ServerResponseParser parser;
  // The reply is 10 bytes long. The first nine, fed one at a time, must all give NeedMore, also
  // where the cut falls between \r and \n; the tenth completes the reply.
  for (int i = 0; i < reply.size() - 1; ++i) EXPECT_EQ(parser.feed(reply.mid(i, 1)), ServerResponseParser::NeedMore);
  EXPECT_EQ(parser.feed(reply.right(1)), ServerResponseParser::Complete);
  EXPECT_EQ(parser.payload(), QByteArray("wxyz"));

  // Two of four announced bytes are no error for feed(), since more could follow. Only finish(),
  // which says that the input has ended, turns this into Invalid.
  ServerResponseParser cut;
  cut.feed("OK 4\r\nwx");
  EXPECT_EQ(cut.finish(), ServerResponseParser::Invalid);

  ServerResponseParser small(8);  // the bound is the constructor's
  EXPECT_EQ(small.feed("OK 9\r\n"), ServerResponseParser::Invalid);
}

TEST(UpdateVersion, TextAndComparison) {
  ZvVersion v;
  ASSERT_TRUE(parseVersionText(QStringLiteral("2019.3.2.4006"), &v));
  EXPECT_EQ(compareVersions(v, version(2019, 3, 2, 4006)), 0);
  // The same variable still holds 2019.3.2.4006 here, so the zeros expected next also show that
  // the parser overwrites the parts the text leaves out.
  ASSERT_TRUE(parseVersionText(QStringLiteral("1.2"), &v));
  EXPECT_EQ(compareVersions(v, version(1, 2, 0, 0)), 0);
  // Two to four parts made of digits are required. The signed texts are here because Qt's number
  // conversions accept a sign, so toInt() alone would let "1.+2" through.
  for (const char* bad : {"", "1", "1.2.3.4.5", "1.x", "1..2", "-1.2", "1.2.", "a.b.c.d", "1.+2"}) {
    EXPECT_FALSE(parseVersionText(QString::fromLatin1(bad), &v)) << bad;
  }
  EXPECT_LT(compareVersions(version(1, 9, 9, 9), version(2, 0, 0, 0)), 0);
  EXPECT_GT(compareVersions(version(1, 2, 3, 5), version(1, 2, 3, 4)), 0);
  EXPECT_LT(compareVersions(version(1, 2, 3, 4), version(1, 2, 10, 0)), 0);  // numeric, not text
}

// ------------------------------------------------------------- new version table

UpdateVersionInfo info(const char* text, bool beta) {
  UpdateVersionInfo i;
  i.versionText = QString::fromLatin1(text);
  // EXPECT_TRUE is needed because this function returns a value; the ASSERT macros of gtest return
  // without one and compile only in void functions.
  EXPECT_TRUE(parseVersionText(i.versionText, &i.version));
  i.beta = beta;
  return i;
}

TEST(AutoUpdate, IsNewVersionAvailableTable) {
  struct Case {
    QList<UpdateVersionInfo> versions;
    QVariant acceptBeta;  // stored setting, invalid: absent
    bool expected;
  };
  // All rows are measured against 2019.3.2.4006, the version of TestApplication. In the row with
  // three entries, 2018.1 is older and the beta 2020.1 is not accepted, so 2019.4 alone gives
  // true. In the last row the beta is accepted but older, so accepting betas is not enough by
  // itself.
  const Case cases[] = {
      {{}, QVariant(), false},
      {{info("2019.3.2.4006", false)}, QVariant(), false},  // the same version
      {{info("2019.3.2.4005", false)}, QVariant(), false},  // older
      {{info("2019.3.2.4007", false)}, QVariant(), true},
      {{info("2020.0.0.1", true)}, QVariant(), false},  // beta, not accepted by default
      {{info("2020.0.0.1", true)}, QVariant(false), false},
      {{info("2020.0.0.1", true)}, QVariant(true), true},
      {{info("2018.1.0.0", false), info("2020.1.0.0", true), info("2019.4.0.0", false)}, QVariant(), true},
      {{info("2018.1.0.0", false), info("2019.1.0.0", true)}, QVariant(true), false},
  };
  TestApplication app;
  for (const Case& c : cases) {
    QSettings settings;
    // Settings outlast a row, and AutoUpdate writes this one back. Without the removal, a row that
    // wants it absent would find the value of the row before.
    settings.remove(QStringLiteral("UpdateCheck/AcceptBeta"));
    if (c.acceptBeta.isValid()) settings.setValue(QStringLiteral("UpdateCheck/AcceptBeta"), c.acceptBeta);
    settings.sync();
    AutoUpdate update(&app);
    EXPECT_FALSE(update.hasVersions());
    // Emitting the signal by hand takes the place of a server reply. The effect is expected on the
    // very next line, so no event loop has to run.
    emit update.serverComm()->versionsReceived(c.versions);
    // This tells that a list has arrived, not that it has entries: the first row sends an empty
    // one.
    EXPECT_TRUE(update.hasVersions());
    EXPECT_EQ(update.isNewVersionAvailable(), c.expected);
    // The setting is written back, with its default when it was absent.
    QSettings after;
    EXPECT_TRUE(after.contains(QStringLiteral("UpdateCheck/AcceptBeta")));
    // An invalid QVariant converts to false, so the same comparison covers the default for the
    // rows without a stored value.
    EXPECT_EQ(after.value(QStringLiteral("UpdateCheck/AcceptBeta")).toBool(), c.acceptBeta.toBool());
  }
}

// ----------------------------------------------------------- against the server

class UpdateClientTls : public TlsServerTest {
 protected:
  // Runs one refresh against the server and waits for its outcome.
  void refreshAgainst(quint16 port, bool* updated, qint64* elapsedMs, int timeoutMs = kTestTimeoutMs) {
    app.options.port = port;
    AutoUpdate update(&app);
    update.serverComm()->setTimeout(timeoutMs);
    // Both spies must exist before refresh(), or an outcome could be missed.
    QSignalSpy ok(&update, &AutoUpdate::versionsUpdated);
    QSignalSpy failed(&update, &AutoUpdate::failedToGetVersions);
    QElapsedTimer timer;
    timer.start();
    update.refresh();
    // The outcome comes through the event loop, which runs only in the wait below. That wait goes
    // in steps of 20 ms, so a failure, which does not wake the spy for success, is still noticed
    // soon. The server lives in this thread too and answers during the same steps.
    EXPECT_EQ(ok.count() + failed.count(), 0);  // refresh returns at once
    while (ok.count() + failed.count() == 0 && timer.elapsed() < 10 * timeoutMs) ok.wait(20);
    *elapsedMs = timer.elapsed();
    // Exactly one of the two signals must have come, once. If the loop gave up after ten
    // time-outs, the sum is 0 and this fails.
    EXPECT_EQ(ok.count() + failed.count(), 1);
    *updated = ok.count() == 1;
    // Copied into the fixture because the AutoUpdate is destroyed on return.
    versions = update.versions();
  }

  // gtest builds a new fixture for each test, so a port or name changed in one test does not reach
  // the next.
  TestApplication app;
  QList<UpdateVersionInfo> versions;
};

TEST_F(UpdateClientTls, RefreshGivesTheVersionList) {
  const QByteArray image = versionImage();
  TlsServer server(certificates->trustedCert, certificates->trustedKey, [image](QSslSocket* s, const QByteArray&) {
    // Header and payload in separate writes, as a server may send them.
    s->write("OK " + QByteArray::number(image.size()) + "\r\n");
    // Pushes the header out before the payload is queued, so that the client may get the reply in
    // two pieces.
    s->flush();
    s->write(image);
  });
  bool updated = false;
  qint64 elapsed = 0;
  // A time-out well beyond a handshake on a loaded machine: only the outcome counts here.
  refreshAgainst(server.serverPort(), &updated, &elapsed, 10 * kTestTimeoutMs);
  ASSERT_TRUE(updated);
  ASSERT_EQ(server.requests.size(), 1);
  EXPECT_EQ(server.requests[0], QByteArray("VERSIONS ktss_linux\r\n"));
  // versionImage() adds the entries as 10, 2, 0, 5. The order expected here is 0, 2, 10, by
  // number; sorted as text, "10" would come before "2".
  ASSERT_EQ(versions.size(), 3);  // in entry order; the unreadable version is left out
  EXPECT_EQ(versions[0].versionText, QStringLiteral("2019.3.2.4006"));
  EXPECT_EQ(versions[1].versionText, QStringLiteral("2020.2.0.0"));
  EXPECT_FALSE(versions[1].beta);
  EXPECT_EQ(versions[1].url, QStringLiteral("https://downloads.example.org/2020.2"));
  EXPECT_EQ(versions[1].notes, QStringLiteral("Fixes"));
  EXPECT_EQ(versions[2].versionText, QStringLiteral("2021.1.0.7"));
  EXPECT_TRUE(versions[2].beta);
  EXPECT_EQ(compareVersions(versions[2].version, version(2021, 1, 0, 7)), 0);
}

TEST_F(UpdateClientTls, FailuresArriveWithinTheTimeOut) {
  struct Case {
    const char* what;
    // Picks the certificate that UIAIDS_UPDATE_CA does not name.
    bool otherCertificate;
    TlsServer::Handler handler;
  };
  // Only the server without an answer uses up the time-out; the other cases end by what the server
  // sends, by its closing or by its certificate. A length of 2000000 is over the limit of 1048576
  // and fails on the header.
  const Case cases[] = {
      {"server error", false, [](QSslSocket* s, const QByteArray&) { s->write("ERR 404 unknown product\r\n"); }},
      {"announced payload too large", false,
       [](QSslSocket* s, const QByteArray&) { s->write("OK 2000000\r\n"); }},
      {"over-long reply line", false,
       [](QSslSocket* s, const QByteArray&) { s->write(QByteArray(64 * 1024, 'A')); }},
      {"more bytes than announced", false,
       [](QSslSocket* s, const QByteArray&) { s->write("OK 2\r\nabcdef"); }},
      {"connection closed early", false,
       [](QSslSocket* s, const QByteArray&) {
         s->write("OK 100\r\nab");
         // disconnectFromHost() first sends what is still queued, so the client sees 2 of the 100
         // announced bytes and then the end.
         s->disconnectFromHost();
       }},
      {"no answer", false, [](QSslSocket*, const QByteArray&) {}},
      {"payload that is no settings image", false,
       [](QSslSocket* s, const QByteArray&) { s->write("OK 4\r\nabcd"); }},
      {"certificate from an unknown authority", true,
       [](QSslSocket* s, const QByteArray&) { s->write("OK 0\r\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsServer server(c.otherCertificate ? certificates->otherCert : certificates->trustedCert,
                     c.otherCertificate ? certificates->otherKey : certificates->trustedKey, c.handler);
    ASSERT_TRUE(server.isListening());
    // Starts as true, so the check below passes only if refreshAgainst() has really stored a
    // failure.
    bool updated = true;
    qint64 elapsed = 0;
    refreshAgainst(server.serverPort(), &updated, &elapsed);
    EXPECT_FALSE(updated);
    EXPECT_LT(elapsed, kFailureArrivesMs);
    if (!c.otherCertificate) {
      ASSERT_EQ(server.requests.size(), 1);
      EXPECT_EQ(server.requests[0], QByteArray("VERSIONS ktss_linux\r\n"));
    } else {
      EXPECT_TRUE(server.requests.isEmpty());  // nothing is sent to an unverified server
    }
  }
}

TEST_F(UpdateClientTls, RefusedConnectionAndUnsafeNameFail) {
  quint16 port;
  {
    // Port 0 lets the system choose a free port. Closing the probe leaves a number on which a
    // connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }  // closed again: nobody listens there now
  bool updated = true;
  qint64 elapsed = 0;
  refreshAgainst(port, &updated, &elapsed);
  EXPECT_FALSE(updated);
  EXPECT_LT(elapsed, kFailureArrivesMs);

  // A name that would end the request line early is never sent.
  TlsServer server(certificates->trustedCert, certificates->trustedKey,
                   [](QSslSocket* s, const QByteArray&) { s->write("OK 0\r\n"); });
  // Sent as it stands, this name would make two lines out of one request: "VERSIONS ktss" and
  // "VERSIONS other".
  app.name = QStringLiteral("ktss\r\nVERSIONS other");
  refreshAgainst(server.serverPort(), &updated, &elapsed);
  EXPECT_FALSE(updated);
  EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(UpdateClientTls, WithoutTheTestAuthorityTheServerIsNotTrusted) {
  // SetUp() has named the test certificate in this variable. Without it the client has only the
  // system's roots, and the self-signed test certificate is not among them.
  qunsetenv("UIAIDS_UPDATE_CA");
  TlsServer server(certificates->trustedCert, certificates->trustedKey,
                   [](QSslSocket* s, const QByteArray&) { s->write("OK 0\r\n"); });
  bool updated = true;
  qint64 elapsed = 0;
  refreshAgainst(server.serverPort(), &updated, &elapsed);
  EXPECT_FALSE(updated);
  EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(UpdateClientTls, DestroyingTheClientStopsARunningRequest) {
  TlsServer server(certificates->trustedCert, certificates->trustedKey, [](QSslSocket*, const QByteArray&) {});
  app.options.port = server.serverPort();
  QElapsedTimer timer;
  timer.start();
  {
    AutoUpdate update(&app);
    // Twice the bound checked at the end, so a destructor that sat out the time-out instead of
    // stopping the request would fail the test.
    update.serverComm()->setTimeout(10000);
    update.refresh();
    EXPECT_EQ(update.serverComm()->pendingRequests(), 1);
    QSignalSpy spy(&update, &AutoUpdate::failedToGetVersions);
    // No signal is expected here; the wait only runs the event loop for 100 ms, so that the
    // request can get under way before the client is destroyed.
    spy.wait(100);
  }
  EXPECT_LT(timer.elapsed(), kFailureArrivesMs);  // not the request's 10 s
}

}  // namespace
