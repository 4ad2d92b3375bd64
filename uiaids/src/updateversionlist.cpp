#include "updateversion.h"

// The payload is a binary settings image; until the settings tree can read one, every
// payload is refused and the request reports a failure.
bool decodeVersionList(const QByteArray&, QList<UpdateVersionInfo>* versions, QString* error) {
  versions->clear();
  *error = QStringLiteral("version lists cannot be read yet");
  return false;
}
