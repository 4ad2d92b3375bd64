// A labelled spin box that sits inside a menu.
#pragma once

#include <QWidgetAction>

class QSpinBox;

class SpinBoxAction : public QWidgetAction {
  Q_OBJECT

public:
  SpinBoxAction(QString const& label, QWidget* parent = nullptr);

  QSpinBox* spinBox() { return m_spinBox; }
  QSpinBox const* spinBox() const { return m_spinBox; }

private:
  QSpinBox* m_spinBox;
};
