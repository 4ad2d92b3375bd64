#include "fileplaybackmanager.h"

FilePlaybackManager::FilePlaybackManager(QObject* parent) : QObject(parent) {}
