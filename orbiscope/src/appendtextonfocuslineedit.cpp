/*
 * After QLineEdit's own focus handling, drops any selection and moves the cursor.
 */
#include "appendtextonfocuslineedit.h"

AppendTextOnFocusLineEdit::AppendTextOnFocusLineEdit(QWidget* parent) : QLineEdit(parent) {}

void AppendTextOnFocusLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  end(false);
}
