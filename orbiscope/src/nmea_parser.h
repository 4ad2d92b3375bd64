// The sentence parser: recognises one sentence at a given position, checks its
// grammar and checksum and hands its fields to the observers.
#pragma once

#include "nmea_common.h"
#include "nmea_parsersubject.h"

#include <cstdint>
#include <map>
#include <functional>
#include <string>
#include <utility>

namespace nmea {

class Parser : public Common, public virtual ParserSubject {
public:
  // A character stream with a running XOR checksum of the characters consumed
  // while checksumming is on.
  class IStream {
  public:
    virtual ~IStream();
    virtual bool valid() const = 0;
    virtual char peek() const = 0;  // only when valid
    virtual uint64_t size() const = 0;
    virtual void next() = 0;
    virtual void begin_checksum() = 0;
    virtual void end_checksum() = 0;
    virtual uint8_t get_checksum() const = 0;
  };

  class StreamBase : public virtual IStream {
  public:
    uint64_t size() const override;
    void next() override;
    void begin_checksum() override;
    void end_checksum() override;
    uint8_t get_checksum() const override;

  protected:
    uint64_t m_count = 0;
    uint8_t m_checksum = 0;
    bool m_checksumOn = false;
  };

  // Defined here so that the parser's own readers over it need no virtual calls.
  class CharBufferStream final : public StreamBase {
  public:
    CharBufferStream(char const* begin, char const* end) : m_begin(begin), m_end(end), m_current(begin) {}
    bool valid() const override { return m_current < m_end; }
    char peek() const override { return *m_current; }
    uint64_t size() const override { return static_cast<uint64_t>(m_current - m_begin); }
    void next() override {
      if (m_checksumOn) m_checksum ^= static_cast<uint8_t>(*m_current);
      ++m_current;
    }

  private:
    char const* m_begin;
    char const* m_end;
    char const* m_current;
  };

  Parser();
  ~Parser() override;

  std::pair<bool, uint64_t> parseMessage(char const* begin, char const* end) const override;
  std::string findMessageIdentifier(char const* begin, char const* end) const override;

  bool parseReport_HCHDM(IStream& s) const;
  bool parseReport_HCHDG(IStream& s) const;
  bool parseReport_PHTRO(IStream& s) const;
  bool parseReport_HCMTW(IStream& s) const;
  bool parseReport_PRDID(IStream& s) const;
  bool parseReport_PSONCMS(IStream& s) const;
  bool parseReport_TSS2(IStream& s) const;
  bool parseReport_EM1000(IStream& s) const;
  bool parseReport_HEHDT(IStream& s) const;
  bool parseReport_HEROT(IStream& s) const;
  bool parseReport_PTCF(IStream& s) const;
  bool parseReport_ZVVEL(IStream& s) const;
  bool parseReport_GPGGA(IStream& s) const;
  bool parseReport_GPZDA(IStream& s) const;
  bool parseReport_GPRMC(IStream& s) const;

  // Field readers; to consume a character is to call next once for it.
  bool parsePreamble(IStream& s) const;
  bool parseTss2Preamble(IStream& s) const;
  bool parseEm1000Preamble(IStream& s) const;
  bool parseComma(IStream& s) const;
  bool parseCharacter(IStream& s, char c) const;
  bool parseAnyCharacter(IStream& s, char& c) const;
  bool parseDigit(IStream& s, char& c, unsigned& value) const;
  bool parseWhiteSpace(IStream& s) const;
  bool parseTrueFalse(IStream& s, char t, char f, Flag& flag) const;
  bool parseNumber(IStream& s, Number& number) const;
  bool parseInt16(IStream& s, double& value) const;
  bool parseUint16(IStream& s, double& value) const;
  bool parseTimeStamp(IStream& s, int& hour, int& minute, int& second, int& hundredths) const;
  bool parseDate(IStream& s, int& day, int& month, int& year) const;
  bool parseChecksumMarker(IStream& s) const;
  bool parseChecksum(IStream& s) const;
  bool parseCrLf(IStream& s) const;

private:
  // The identifier table maps each identifier to its sentence kind; the kind selects
  // the report parser, over the parser's own stream or any other.
  using Table = std::map<std::string, int, std::less<>>;
  template <typename S>
  bool parseReport(int kind, S& s) const;

  Table m_table;
  mutable Table::const_iterator m_cache;
};

}  // namespace nmea
