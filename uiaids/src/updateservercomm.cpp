/*
 * Fetches the version list from the update server over TLS, with one thread for each request, so
 * that the caller is not held up. requestVersions() starts a RequestThread, which sends the line,
 * feeds the reply to a ServerResponseParser and keeps the result in its own fields. It then posts
 * a ReplyEvent to the UpdateServerComm, where customEvent() joins the thread, copies the result,
 * deletes the thread and emits the outcome. m_threads owns the requests not yet delivered and is
 * used only in the receiver's thread; the destructor stops and joins those left.
 */
#include "updateservercomm.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

#include "journaller.h"
#include "serverresponseparser.h"

namespace {

const QEvent::Type kReplyEventType = QEvent::Type(QEvent::registerEventType());

// Qt's event queue orders a reply event's construction before its delivery, through a
// futex ThreadSanitizer cannot see; this mutex states that order where it can.
std::mutex replyHandOver;

class RequestThread;

// Carries only a pointer and does not own the thread. Qt deletes the event after delivery, or
// drops it when the receiver is destroyed first.
class ReplyEvent : public QEvent {
 public:
  explicit ReplyEvent(RequestThread* thread) : QEvent(kReplyEventType), thread(thread) {}
  RequestThread* thread;
};

// A request line carries one word: no blanks or control characters that could end
// the line early or add a second request.
bool isSafeWord(const QString& text) {
  if (text.isEmpty() || text.size() > 256) return false;
  for (QChar c : text) {
    // The limit 0x20 takes in the blank as well as tab, \r and \n. Characters above 0x7F pass and
    // go out as UTF-8.
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F) return false;
  }
  return true;
}

class RequestThread : public QThread {
 public:
  RequestThread(UpdateServerOptions options, QByteArray request, int timeoutMs, QObject* receiver)
      : m_options(std::move(options)),
        m_request(std::move(request)),
        m_timeoutMs(timeoutMs),
        m_receiver(receiver) {}

  // The result, written by the request thread without a lock; other threads may read it only after
  // join().
  bool ok = false;
  QString failure;
  QList<UpdateVersionInfo> versions;

  // Waits for the end of run(). QThread::wait() orders it already, through Qt's own
  // mutex; the flag states that order in this code, where ThreadSanitizer sees it.
  void join() {
    wait();
    (void)m_finished.load(std::memory_order_acquire);
  }

 protected:
  void run() override {
    exchange();
    ReplyEvent* reply;
    {
      std::lock_guard<std::mutex> published(replyHandOver);
      reply = new ReplyEvent(this);
    }
    // Posted while run() is still going, so the receiver can get the event before the thread has
    // ended. That is why customEvent() joins before it reads or deletes anything.
    QCoreApplication::postEvent(m_receiver, reply);
    m_finished.store(true, std::memory_order_release);
  }

 private:
  void exchange() {
    // The socket and the timers are created here and not in the constructor, so that they belong
    // to this thread and are served by the event loop below.
    QSslSocket socket;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The system's roots are read once per process.
    static const QList<QSslCertificate> systemRoots = QSslConfiguration::systemCaCertificates();
    // A copy, so that the extra certificates of one request do not stay in the list shared by the
    // process.
    QList<QSslCertificate> authorities = systemRoots;
    const QByteArray caFile = qgetenv("UIAIDS_UPDATE_CA");
    if (!caFile.isEmpty())
      authorities += QSslCertificate::fromPath(QString::fromLocal8Bit(caFile), QSsl::Pem);
    config.setCaCertificates(authorities);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    socket.setSslConfiguration(config);
    // Bounds what a server can make the client hold, with room for a header besides the largest
    // payload.
    socket.setReadBufferSize(2 * ServerResponseParser::kMaxPayload);

    ServerResponseParser parser;
    QEventLoop loop;
    QString sslFailure;
    // Stores a reason only while none is stored and the reply is still undecided, so a connection
    // that closes after a complete reply does not make it a failure.
    auto finish = [&](const QString& why) {
      if (failure.isEmpty() && parser.state() == ServerResponseParser::NeedMore) failure = why;
      loop.quit();
    };
    // encrypted() comes only after a handshake in which the certificate was accepted, so a refused
    // server never sees the request.
    QObject::connect(&socket, &QSslSocket::encrypted, [&] { socket.write(m_request); });
    QObject::connect(&socket, &QSslSocket::readyRead, [&] {
      if (parser.feed(socket.readAll()) != ServerResponseParser::NeedMore) loop.quit();
    });
    QObject::connect(&socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors),
                     [&](const QList<QSslError>& errors) {
                       // Only collects the texts. As ignoreSslErrors() is not called, QSslSocket
                       // ends the connection itself, and the error handler below uses this text.
                       QStringList texts;
                       for (const QSslError& e : errors) texts << e.errorString();
                       sslFailure = QStringLiteral("certificate not accepted: ") +
                                    texts.join(QStringLiteral("; "));
                     });
    QObject::connect(&socket, &QSslSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
      // A server may close right after its reply, so the bytes still buffered are read before
      // finish() judges the whole. "OK 100\r\nab" followed by a close becomes Invalid there.
      if (error == QAbstractSocket::RemoteHostClosedError && socket.isEncrypted()) {
        parser.feed(socket.readAll());
        parser.finish();
      }
      finish(sslFailure.isEmpty() ? socket.errorString() : sslFailure);
    });
    QObject::connect(&socket, &QSslSocket::disconnected, [&] {
      parser.feed(socket.readAll());
      parser.finish();
      finish(QStringLiteral("connection closed"));
    });
    // One limit for connecting, handshake and reply together; arriving data does not restart it.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] { finish(QStringLiteral("timed out")); });
    // requestInterruption() only sets a flag and does not wake the event loop, so the flag is
    // looked at every 50 ms.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (isInterruptionRequested()) finish(QStringLiteral("cancelled"));
    });
    deadline.start(m_timeoutMs);
    poll.start(50);
    socket.connectToHostEncrypted(m_options.host, quint16(m_options.port));
    loop.exec();
    socket.abort();

    switch (parser.state()) {
      case ServerResponseParser::Complete: {
        QString error;
        // A well-formed reply can still fail here: "OK 4\r\nabcd" is complete, but its payload is
        // no version list.
        ok = decodeVersionList(parser.payload(), &versions, &error);
        if (!ok) failure = error;
        break;
      }
      case ServerResponseParser::ServerError:
        // The server's text is put in last, so a "%1" inside it is not taken for a place to fill.
        failure = QStringLiteral("server error %1: %2").arg(parser.errorCode()).arg(parser.errorText());
        break;
      case ServerResponseParser::Invalid:
        failure = QStringLiteral("invalid reply: ") + parser.errorText();
        break;
      case ServerResponseParser::NeedMore:
        if (failure.isEmpty()) failure = QStringLiteral("no reply");
        break;
    }
  }

  UpdateServerOptions m_options;
  QByteArray m_request;
  int m_timeoutMs;
  // Not owned. It outlives the thread because the destructor of UpdateServerComm joins all threads
  // in its list.
  QObject* m_receiver;
  std::atomic<bool> m_finished{false};
};

}  // namespace

UpdateServerComm::UpdateServerComm(const UpdateServerOptions& options, Journaller* journaller,
                                   QObject* parent)
    : QObject(parent), m_options(options), m_journaller(journaller) {}

UpdateServerComm::~UpdateServerComm() {
  // All threads are asked to stop before the first join, so they wind down side by side and their
  // waits do not add up.
  for (QThread* thread : m_threads) thread->requestInterruption();
  for (QThread* thread : m_threads) {
    // The cast holds because requestVersions() puts only RequestThread objects into the list.
    static_cast<RequestThread*>(thread)->join();
    delete thread;
  }
}

void UpdateServerComm::requestVersions(const QString& updateName) {
  if (!isSafeWord(updateName)) {
    // Reported like every other failure: after the call has returned.
    QMetaObject::invokeMethod(
        this, [this] { fail(QStringLiteral("invalid update name")); }, Qt::QueuedConnection);
    return;
  }
  const QByteArray request = "VERSIONS " + updateName.toUtf8() + "\r\n";
  auto* thread = new RequestThread(m_options, request, m_timeoutMs, this);
  // The thread has no parent; from here on the list owns it, until customEvent() or the destructor
  // deletes it.
  m_threads.append(thread);
  thread->start();
}

void UpdateServerComm::customEvent(QEvent* event) {
  { std::lock_guard<std::mutex> delivered(replyHandOver); }
  if (event->type() != kReplyEventType) return;
  auto* thread = static_cast<ReplyEvent*>(event)->thread;
  // A thread that is no longer in the list is not owned any more, so its pointer must not be used.
  if (!m_threads.removeOne(thread)) return;
  thread->join();
  // Copied before the thread is deleted. The signal comes last, when the request has already left
  // the list, so a slot can start a new one.
  const bool ok = thread->ok;
  const QString failure = thread->failure;
  const QList<UpdateVersionInfo> versions = thread->versions;
  delete thread;
  if (ok)
    emit versionsReceived(versions);
  else
    fail(failure);
}

// Both kinds of failure end here, a refused name and a failed exchange, so each is logged before
// its signal goes out.
void UpdateServerComm::fail(const QString& reason) {
  JLOG_TO(m_journaller, ALERT,
          "update server " << m_options.host.toStdString() << ':' << m_options.port << ": "
                           << reason.toStdString());
  emit requestFailed(reason);
}
