// Hexadecimal numbers up to a maximum: an empty text is intermediate, anything that does
// not read as hexadecimal or lies above the maximum is invalid.
#pragma once

#include <QValidator>

class HexStringValidator : public QValidator {
  Q_OBJECT

 public:
  explicit HexStringValidator(uint32_t maximum, QObject* parent = nullptr);

  uint32_t maximum() const { return m_maximum; }
  void setMaximum(uint32_t maximum) { m_maximum = maximum; }

  State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 private:
  uint32_t m_maximum;
};
