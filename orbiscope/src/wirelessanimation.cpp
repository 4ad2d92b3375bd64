/*
 * Paints one of eight radio pictures, chosen afresh at each paint from the animation flag, the
 * frame number and two state flags. While animating, a single-shot timer calls updatePicture,
 * which steps the frame and starts the timer again. The still states stop the timer, and every
 * state change asks for a repaint.
 */
#include "wirelessanimation.h"

#include <QPainter>
#include <QResizeEvent>

namespace {

const char* const kPictures[] = {
    ":/orbiscope/Resources/misc/wireless-dot.png",    ":/orbiscope/Resources/misc/wireless-dot-1.png",
    ":/orbiscope/Resources/misc/wireless-dot-12.png", ":/orbiscope/Resources/misc/wireless-dot-123.png",
    ":/orbiscope/Resources/misc/wireless-dot-23.png", ":/orbiscope/Resources/misc/wireless-dot-3.png",
    ":/orbiscope/Resources/misc/wireless-trans.png",  ":/orbiscope/Resources/misc/wireless-gray.png",
};
// The values index kPictures, so both lists must keep the same order.
enum { Dot, Dot1, Dot12, Dot123, Dot23, Dot3, Trans, Gray };
// The pictures of the twelve animation frames.
const int kFrames[12] = {Dot, Dot1, Dot12, Dot123, Dot23, Dot3, Dot, Dot3, Dot23, Dot123, Dot12, Dot1};

}  // namespace

WirelessAnimation::WirelessAnimation(QWidget* parent) : QWidget(parent) {
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &WirelessAnimation::updatePicture);
  // An invalid size loads the pictures unscaled until the first resize event brings a real one.
  loadPictures(QSize());
}

// Reads the resources again for each size, so scaling starts from the originals and repeated
// resizing adds no blur.
void WirelessAnimation::loadPictures(const QSize& size) {
  m_pictures.clear();
  for (const char* name : kPictures) {
    QPixmap p(QString::fromLatin1(name));
    if (size.isValid() && !p.isNull()) p = p.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_pictures.append(p);
  }
}

int WirelessAnimation::currentPictureIndex() const {
  if (m_animating) return kFrames[m_frame];
  if (!m_devicePresent) return Gray;
  return m_disabled ? Trans : Dot123;
}

QString WirelessAnimation::currentPictureName() const { return QString::fromLatin1(kPictures[currentPictureIndex()]); }

QPixmap WirelessAnimation::currentPicture() const { return m_pictures.value(currentPictureIndex()); }

void WirelessAnimation::setIconEnabled() {
  m_animating = true;
  // Calling this while the waves already run starts them over from frame 0.
  m_frame = 0;
  m_timer.start(500);
  setToolTip(QStringLiteral("Enabled (Searching for KTc's)"));
  update();
}

void WirelessAnimation::updatePicture() {
  // Reached when this public slot is called while a still picture is shown.
  if (!m_animating) return;
  m_frame = (m_frame + 1) % 12;
  // Frames 0, 3, 6 and 9, the bare dot and the full waves, stay 500 ms and the other eight 80 ms,
  // so a cycle takes 4 * 500 + 8 * 80 = 2640 ms.
  m_timer.start(m_frame % 3 == 0 ? 500 : 80);
  update();
}

void WirelessAnimation::setStill(bool devicePresent, bool disabled, const char* toolTip) {
  m_animating = false;
  m_devicePresent = devicePresent;
  m_disabled = disabled;
  m_timer.stop();
  setToolTip(QLatin1String(toolTip));
  update();
}

void WirelessAnimation::setIconMeasurement() { setStill(true, false, "Measuring"); }

void WirelessAnimation::setIconDisabled() { setStill(true, true, "Disabled"); }

// The disabled flag is passed back unchanged because Gray is chosen before it is looked at.
void WirelessAnimation::setIconNoDevice() { setStill(false, m_disabled, "No device"); }

void WirelessAnimation::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, currentPicture());
}

void WirelessAnimation::resizeEvent(QResizeEvent* event) {
  loadPictures(event->size());
  QWidget::resizeEvent(event);
}
