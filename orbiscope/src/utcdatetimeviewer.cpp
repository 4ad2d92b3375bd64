/*
 * Takes a UTC date and time from incoming packets and shows them on two seven-segment displays.
 * processPacket() reads the time through timeOf() and hands it to updateCachedTime(), which
 * changes only the cache; the displays follow at the next tick of the widget's timer. Times that
 * don't move forward are refused until enough of them have come in a row.
 */
#include "utcdatetimeviewer.h"

#include <QApplication>
#include <QIcon>
#include <QDateTime>
#include <QLCDNumber>
#include <QMdiSubWindow>
#include <QVBoxLayout>

#include "briodevice.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvrecords.h"

const quint64 UtcDateTimeWidget::m_olderTimeCounterThreshold = 50;

UtcDateTimeWidget::UtcDateTimeWidget() {
  auto* layout = new QVBoxLayout;
  m_time = new QLCDNumber;
  layout->addWidget(m_time);
  // Eight digits hold hh:mm:ss; the date needs ten for yyyy-MM-dd.
  m_time->setDigitCount(8);
  m_date = new QLCDNumber;
  layout->addWidget(m_date);
  m_date->setDigitCount(10);
  setLayout(layout);
  m_cachedTime = QTime(0, 0, 0, 0);
  // QDate has no year 0, so this date is invalid and shows as an empty text; the first valid date
  // is then taken without comparing dates.
  m_cachedDate = QDate(0, 1, 1);
  update();
  m_timer = new QTimer(this);
  m_timer->setInterval(500);
  connect(m_timer, &QTimer::timeout, this, &UtcDateTimeWidget::update);
  m_timer->start();
}

void UtcDateTimeWidget::updateCachedTime(const ZvTimeInfo& t) {
  // An invalid time (1000 ms or more, 24 h, ...) counts as earlier than every valid one.
  const QTime time(t.hour, t.minute, t.second, int(double(t.nanoseconds) / 1000000.0));
  const QDate date(t.year, t.month, t.day);
  const auto later = [](const QTime& a, const QTime& b) { return a.isValid() && (!b.isValid() || a > b); };
  // Read before this offer is counted: after 50 refusals the 51st offer is taken even if it is
  // earlier, so a clock that was set back is followed in the end.
  const bool refusedEnough = m_olderTimeCounter >= m_olderTimeCounterThreshold;
  if (date.isValid() && m_cachedDate.isValid()) {
    // Date and time together, so the change of day is one step forward.
    const bool newer = time.isValid() && (date > m_cachedDate || (date == m_cachedDate && later(time, m_cachedTime)));
    if (newer || refusedEnough) {
      m_cachedTime = time;
      m_cachedDate = date;
      m_olderTimeCounter = 0;
    } else {
      ++m_olderTimeCounter;
    }
    return;
  }
  // With a valid date missing on either side only the times are compared, and the date is stored
  // whatever the outcome.
  if (later(time, m_cachedTime) || refusedEnough) {
    m_cachedTime = time;
    m_olderTimeCounter = 0;
  } else {
    ++m_olderTimeCounter;
  }
  m_cachedDate = date;
}

QString UtcDateTimeWidget::timeText() const {
  return m_cachedTime.isValid() ? m_cachedTime.toString(QStringLiteral("hh:mm:ss")) : QString();
}

QString UtcDateTimeWidget::dateText() const {
  return m_cachedDate.isValid() ? m_cachedDate.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

void UtcDateTimeWidget::update() {
  m_time->display(timeText());
  m_date->display(dateText());
}

void UtcDateTimeWidget::setShowTime(bool show) {
  // The flag decides, not isVisible(), which is also false while a parent is hidden.
  if (show == m_showTime) return;
  m_showTime = show;
  m_time->setVisible(show);
}

void UtcDateTimeWidget::setShowDate(bool show) {
  if (show == m_showDate) return;
  m_showDate = show;
  m_date->setVisible(show);
}

UtcDateTimeViewer::UtcDateTimeViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType)
    : PacketViewer(manager, deviceId, viewType) {}

// The UTC record wins when a packet has both; on false, out is left as it was.
bool UtcDateTimeViewer::timeOf(const ZvDataPacket& packet, ZvTimeInfo& out) {
  if (ZvDataPacket_containsUtcTime(&packet)) {
    ZvDataPacket_utcTime(&packet, &out);
    return true;
  }
  if (!ZvDataPacket_containsRawGnssPvtData(&packet)) return false;
  ZvRawGnssPvtData pvt{};
  ZvDataPacket_rawGnssPvtData(&packet, &pvt);
  out = ZvTimeInfo{};
  // The record's nanoseconds are signed: a negative value counts as 0.
  out.nanoseconds = pvt.nano < 0 ? 0u : uint32_t(pvt.nano);
  out.year = pvt.year;
  out.month = pvt.month;
  out.day = pvt.day;
  out.hour = pvt.hour;
  out.minute = pvt.minute;
  out.second = pvt.second;
  out.valid = pvt.valid;
  out.utcOffset = 0;
  return true;
}

void UtcDateTimeViewer::initializeWindow(QMdiSubWindow& window) { window.setWindowIcon(QApplication::windowIcon()); }

QWidget* UtcDateTimeViewer::createWidget() {
  m_widget = new UtcDateTimeWidget;
  m_widget->setWindowTitle(tr("UTC Date/Time View for KT %1").arg(deviceIdText(device().deviceId())));
  return m_widget;
}

void UtcDateTimeViewer::processPacket(const ZvDataPacket& packet) {
  ZvTimeInfo t{};
  // There is no widget before createWidget() or after its destruction, so packets are dropped
  // then.
  if (m_widget && timeOf(packet, t)) m_widget->updateCachedTime(t);
}
