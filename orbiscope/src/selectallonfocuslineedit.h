// A line edit that selects its whole text when it gets the focus, also when the focus
// comes with a mouse click, so that typing replaces the text.
#pragma once

#include <QLineEdit>

class SelectAllOnFocusLineEdit : public QLineEdit {
  Q_OBJECT

public:
  explicit SelectAllOnFocusLineEdit(QWidget* parent = nullptr);

protected:
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  bool m_selectOnMousePress;
};
