// The per-device record: the result message byte by byte, the result file read back by
// an independent decoder (python3's struct module), the result text, and equality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orvinfo.h"

namespace {

// Copies the whole frame, from the start byte through the checksum, so the bytes stay valid after
// a temporary message is gone.
std::vector<uint8_t> frameOf(const ZvMessage& m) {
  const uint8_t* p = ZvMessage_getMessageStart(&m);
  return std::vector<uint8_t>(p, p + ZvMessage_getTotalMessageSize(&m));
}

// The caller owns the returned record. The nine values of d are given row by row, so d[1] is
// D(0,1) and d[3] is D(1,0).
OrvInfo* resultRecord(const double d[9], const double o[3]) {
  ZvDeviceId id{};
  id.number = 123;
  OrvInfo* info = new OrvInfo(ZvString("KT_123_1.ktb"), id);
  info->m_output.D = zorvek::Matrix(3, 3, d);
  info->m_output.o = zorvek::Vector(3, o);
  info->m_hasResult = true;
  return info;
}

}  // namespace

TEST(OrvInfo, ResultMessageAndFile) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, o[3] = {0.5, -0.25, 0};
  std::unique_ptr<OrvInfo> info(resultRecord(identity, o));
  const ZvMessage m = info->resultMessage();
  EXPECT_EQ(ZvMessage_messageId(&m), 222);
  ASSERT_EQ(ZvMessage_dataSize(&m), 49u);
  // One leading byte and twelve big-endian floats make 1 + 12 * 4 = 49 bytes. The ones of the
  // identity (3F 80 00 00) start at offsets 1, 17 and 33, then 0.5 (3F 00 00 00) at 37 and -0.25
  // (BE 80 00 00) at 41.
  const uint8_t expected[49] = {0x02, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0,    0,
                                0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0,    0, 0x3F,
                                0x80, 0, 0, 0x3F, 0, 0, 0, 0xBE, 0x80, 0, 0, 0, 0, 0, 0};
  const uint8_t* data = ZvMessage_constData(&m);
  for (int k = 0; k < 49; ++k) EXPECT_EQ(data[k], expected[k]) << k;

  // The file is the frame: FA, bus id (0 without a live device), DE, 31, data, checksum.
  const std::vector<uint8_t> file = frameOf(m);
  ASSERT_EQ(file.size(), 54u);
  EXPECT_EQ(file[0], 0xFA);
  EXPECT_EQ(file[1], 0x00);
  EXPECT_EQ(file[2], 0xDE);
  EXPECT_EQ(file[3], 0x31);
  // The sum leaves out the start byte FA but includes the checksum, which is chosen to make the
  // total a multiple of 256.
  unsigned sum = 0;
  for (size_t k = 1; k < file.size(); ++k) sum += file[k];
  EXPECT_EQ(sum % 256, 0u);

  // Column by column: D(1,0) at offset 5, D(0,1) at offset 13.
  const double skew[9] = {1, 2, 0, 3, 1, 0, 0, 0, 1};
  // An identity matrix reads the same by rows and by columns, so an asymmetric one is needed to
  // fix the order. Written row by row, the 2 and the 3 would change places.
  std::unique_ptr<OrvInfo> s(resultRecord(skew, o));
  const ZvMessage ms = s->resultMessage();
  EXPECT_EQ(ZvMessage_getDataFloat(&ms, 5), 3.0f);
  EXPECT_EQ(ZvMessage_getDataFloat(&ms, 13), 2.0f);

  // The factory message shares the id of the result message but carries a single zero byte and no
  // matrix or offset. Its bus id is the argument.
  const ZvMessage factory = OrvInfo::factoryValuesMessage(7);
  EXPECT_EQ(ZvMessage_messageId(&factory), 222);
  EXPECT_EQ(ZvMessage_busId(&factory), 7);
  ASSERT_EQ(ZvMessage_dataSize(&factory), 1u);
  EXPECT_EQ(ZvMessage_constData(&factory)[0], 0);
}

// Writes 100 random results as consecutive 54-byte frames, lets a Python script decode them and
// compares the printed numbers with the inputs. An error in byte order or layout that the library
// made both when writing and when reading would show up here.
TEST(OrvInfo, ResultFilesReadBackByPythonStruct) {
  if (std::system("/usr/bin/python3 -c 'import struct' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::mt19937_64 rng(67);
  std::normal_distribution<double> g;
  const std::string path = testing::TempDir() + "orv_results.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<std::vector<double>> values;
  for (int k = 0; k < 100; ++k) {
    double d[9], o[3];
    for (double& x : d) x = g(rng);
    for (double& x : o) x = 100 * g(rng);
    std::unique_ptr<OrvInfo> info(resultRecord(d, o));
    const std::vector<uint8_t> file = frameOf(info->resultMessage());
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::vector<double> v;
    // The expected values follow the order in the frame, columns of D first and then o, so the
    // k-th number on a printed line matches the k-th entry. The second one pushed is d[3], which
    // is D(1,0).
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) v.push_back(d[3 * r + c]);
    v.insert(v.end(), o, o + 3);
    values.push_back(v);
  }
  // Closing flushes the buffered frames, which must be on disk before the script opens the file.
  ASSERT_EQ(std::fclose(f), 0);
  // Bytes 5 to 52 of each frame hold the twelve floats: four header bytes and the leading data
  // byte come before them, the checksum after. repr prints enough digits to recover each value
  // exactly, and a failed assert gives the script a nonzero exit status.
  const std::string script =
      "import struct,sys\n"
      "b=open(sys.argv[1],'rb').read()\n"
      "for k in range(0,len(b),54):\n"
      "  r=b[k:k+54]\n"
      "  assert r[0]==0xFA and r[2]==0xDE and r[3]==0x31 and sum(r[1:])%256==0\n"
      "  print(' '.join(repr(v) for v in struct.unpack('>9f3f',r[5:53])))\n";
  const std::string scriptPath = testing::TempDir() + "orv_decode.py";
  FILE* sf = std::fopen(scriptPath.c_str(), "w");
  ASSERT_NE(sf, nullptr);
  std::fputs(script.c_str(), sf);
  std::fclose(sf);
  FILE* p = popen(("/usr/bin/python3 " + scriptPath + " " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[1024];
  size_t row = 0;
  while (std::fgets(line, sizeof line, p) && row < values.size()) {
    const char* c = line;
    for (size_t k = 0; k < 12; ++k) {
      char* end = nullptr;
      const double v = std::strtod(c, &end);
      // strtod leaves end at the start when it finds no number, so a short line stops the test
      // here instead of comparing zeros.
      ASSERT_NE(end, c) << row;
      // The comparison can be exact: the input is narrowed to float as in the message, and
      // widening a float to double loses nothing.
      EXPECT_EQ(v, static_cast<double>(static_cast<float>(values[row][k]))) << row << " " << k;
      c = end;
    }
    ++row;
  }
  // The exit status covers the script's own frame checks, and the row count shows that no frame
  // was dropped.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(row, 100u);
}

TEST(OrvInfo, ResultTextAndEquality) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, o[3] = {0.5, -0.25, 0};
  std::unique_ptr<OrvInfo> info(resultRecord(identity, o));
  const ZvString text = info->resultString();
  EXPECT_STREQ(text.c_str(),
               "ORV results for device 0000007B\n"
               "D: M<3,3>(1, 0, 0\n"
               "\t0, 1, 0\n"
               "\t0, 0, 1)\n"
               "o: V<3>(0.5, -0.25, 0)\n");
  // Six significant digits.
  info->m_output.D(0, 1) = 1.0 / 3.0;
  EXPECT_NE(std::string(info->resultString().c_str()).find("(1, 0.333333, 0\n"), std::string::npos);

  ZvDeviceId same{}, other{};
  same.number = 123;
  std::snprintf(same.productCode, sizeof same.productCode, "%s", "KTa-300-A2G4");
  other.number = 124;
  // Records match on the device number alone: this id also has a product code, which the record's
  // id lacks, and still compares equal.
  EXPECT_TRUE(*info == same);
  EXPECT_FALSE(*info == other);
  EXPECT_TRUE(*info == ZvString("KT_123_1.ktb"));
  // The file name has to match as a whole; a longer name with the same beginning does not.
  EXPECT_FALSE(*info == ZvString("KT_123_1.ktb2"));
  EXPECT_FALSE(*info == ZvString(""));

  // A fresh record: no result, restore on, nothing to restore, identity soft iron.
  const OrvInfo fresh(static_cast<ZvDevice*>(nullptr));
  EXPECT_FALSE(fresh.m_hasResult);
  EXPECT_TRUE(fresh.m_restoreSettings);
  EXPECT_TRUE(fresh.m_nothingToRestore);
  EXPECT_EQ(fresh.m_savedSoftIron(1, 1), 1.0);
  // A null device is accepted and leaves the id at 0.
  EXPECT_EQ(fresh.m_deviceId.number, 0u);
  EXPECT_FALSE(fresh.m_output.valid);

  OrvInfo copy;
  copy = *info;
  EXPECT_TRUE(copy.m_hasResult);
  EXPECT_TRUE(copy == ZvString("KT_123_1.ktb"));
  EXPECT_EQ(copy.m_output.o[1], -0.25);
}

TEST(OrvInfo, MagParamsFromResult) {
  OrvInfo info;
  info.m_extraMatrix.setIdentity(2.0);
  info.m_extraVectors[0] = zorvek::Vector3(1, 2, 3);
  info.m_extraVectors[1] = zorvek::Vector3(1, 0.5, 0);
  zorvek::Matrix3x3 d, matrix;
  d.setIdentity(0.5);
  zorvek::Vector3 offset;
  info.updateMagParamsFromOrv(d, zorvek::Vector3(1, 1, 1), matrix, offset);
  EXPECT_EQ(matrix(0, 0), 4.0);
  EXPECT_EQ(matrix(0, 1), 0.0);
  // K·D^-1·o = (4, 4, 4).
  EXPECT_EQ(offset[0], 1.0 - 4.0);
  EXPECT_EQ(offset[1], 2.0 - 2.0);
  EXPECT_EQ(offset[2], 3.0);
}
