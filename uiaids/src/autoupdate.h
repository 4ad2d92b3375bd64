// The update client: fetches the list of versions from the update server and tells
// whether one is newer than the application.
#pragma once

#include <QList>
#include <QObject>

#include "autoupdatable.h"
#include "uiaids_global.h"
#include "updateversion.h"

class UpdateServerComm;

class UIAIDS_EXPORT AutoUpdate : public QObject {
  Q_OBJECT

 public:
  AutoUpdate(AutoUpdatable* application, QObject* parent = nullptr);
  ~AutoUpdate() override;

  // True when the last received list holds a release newer than the application's
  // version, or a newer beta while "UpdateCheck/AcceptBeta" (default false) is true.
  // Writes that setting back.
  bool isNewVersionAvailable();

  bool hasVersions() const { return m_haveVersions; }
  // The versions of the last received list, in the server's order.
  QList<UpdateVersionInfo> versions() const { return m_versions; }
  AutoUpdatable* application() const { return m_application; }
  UpdateServerComm* serverComm() const { return m_comm; }

 public slots:
  // Asks the server for the list of versions and returns at once; versionsUpdated or
  // failedToGetVersions follows on the main thread.
  void refresh();

 signals:
  void versionsUpdated();
  void failedToGetVersions();

 private:
  void handleVersions(const QList<UpdateVersionInfo>& versions);
  void handleFailure(const QString& reason);

  AutoUpdatable* m_application;
  UpdateServerComm* m_comm;
  QList<UpdateVersionInfo> m_versions;
  bool m_haveVersions = false;
};
