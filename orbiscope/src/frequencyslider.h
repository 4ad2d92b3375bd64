// A frequency chosen from a list: a slider over the ascending entries beside a label
// showing the chosen one.
#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QSlider;

class FrequencySlider : public QWidget {
  Q_OBJECT

 public:
  explicit FrequencySlider(QWidget* parent = nullptr);

  int currentFrequency() const;
  // 0 for an empty list and for a position outside it.
  int frequencyAtIndex(int index) const;
  QSlider* slider() const { return m_slider; }
  QLabel* label() const { return m_label; }

 signals:
  void frequencyChanged(int frequency);

 public slots:
  void setFrequencies(QList<int> frequencies);
  void setFrequencyUpperBound(int bound);
  void setFrequency(int frequency);
  void updateText();
  void updateTextFromIndex(int index);
  void emitFrequencyChanged(int index);

 private:
  QList<int> m_frequencies;
  QSlider* m_slider;
  QLabel* m_label;
};
