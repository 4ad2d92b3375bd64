// Keeps a line edit's text in canonical hexadecimal byte form ("0A FF 1"), parses it
// into a bound HexByteString on every edit and cuts it to a byte limit. It never
// rejects input: what cannot be parsed is dropped.
#pragma once

#include <QValidator>

#include <cstdint>

class HexByteString;

class HexByteStringValidator : public QValidator {
  Q_OBJECT

public:
  // value must outlive the validator.
  HexByteStringValidator(HexByteString& value, uint64_t byteLimit, QObject* parent = nullptr);

  State validate(QString& text, int& cursor) const override;

private:
  HexByteString& m_value;
  uint64_t m_byteLimit;
};
