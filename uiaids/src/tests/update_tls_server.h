// A local TLS server for the update client's tests, with certificates made by the
// openssl command, and the version list it serves.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "zorvek_settings.h"

// Gives true only if openssl started, ended by itself within 20 seconds and returned 0. A missing
// program gives false as well, because waitForFinished() fails when the process never started.
inline bool runOpenssl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("openssl"), arguments);
  return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// Two self-signed pairs with the same names inside. They differ in their keys, so when the client
// refuses the second one, the unknown authority is the reason and not the host name.
struct Certificates {
  // Removes the directory with its files when the object goes, so the paths below are valid only
  // as long as this object lives.
  QTemporaryDir dir;
  QString trustedCert, trustedKey, otherCert, otherKey;
  bool ok = false;

  Certificates() {
    trustedCert = dir.filePath(QStringLiteral("trusted.pem"));
    trustedKey = dir.filePath(QStringLiteral("trusted.key"));
    otherCert = dir.filePath(QStringLiteral("other.pem"));
    otherKey = dir.filePath(QStringLiteral("other.key"));
    ok = make(trustedCert, trustedKey) && make(otherCert, otherKey);
  }
  static bool make(const QString& cert, const QString& key) {
    return runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
  }
};

// Answers each request line with what the test's handler writes.
class TlsServer : public QTcpServer {
 public:
  using Handler = std::function<void(QSslSocket*, const QByteArray& requestLine)>;

  TlsServer(const QString& certFile, const QString& keyFile, Handler handler) : m_handler(std::move(handler)) {
    QFile cert(certFile), key(keyFile);
    cert.open(QIODevice::ReadOnly);
    key.open(QIODevice::ReadOnly);
    m_cert = QSslCertificate(&cert, QSsl::Pem);
    // The key type must match the "ec" key that Certificates::make() asks for, or the key is null.
    m_key = QSslKey(&key, QSsl::Ec, QSsl::Pem);
    // Port 0 takes any free port, which the tests read with serverPort(). A constructor cannot
    // return a failure, so tests ask isListening().
    listen(QHostAddress::LocalHost, 0);
  }
  // Complete request lines with their \r\n, in order of arrival. The server runs in the test's own
  // thread, so no lock is needed.
  QList<QByteArray> requests;

 protected:
  void incomingConnection(qintptr descriptor) override {
    // The server is the parent, so connections still open are deleted together with it.
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(m_cert);
    socket->setPrivateKey(m_key);
    // The server asks the client for no certificate; only the client checks its peer.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // Each connection has its own buffer. The lambda shares its ownership, because it runs long
    // after this function has returned.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll());
      const int end = buffer->indexOf("\r\n");
      // A line can arrive in pieces; the bytes stay in the buffer until its end is there.
      if (end < 0) return;
      const QByteArray line = buffer->left(end + 2);
      buffer->clear();
      requests.append(line);
      m_handler(socket, line);
    });
    socket->startServerEncryption();
  }

 private:
  QSslCertificate m_cert;
  QSslKey m_key;
  Handler m_handler;
};

// The reply payload: a settings image of the versions, made by the settings tree.
inline QByteArray versionImage() {
  // Entry 5 has a version text that cannot be parsed, and the entries are added out of order, so a
  // reader has to skip the one and sort the others.
  zorvek::SettingsFile tree;
  auto add = [&tree](const char* index, const char* version, bool beta, const char* url, const char* notes) {
    // Builds keys such as "versions.10.version".
    const std::string prefix = std::string("versions.") + index + ".";
    tree.setSetting(prefix + "version", zorvek::Variant(version));
    tree.setSetting(prefix + "beta", zorvek::Variant(beta));
    tree.setSetting(prefix + "url", zorvek::Variant(url));
    tree.setSetting(prefix + "notes", zorvek::Variant(notes));
  };
  add("10", "2021.1.0.7", true, "https://downloads.example.org/2021.1-beta", "Preview");
  add("2", "2020.2.0.0", false, "https://downloads.example.org/2020.2", "Fixes");
  add("0", "2019.3.2.4006", false, "https://downloads.example.org/2019.3", "Current");
  add("5", "not a version", false, "https://downloads.example.org/x", "Left out");
  ZvByteArray out;
  tree.serialize(out);
  // This QByteArray constructor copies the bytes, so the result does not depend on the local
  // buffer.
  return QByteArray(reinterpret_cast<const char*>(out.data), int(out.size));
}

// Tests against the server: the certificates are made once, the test authority is
// trusted through UIAIDS_UPDATE_CA.
class TlsServerTest : public ::testing::Test {
 protected:
  // Making keys starts a process each time, so it is done once for a suite and not for each test.
  static void SetUpTestSuite() { certificates = new Certificates; }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }
  void SetUp() override {
    // A failed ASSERT in SetUp() makes gtest skip the test body, so no test runs without
    // certificates.
    ASSERT_TRUE(QSslSocket::supportsSsl());
    ASSERT_TRUE(certificates->ok) << "openssl could not make the test certificates";
    // The client reads this variable anew for each request, so setting it before the test is early
    // enough.
    qputenv("UIAIDS_UPDATE_CA", certificates->trustedCert.toLocal8Bit());
  }
  void TearDown() override { qunsetenv("UIAIDS_UPDATE_CA"); }

  // An inline variable can be defined in a header that several test files include.
  static inline Certificates* certificates = nullptr;
};
