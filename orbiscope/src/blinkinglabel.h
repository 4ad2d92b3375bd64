// A label that blinks once a second while started; the status bar's indicators.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

class BlinkingLabel : public QWidget {
  Q_OBJECT

 public:
  explicit BlinkingLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  explicit BlinkingLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  void setText(const QString& text);
  // Sets the text and a minimum width that holds it.
  void setBlinkingText(const QString& text);
  void setAlignment(Qt::Alignment alignment);
  bool visibleOnStop() const { return m_visibleOnStop; }
  QLabel* label() const { return m_label; }
  QTimer* timer() const { return m_timer; }

 public slots:
  void setVisibleOnStop(bool visible);
  void start();
  void stop();

 protected slots:
  void toggleVisibility();

 private:
  bool isBlinking() const;

  QLabel* m_label = nullptr;
  QTimer* m_timer = nullptr;
  bool m_visibleOnStop = true;
};
