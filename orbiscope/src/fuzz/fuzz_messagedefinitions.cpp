// Definition-file text, a zero byte, then message data: the text is read as a
// message definition file and every definition decodes the data and builds its editors
// (in a build with the GUI; without it there are none).
#include "fuzz_qt_app.h"
#include "hexbytestring.h"
#include "zvmessagesstructure.h"

#include <QString>
#include <QTextStream>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startFuzzApplication();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* bytes, size_t size) {
  uint8_t const* zero = static_cast<uint8_t const*>(std::memchr(bytes, 0, size));
  size_t const textSize = zero ? static_cast<size_t>(zero - bytes) : size;
  std::istringstream in(std::string(reinterpret_cast<char const*>(bytes), textSize));
  ZvMessagesStructure table;
  table.read(in);

  HexByteString const data = zero ? HexByteString(zero + 1, size - textSize - 1) : HexByteString();
  for (auto const& kind : table.structures())
    for (auto const& entry : kind.second) {
      QString text;
      QTextStream out(&text);
      entry.second.generateHumanReadableString(table, data, out);
      delete entry.second.generateEditWidget(nullptr, table, data);
      entry.second.description().name(data.byteCount());
    }
  return 0;
}
