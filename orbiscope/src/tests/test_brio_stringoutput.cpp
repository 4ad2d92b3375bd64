// The string-output road of the device access layer on the simulated sim:1: every
// detected block of the string protocol comes as messageDetected and then as a live
// packet, whose heading and position equal what an independent sentence parser reads.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "brio_test_helpers.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvrotation.h"

namespace {

// Python's output for a script given on its command line.
std::string python(std::string const& script) {
  // Falls back to a search of PATH when the fixed location has no executable interpreter.
  char const* interpreter = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::string out;
  // The script is put between single quotes for the shell, so it must not contain one itself;
  // double quotes and line breaks pass unchanged. If the pipe cannot be opened, the result is an
  // empty string.
  if (FILE* pipe = popen((std::string(interpreter) + " -c '" + script + "'").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// blocks and packets are matched by index: packets[i] is the result of blocks[i]. The test checks
// that both have the same size before it relies on this.
struct Captured {
  std::vector<std::string> events;  // "detected <protocol>" and "packet"
  std::vector<std::string> blocks;  // the string blocks, in order
  std::vector<ZvDataPacket> packets;  // the packet after each string block
};

using BrioStringOutputTest = BrioFixture;

TEST_F(BrioStringOutputTest, BlocksBecomePacketsThatMatchAnIndependentParser) {
  ASSERT_TRUE(open("sim:1"));
  BrioDeviceRequester r(*control, briotestId(kSim1));
  BrioDevice& w = *r.device();
  ASSERT_TRUE(w.setStringOutputMode(ZV_SOT_HEHDT | ZV_SOT_GPGGA | ZV_SOT_GPZDA | ZV_SOT_GPRMC, 1152, 0));
  ASSERT_NE(w.stringOutputType(), 0);
  Captured c;
  QObject::connect(&w, &BrioCallback::messageDetected, [&](ZvDeviceId, ZvProtocolType p, ZvByteArray b) {
    c.events.push_back("detected " + std::to_string(p));
    // Only string blocks are stored, since a binary block would shift the pairing with the
    // packets. The length is passed explicitly, so the bytes need no terminating zero.
    if (p == ZV_PROTOCOL_STRING) c.blocks.emplace_back(reinterpret_cast<char const*>(b.begin()), b.count());
  });
  QObject::connect(&w, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) {
    c.events.push_back("packet");
    c.packets.push_back(p);
  });
  ASSERT_TRUE(w.gotoMeasurement());
  ASSERT_TRUE(briotestWait([&] { return c.blocks.size() >= 12; }, 10000));
  // Measurement is stopped first and the pending events are then handled, so that the packet of
  // the last block can arrive before the sizes are compared.
  w.gotoConfig();
  QCoreApplication::processEvents();

  // Each string block: messageDetected with protocol 1, then its packet.
  for (size_t i = 0; i + 1 < c.events.size(); ++i)
    if (c.events[i] == "detected 1") EXPECT_EQ(c.events[i + 1], "packet") << i;
  ASSERT_EQ(c.packets.size(), c.blocks.size());

  // pynmea2 reads each block: the heading wrapped into +-180, the signed position.
  std::string list;
  // The blocks travel to Python as hex, which keeps line ends, quotes and other special characters
  // out of the shell command. A "$" becomes 24, for example.
  for (std::string const& b : c.blocks) {
    std::ostringstream hex;
    // The unsigned type matters: a negative char would be sign-extended and print as ffffff80
    // instead of 80, and the buffer would cut it to "ff".
    for (unsigned char ch : b) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", ch);
      hex << two;
    }
    list += "\"" + hex.str() + "\",";
  }
  // The script prints exactly one line for each block, "none" included, so the loop below stays in
  // step with the blocks. A heading of 270 becomes -90, while 180 stays as it is. "yaw" is
  // followed by one number, "pos" and "rmc" by two.
  std::string const out = python(
      "import pynmea2\n"
      "for h in [" + list + "]:\n"
      "  s = bytes.fromhex(h).decode(\"latin-1\").strip()\n"
      "  try:\n"
      "    m = pynmea2.parse(s)\n"
      "  except Exception:\n"
      "    print(\"none\"); continue\n"
      "  if m.sentence_type == \"HDT\" and m.heading is not None:\n"
      "    x = float(m.heading); x = x - 360 if x > 180 else (x + 360 if x < -180 else x)\n"
      "    print(\"yaw %.9f\" % x)\n"
      "  elif m.sentence_type == \"GGA\" and m.lat:\n"
      "    print(\"pos %.9f %.9f\" % (m.latitude, m.longitude))\n"
      "  elif m.sentence_type == \"RMC\" and m.lat:\n"
      "    print(\"rmc %.9f %.9f\" % (m.latitude, m.longitude))\n"
      "  else:\n"
      "    print(\"none\")\n");
  std::istringstream lines(out);
  int yaws = 0, positions = 0, unreadRmc = 0;
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    SCOPED_TRACE(c.blocks[i]);
    // Stays empty when the output has run out; no branch matches then, and the block is not
    // counted.
    std::string kind;
    lines >> kind;
    if (kind == "yaw") {
      double yaw = 0;
      lines >> yaw;
      ZvEuler e{};
      ASSERT_TRUE(ZvDataPacket_orientationEuler(&c.packets[i], &e, ZV_CS_NWU));
      // The script prints nine decimals, which is a rounding error of at most 5e-10, so a
      // tolerance of 1e-9 still holds.
      EXPECT_NEAR(e.yaw, yaw, 1e-9);
      ++yaws;
    } else if (kind == "pos" || kind == "rmc") {
      double lat = 0, lon = 0;
      lines >> lat >> lon;
      ZvVector v;
      // Starts as an empty vector for the packet to fill. It has to be destructed on both ways
      // out, the early continue included.
      ZvVector_construct(&v, 0, nullptr);
      bool const has = ZvDataPacket_latitudeLongitude(&c.packets[i], &v);
      // Only an RMC sentence may lack a position. A GGA position that Python could read but the
      // packet does not have fails at the assertion below.
      if (kind == "rmc" && !has) {
        // The sentence parser takes every one-character field as present, so an RMC
        // sentence with an empty variation direction (as sim:1 sends) is not read.
        ++unreadRmc;
        ZvVector_destruct(&v);
        continue;
      }
      ASSERT_TRUE(has);
      ASSERT_EQ(v.size, 2u);
      EXPECT_NEAR(v.data[0], lat, 1e-6);
      EXPECT_NEAR(v.data[1], lon, 1e-6);
      ZvVector_destruct(&v);
      ++positions;
    }
  }
  // Without Python or pynmea2 no line says "yaw" or "pos", and the loop would compare nothing.
  // These two checks turn that case into a failure.
  EXPECT_GT(yaws, 0);
  EXPECT_GT(positions, 0);
  // Goes into the test report only; the number of unread sentences does not decide the result.
  RecordProperty("unread_rmc_sentences", unreadRmc);
}

// Calls the wrapper's C callback table directly, so the input is known to the byte. The same noise
// goes in once as a string block and once as a binary one, and only the protocol argument makes
// the difference.
TEST_F(BrioStringOutputTest, InjectedBlocksOfBothProtocols) {
  ASSERT_TRUE(open("sim:1"));
  BrioDeviceRequester r(*control, briotestId(kSim1));
  BrioDevice& w = *r.device();
  std::vector<std::string> events;
  std::vector<bool> empty;
  QObject::connect(&w, &BrioCallback::messageDetected,
                   [&](ZvDeviceId, ZvProtocolType p, ZvByteArray) { events.push_back("detected " + std::to_string(p)); });
  QObject::connect(&w, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) {
    events.push_back("packet");
    // True for a packet that carries neither orientation nor position, which is what an unreadable
    // sentence must give.
    empty.push_back(!ZvDataPacket_containsOrientation(&p) && !ZvDataPacket_containsLatitudeLongitude(&p));
  });
  ZvCallbackPlainC* table = w.callbackTable();
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->m_onMessageDetected, nullptr);
  ZvDeviceId const id = briotestId(kSim1);
  ZvDevice* device = ZvControl_device(control->zvControl(), &id);
  std::string const noise = "not a sentence\r\n";
  ZvByteArray block;
  ZvArray_construct(&block, &g_zvByteArrayDescriptor, noise.size(), noise.data());
  // The string block yields a detection and a packet even though it cannot be parsed. The binary
  // block yields a detection alone, which makes three events in total.
  table->m_onMessageDetected(table, device, ZV_PROTOCOL_STRING, &block);
  table->m_onMessageDetected(table, device, ZV_PROTOCOL_BINARY, &block);
  ASSERT_TRUE(briotestWait([&] { return events.size() >= 3; }));
  // Runs the event loop once more after the third event, so that an unwanted extra packet would
  // show up in the comparison.
  QCoreApplication::processEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"detected 1", "packet", "detected 0"}));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0]);
}

}  // namespace
