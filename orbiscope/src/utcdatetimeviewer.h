// The UTC clock view: a device's UTC date and time as two seven-segment numbers,
// refreshed every 500 ms from the last accepted time.
#pragma once

#include <QDate>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include "packetviewer.h"
#include "zvtypes/zvtime.h"

class QLCDNumber;

class UtcDateTimeWidget : public QWidget {
  Q_OBJECT

 public:
  UtcDateTimeWidget();

  // Offers a date and time: the time is taken when it is later than the cached one (or
  // after 50 refusals in a row); with both dates valid, date and time are compared
  // together and the date is taken only with its time.
  void updateCachedTime(const ZvTimeInfo& t);
  void setShowTime(bool show);
  void setShowDate(bool show);

  const QTime& cachedTime() const { return m_cachedTime; }
  const QDate& cachedDate() const { return m_cachedDate; }
  quint64 olderTimeCounter() const { return m_olderTimeCounter; }
  QLCDNumber* timeDisplay() const { return m_time; }
  QLCDNumber* dateDisplay() const { return m_date; }
  // The texts the two displays show.
  QString timeText() const;
  QString dateText() const;

  static const quint64 m_olderTimeCounterThreshold;

 public slots:
  void update();

 private:
  bool m_showTime = true;
  bool m_showDate = true;
  QLCDNumber* m_time = nullptr;
  QLCDNumber* m_date = nullptr;
  QTime m_cachedTime;
  QDate m_cachedDate;
  QTimer* m_timer = nullptr;
  quint64 m_olderTimeCounter = 0;
};

class UtcDateTimeViewer : public PacketViewer {
  Q_OBJECT

 public:
  UtcDateTimeViewer(ViewManager& manager, const ZvDeviceId& deviceId, ViewType viewType);

  // The clock keeps its last value.
  void clear() override {}
  UtcDateTimeWidget* widget() const { return m_widget; }
  // The time of a packet: its UTC time, else the date and time of its raw PVT record.
  static bool timeOf(const ZvDataPacket& packet, ZvTimeInfo& out);

 protected:
  void initializeWindow(QMdiSubWindow& window) override;
  QWidget* createWidget() override;
  void processPacket(const ZvDataPacket& packet) override;
  void onWidgetDestroyed(QObject*) override { m_widget = nullptr; }

 private:
  UtcDateTimeWidget* m_widget = nullptr;
};
