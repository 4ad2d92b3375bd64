// A line edit whose cursor goes to the end of its text whenever it gets the focus.
#pragma once

#include <QLineEdit>

class AppendTextOnFocusLineEdit : public QLineEdit {
  Q_OBJECT

public:
  explicit AppendTextOnFocusLineEdit(QWidget* parent = nullptr);

protected:
  void focusInEvent(QFocusEvent* event) override;
};
