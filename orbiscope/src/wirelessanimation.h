// The radio picture of a wireless master: waves that grow and shrink while it searches
// for units, and still pictures while it measures, is disabled or is absent.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QVector>
#include <QWidget>

class WirelessAnimation : public QWidget {
  Q_OBJECT

 public:
  explicit WirelessAnimation(QWidget* parent = nullptr);

  // The resource name of the picture painted now.
  QString currentPictureName() const;
  QPixmap currentPicture() const;
  int frame() const { return m_frame; }
  bool isAnimating() const { return m_animating; }
  const QTimer& timer() const { return m_timer; }

 public slots:
  void updatePicture();
  void setIconMeasurement();
  void setIconDisabled();
  void setIconNoDevice();
  void setIconEnabled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int currentPictureIndex() const;
  void setStill(bool devicePresent, bool disabled, const char* toolTip);
  void loadPictures(const QSize& size);

  QVector<QPixmap> m_pictures;
  QTimer m_timer;
  int m_frame = 0;
  bool m_animating = false;
  bool m_devicePresent = false;
  bool m_disabled = false;
};
