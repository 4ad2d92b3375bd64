// The connection to the update server: one thread per request, TLS with the server
// certificate verified, replies bounded in size and time.
#pragma once

#include <QList>
#include <QObject>

#include "autoupdatable.h"
#include "uiaids_global.h"
#include "updateversion.h"

class QThread;

class UIAIDS_EXPORT UpdateServerComm : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultTimeoutMs = 15000;

  UpdateServerComm(const UpdateServerOptions& options, Journaller* journaller,
                   QObject* parent = nullptr);
  // Stops the running requests and waits for their threads.
  ~UpdateServerComm() override;

  // Sends "VERSIONS <updateName>" on a new request thread and returns at once;
  // versionsReceived or requestFailed follows on this object's thread.
  void requestVersions(const QString& updateName);

  // Time allowed for one whole request, connection to last byte.
  void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
  int timeout() const { return m_timeoutMs; }
  int pendingRequests() const { return m_threads.size(); }

 signals:
  void versionsReceived(const QList<UpdateVersionInfo>& versions);
  void requestFailed(const QString& reason);

 protected:
  void customEvent(QEvent* event) override;

 private:
  void fail(const QString& reason);

  UpdateServerOptions m_options;
  Journaller* m_journaller;
  int m_timeoutMs = kDefaultTimeoutMs;
  QList<QThread*> m_threads;
};
