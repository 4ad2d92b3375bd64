// One version offered by the update server.
#pragma once

#include <QList>
#include <QString>

#include "uiaids_global.h"
#include "zvtypes/zvversion.h"

struct UpdateVersionInfo {
  ZvVersion version;
  QString versionText;  // as the server wrote it, "a.b.c.d"
  bool beta = false;
  QString url;
  QString notes;
};

// Reads "a.b.c.d" (major, minor, revision, build; missing trailing parts are 0, so
// "a.b" and "a.b.c" are accepted). False for anything else.
UIAIDS_EXPORT bool parseVersionText(const QString& text, ZvVersion* version);

// < 0, 0, > 0 over major, minor, revision and build.
UIAIDS_EXPORT int compareVersions(const ZvVersion& a, const ZvVersion& b);

// The versions of a reply payload: a binary settings image holding
// "versions.<i>.version", ".beta", ".url" and ".notes", in ascending order of i.
// Entries without a readable version are left out. False with a reason when the
// payload is not a settings image.
UIAIDS_EXPORT bool decodeVersionList(const QByteArray& payload, QList<UpdateVersionInfo>* versions,
                                     QString* error);
