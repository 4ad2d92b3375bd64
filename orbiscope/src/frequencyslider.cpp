/*
 * Maps slider positions to entries of a sorted frequency list, so the slider holds an index and
 * not a frequency. Moves by the user and changes made by code pass through the same slider
 * signals, which refresh the label and emit frequencyChanged. The list has to be set before a
 * frequency can be chosen; until then the slider is disabled and the label shows 0 Hz.
 */
#include "frequencyslider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

#include <algorithm>

FrequencySlider::FrequencySlider(QWidget* parent)
    : QWidget(parent), m_slider(new QSlider(this)), m_label(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_slider->setPageStep(1);
  m_slider->setSingleStep(1);
  m_slider->setTracking(true);
  m_slider->setOrientation(Qt::Horizontal);
  m_slider->setRange(0, 0);
  m_slider->setEnabled(false);
  m_label->setEnabled(false);
  m_label->setBuddy(m_slider);
  layout->addWidget(m_slider, 8);
  layout->addWidget(m_label, 1);
  // With tracking on, one drag step can raise both signals, so listeners may get the same
  // frequency twice.
  for (void (QSlider::*signal)(int) : {&QSlider::sliderMoved, &QSlider::valueChanged}) {
    connect(m_slider, signal, this, &FrequencySlider::updateTextFromIndex);
    connect(m_slider, signal, this, &FrequencySlider::emitFrequencyChanged);
  }
  updateText();
}

int FrequencySlider::frequencyAtIndex(int index) const {
  return index >= 0 && index < m_frequencies.size() ? m_frequencies.at(index) : 0;
}

int FrequencySlider::currentFrequency() const { return frequencyAtIndex(m_slider->value()); }

void FrequencySlider::updateText() { updateTextFromIndex(m_slider->value()); }

void FrequencySlider::updateTextFromIndex(int index) { m_label->setText(tr("%1 Hz").arg(frequencyAtIndex(index))); }

void FrequencySlider::emitFrequencyChanged(int index) { emit frequencyChanged(frequencyAtIndex(index)); }

void FrequencySlider::setFrequencies(QList<int> frequencies) {
  m_frequencies = frequencies;
  // Ascending order is what lets last() give the highest entry and lower_bound search the list.
  std::sort(m_frequencies.begin(), m_frequencies.end());
  const bool any = !m_frequencies.isEmpty();
  m_slider->setEnabled(any);
  m_label->setEnabled(any);
  if (any) m_slider->setRange(0, m_frequencies.size() - 1);
  // Needed because the same index may now stand for another frequency without the slider sending a
  // signal.
  updateText();
}

void FrequencySlider::setFrequency(int frequency) {
  if (m_frequencies.isEmpty()) {
    if (frequency == 0) return;
    m_slider->setValue(m_slider->maximum());
    updateText();
    return;
  }
  if (frequency == currentFrequency()) return;
  const int index = m_frequencies.indexOf(frequency);
  // An unlisted frequency selects the last position: with 100, 200 and 500, a request for 300
  // gives 500.
  m_slider->setValue(index >= 0 ? index : m_slider->maximum());
  updateText();
}

void FrequencySlider::setFrequencyUpperBound(int bound) {
  if (m_frequencies.isEmpty() || bound == currentFrequency()) return;
  // Bounds above the last entry leave here, so the lower_bound below finds an element and its
  // result can be dereferenced.
  if (bound <= 0 || bound > m_frequencies.last()) {
    setFrequency(m_frequencies.last());
    return;
  }
  const auto it = std::lower_bound(m_frequencies.begin(), m_frequencies.end(), bound);
  setFrequency(*it == bound ? bound : 0);
}
