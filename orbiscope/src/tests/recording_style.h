// A style for tests that records the options of the progress bars, combo boxes and
// push-button labels it draws, then draws them as the application style does.
#pragma once

#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionProgressBar>

#include <vector>

class RecordingStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_ProgressBar)
      if (auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) bars.push_back(*bar);
    if (element == CE_PushButtonLabel)
      if (auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) labels.push_back(*button);
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    if (control == CC_ComboBox)
      if (auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) combos.push_back(*combo);
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }
  void clear() const {
    bars.clear();
    combos.clear();
    labels.clear();
  }
  mutable std::vector<QStyleOptionProgressBar> bars;
  mutable std::vector<QStyleOptionComboBox> combos;
  mutable std::vector<QStyleOptionButton> labels;
};
