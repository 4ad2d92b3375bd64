// Any frame the message record accepts, shown in the message table: every column read
// under every role and switch, the hex cells put together again give the frame, and
// the cells copy.
#include "fuzz_qt_app.h"
#include "hexbytestring.h"
#include "zvmessagesstructure.h"
#include "zvmessagetablemodel.h"

#include "zvtypes/zvmessage.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

ZvMessagesStructure& definitions() {
  static ZvMessagesStructure table;
  static bool const read = [] {
    table.read();  // the installed file beside the program, when there is one
    std::istringstream small(
        "mid,[Req/Set]Small,02,(<1,uint8,n,N>,<n,ascii,,Text>,{<2,uint16,,V>})\n"
        "mid,,03,<4,float32,,F>\n"
        "mid,NoFormat,04,\n");
    table.read(small);
    return true;
  }();
  (void)read;
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startFuzzApplication();
  definitions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* bytes, size_t size) {
  ZvMessage message;
  ZvMessage_load(&message, size, bytes);
  ZvMessageTableModel model(definitions());
  model.setMaxNumberOfRows(1);
  model.insert(message);
  model.insert(message);  // at the limit: the first goes
  check(model.rowCount() == 1 && model.numberOfEntries() == 2);
  check(model.data(model.index(0, 0)).toString() == QStringLiteral("1"));

  QModelIndexList all;
  for (int mode = 0; mode < 4; ++mode) {
    model.setHumanReadableMid(mode & 1);
    model.setHumanReadableData(mode & 2);
    model.setShowDate(mode == 3);
    for (int column = 0; column < model.columnCount(); ++column) {
      QModelIndex const index = model.index(0, column);
      for (int role = 0; role <= Qt::UserRole; ++role) model.data(index, role);
      if (mode == 0) all << index;
    }
  }

  // Hex mode: the cells of columns 2 to 6 are canonical hex and, for a frame that
  // holds its whole header and a checksum, they are the frame.
  model.setHumanReadableMid(false);
  model.setHumanReadableData(false);
  QString joined;
  for (int column = 2; column <= 6; ++column) {
    QString const text = model.data(model.index(0, column)).toString();
    check(HexByteString(text).toString() == text);
    if (!text.isEmpty()) joined += (joined.isEmpty() ? QString() : QStringLiteral(" ")) + text;
  }
  ZvMessageHexByteString frame;
  check(model.getMessageAtRow(0, frame));
  if (frame.m_checksumPosition >= frame.m_headerLength) check(joined == frame.toString());

  QString copied;
  model.copyToString(all, {true}, copied);
  check(copied.startsWith(QStringLiteral("1, <")));
  return 0;
}
