/*
 * Keeps the last list of versions and compares it with the application's version. refresh sends
 * the request; the answer comes back through signals of m_comm and is stored and announced, or
 * reported as a failure. A failure leaves the earlier list in place, and before the first answer
 * the list is empty, so no new version is found.
 */
#include "autoupdate.h"

#include <QSettings>

#include "updateservercomm.h"

AutoUpdatable::~AutoUpdatable() = default;

// The application is used at once for the server options, so it must not be null.
AutoUpdate::AutoUpdate(AutoUpdatable* application, QObject* parent)
    : QObject(parent),
      m_application(application),
      m_comm(new UpdateServerComm(application->updateServerOptions(), application->journaller(), this)) {
  connect(m_comm, &UpdateServerComm::versionsReceived, this, &AutoUpdate::handleVersions);
  connect(m_comm, &UpdateServerComm::requestFailed, this, &AutoUpdate::handleFailure);
}

AutoUpdate::~AutoUpdate() = default;

void AutoUpdate::refresh() { m_comm->requestVersions(m_application->updateName()); }

void AutoUpdate::handleVersions(const QList<UpdateVersionInfo>& versions) {
  m_versions = versions;
  m_haveVersions = true;
  emit versionsUpdated();
}

void AutoUpdate::handleFailure(const QString&) { emit failedToGetVersions(); }

bool AutoUpdate::isNewVersionAvailable() {
  QSettings settings;
  const QString key = QStringLiteral("UpdateCheck/AcceptBeta");
  const bool acceptBeta = settings.value(key, false).toBool();
  settings.setValue(key, acceptBeta);
  const ZvVersion current = m_application->appVersion();
  for (const UpdateVersionInfo& info : m_versions) {
    if (info.beta && !acceptBeta) continue;
    if (compareVersions(info.version, current) > 0) return true;
  }
  return false;
}
