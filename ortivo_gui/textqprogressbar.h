// A progress bar that shows a text of its own instead of the percentage.
#pragma once

#include <QProgressBar>

class TextQProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  QString text() const override { return m_text; }
  void setText(const QString& text) {
    m_text = text;
    update();
  }

 private:
  QString m_text;
};
