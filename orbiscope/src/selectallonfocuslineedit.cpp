/*
 * Focus-in selects the text and sets a flag; the next mouse press selects again and clears it.
 */
#include "selectallonfocuslineedit.h"

SelectAllOnFocusLineEdit::SelectAllOnFocusLineEdit(QWidget* parent) : QLineEdit(parent), m_selectOnMousePress(false) {}

void SelectAllOnFocusLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  selectAll();
  m_selectOnMousePress = true;
}

void SelectAllOnFocusLineEdit::mousePressEvent(QMouseEvent* event) {
  // The base handler moves the cursor and drops the selection, so selectAll() must come after it.
  QLineEdit::mousePressEvent(event);
  if (m_selectOnMousePress) {
    selectAll();
    m_selectOnMousePress = false;
  }
}
