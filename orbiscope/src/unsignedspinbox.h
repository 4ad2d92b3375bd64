// A spin box over the whole unsigned 64-bit range. The value changes only through the
// setters, the steps and a finished edit (Return or loss of focus); while the user
// types, any unsigned decimal number is accepted and clamped when the edit finishes.
#pragma once

#include <QAbstractSpinBox>

#include <cstdint>

class UnsignedSpinBox : public QAbstractSpinBox {
  Q_OBJECT

public:
  explicit UnsignedSpinBox(QWidget* parent = nullptr);

  uint64_t value() const { return m_value; }
  uint64_t minimum() const { return m_minimum; }
  uint64_t maximum() const { return m_maximum; }

  void setValue(uint64_t value);
  void setMinimum(uint64_t minimum);
  void setMaximum(uint64_t maximum);
  void setRange(uint64_t low, uint64_t high);

  void stepBy(int steps) override;
  QValidator::State validate(QString& text, int& cursor) const override;

public slots:
  void handleEditingFinished();

signals:
  void valueChanged(uint64_t value);

protected:
  StepEnabled stepEnabled() const override;

private:
  void store(uint64_t value);

  uint64_t m_value;
  uint64_t m_minimum;
  uint64_t m_maximum;
};
