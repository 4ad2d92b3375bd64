// The main window's playback commands: the play toggle, "to start" and the frame label.
#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QTime>
#include <QToolBar>

#include "briodevice.h"
#include "fileplaybackmanager.h"
#include "journaller.h"
#include "orbiscope.h"
#include "viewmanager.h"

void Orbiscope::constructPlaybackToolBar() {
  m_playbackToolBar = addToolBar(tr("Playback"));
  m_playbackToolBar->setObjectName(QStringLiteral("playbackToolBar"));
  m_toStartAction = m_playbackToolBar->addAction(style()->standardIcon(QStyle::SP_MediaSkipBackward), tr("To Start"));
  m_toStartAction->setObjectName(QStringLiteral("actionToStart"));
  m_playAction = m_playbackToolBar->addAction(style()->standardIcon(QStyle::SP_MediaPlay), tr("Play"));
  m_playAction->setObjectName(QStringLiteral("actionPlay"));
  m_playAction->setCheckable(true);
  // triggered: user actions only, so the state set from an answer does not come back here.
  connect(m_playAction, &QAction::triggered, this, &Orbiscope::togglePlayback);
  connect(m_toStartAction, &QAction::triggered, this, &Orbiscope::setPlaybackToStart);
  m_frameLabel = new QLabel(this);
  m_frameLabel->setObjectName(QStringLiteral("frameIndexLabel"));
  statusBar()->addPermanentWidget(m_frameLabel);
  connect(m_filePlaybackManager, &FilePlaybackManager::filePlaybackFrameIndexChanged, this,
          &Orbiscope::handleFilePlaybackFrameIndexChanged);
  // A completed or stopped playback leaves the play button up.
  connect(m_filePlaybackManager, &FilePlaybackManager::filePlaybackStateChanged, this, [this](bool playing) {
    if (!playing) m_playAction->setChecked(false);
  });
  connect(m_viewManager, &ViewManager::viewTypeToggled, this, [this](ViewType, bool, const ViewManager::ViewerList&) {
    if (m_filePlaybackManager && m_filePlaybackManager->isFileLoaded()) m_filePlaybackManager->loadFirstOriDataFrame();
  });
}

void Orbiscope::togglePlayback(bool on) {
  if (!m_filePlaybackManager) return;
  FilePlaybackManager& m = *m_filePlaybackManager;
  bool result;
  if (!on) result = m.pausePlayback();
  else if (m.isPaused()) result = m.resumePlayback();
  else result = m.startPlayback();
  JLOG(ALERT, (on ? "play: " : "pause: ") << result);
  // Checked only while playing: a pause unchecks it, so does a refused start.
  m_playAction->setChecked(on && result);
}

void Orbiscope::setPlaybackToStart() {
  if (!m_filePlaybackManager) return;
  m_filePlaybackManager->stopPlayback();
  m_filePlaybackManager->setPlayBackToStart();
  // Its packet is posted, so it reaches the views after they were cleared.
  m_filePlaybackManager->loadFirstOriDataFrame();
  if (m_viewManager) m_viewManager->clearViews();
  m_playAction->setChecked(false);
}

void Orbiscope::handleFilePlaybackFrameIndexChanged(BrioDevice&, int index) {
  const double interval = m_filePlaybackManager ? m_filePlaybackManager->getPlaybackFrameInterval() : 0.0;
  const QTime time = QTime(0, 0).addMSecs(static_cast<int>(index * interval + 0.5));
  m_frameLabel->setText(QStringLiteral("%1: %2").arg(time.toString(QStringLiteral("hh:mm:ss.zzz"))).arg(index));
}
