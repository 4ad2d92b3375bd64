// The update client's request threads: several requests in flight at once, answered by
// a local TLS server on the GUI thread, and a client destroyed while its requests run.
#include <gtest/gtest.h>

#include <QSslSocket>
#include <QStringList>
#include <QTest>

#include <vector>

#include "qtapp_environment.h"
#include "updateservercomm.h"
#include "update_tls_server.h"

namespace {

// An upper bound only: the tests wait for the outcome, never for a fixed time.
constexpr int kGenerousMs = 60000;

using UpdateClientThreads = TlsServerTest;

TEST_F(UpdateClientThreads, RequestsInFlightTogetherEachDeliverTheirList) {
  const QByteArray image = versionImage();
  TlsServer server(certificates->trustedCert, certificates->trustedKey, [image](QSslSocket* s, const QByteArray&) {
    s->write("OK " + QByteArray::number(image.size()) + "\r\n");
    s->write(image);
  });
  ASSERT_TRUE(server.isListening());
  UpdateServerComm comm(UpdateServerOptions{QStringLiteral("127.0.0.1"), server.serverPort()}, nullptr);
  comm.setTimeout(kGenerousMs);
  std::vector<QList<UpdateVersionInfo>> received;
  QStringList failures;
  QObject::connect(&comm, &UpdateServerComm::versionsReceived,
                   [&](const QList<UpdateVersionInfo>& versions) { received.push_back(versions); });
  QObject::connect(&comm, &UpdateServerComm::requestFailed, [&](const QString& why) { failures << why; });
  constexpr int kRequests = 4;
  for (int i = 0; i < kRequests; ++i) comm.requestVersions(QStringLiteral("ktss_linux"));
  EXPECT_EQ(comm.pendingRequests(), kRequests);
  ASSERT_TRUE(QTest::qWaitFor([&] { return int(received.size()) + failures.size() == kRequests; }, kGenerousMs));
  EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(comm.pendingRequests(), 0);
  EXPECT_EQ(server.requests.size(), kRequests);
  for (const QList<UpdateVersionInfo>& versions : received) {
    ASSERT_EQ(versions.size(), 3);
    EXPECT_EQ(versions[0].versionText, QStringLiteral("2019.3.2.4006"));
    EXPECT_EQ(versions[2].versionText, QStringLiteral("2021.1.0.7"));
  }
}

TEST_F(UpdateClientThreads, DestroyingTheClientStopsAndJoinsItsRequests) {
  // The server takes the requests and never answers.
  TlsServer server(certificates->trustedCert, certificates->trustedKey, [](QSslSocket*, const QByteArray&) {});
  ASSERT_TRUE(server.isListening());
  constexpr int kRequests = 3;
  {
    UpdateServerComm comm(UpdateServerOptions{QStringLiteral("127.0.0.1"), server.serverPort()}, nullptr);
    comm.setTimeout(kGenerousMs);
    for (int i = 0; i < kRequests; ++i) comm.requestVersions(QStringLiteral("ktss_linux"));
    // Destroyed once every request has reached the server, with all threads waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests.size() == kRequests; }, kGenerousMs));
    EXPECT_EQ(comm.pendingRequests(), kRequests);
  }
  // The replies of the stopped threads, posted before they ended, reach no one.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(server.requests.size(), kRequests);
}

}  // namespace
