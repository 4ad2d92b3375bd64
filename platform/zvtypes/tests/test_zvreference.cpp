// Rotations and number encodings against values computed outside the library
// (reference/gen_reference.py: numpy and Python's struct).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zvtypes/zvdatapacket.h"

namespace {

// Returns the lines that start with the given word, without that word and the one separator after
// it. A file that cannot be opened gives an empty list.
std::vector<std::string> referenceLines(const char* kind) {
  std::ifstream in(std::string(ZV_TEST_SOURCE_DIR) + "/tests/reference/reference.txt");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(kind, 0) == 0) out.push_back(line.substr(std::string(kind).size() + 1));
  return out;
}

std::string hexOf(const uint8_t* b, size_t n) {
  std::string s;
  // Two hex digits and the terminator fit, as a uint8_t never needs more digits.
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += buf;
  }
  return s;
}

TEST(ZvReference, EulerAnglesAndRotationMatrices) {
  const std::vector<std::string> lines = referenceLines("euler");
  // Without the exact count, a missing or shortened reference file would let the loop pass with
  // nothing checked.
  ASSERT_EQ(lines.size(), 24u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    ZvEuler e;
    double m[9];
    in >> e.roll >> e.pitch >> e.yaw;
    for (double& x : m) in >> x;
    ZvQuaternion q;
    ZvQuaternion_fromEuler(&q, &e);
    double r[9];
    ZvQuaternion_toRotationMatrix(&q, r);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], m[i], 1e-13) << i;
    // Matrix to quaternion to Euler angles.
    ZvMatrix mat;
    // Starts from the reference matrix and not from r, so an error in the forward conversion
    // cannot cancel out here.
    ZvMatrix_construct(&mat, 3, 3, 3, m, ZV_DATA_BORROWED);
    ZvQuaternion fromMatrix;
    ZvQuaternion_fromRotationMatrix(&fromMatrix, &mat);
    ZvEuler back;
    ZvEuler_fromQuaternion(&back, &fromMatrix);
    EXPECT_NEAR(back.roll, e.roll, 1e-9);
    EXPECT_NEAR(back.pitch, e.pitch, 1e-9);
    EXPECT_NEAR(back.yaw, e.yaw, 1e-9);
    // Through a packet: Euler item, matrix accessor.
    ZvDataPacket p;
    ZvDataPacket_setOrientationEuler(&p, &e, ZV_CS_NED);
    // An empty record without storage lets the accessor allocate the 3x3 block, which is why it is
    // destructed below.
    ZvMatrix out{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
    ASSERT_TRUE(ZvDataPacket_orientationMatrix(&p, &out, ZV_CS_NED));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.data[i], m[i], 1e-13) << i;
    ZvMatrix_destruct(&out);
  }
}

TEST(ZvReference, NumberEncodings) {
  const std::vector<std::string> lines = referenceLines("number");
  ASSERT_EQ(lines.size(), 32u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    double v;
    std::string expected[4];
    in >> v >> expected[0] >> expected[1] >> expected[2] >> expected[3];
    for (int format = 0; format < 4; ++format) {
      ZvDataPacket p;
      // The low two bits of the identifier select the encoding, so formats 0 to 3 match the four
      // expected columns in order.
      ZvDataPacket_setValues(&p, ZV_DID_TEMPERATURE | format, &v, 1);
      const uint8_t* b = static_cast<const uint8_t*>(p.items.data);
      // The value starts after the first three bytes of the item.
      EXPECT_EQ(hexOf(b + 3, p.items.size - 3), expected[format]) << format;
    }
  }
}

}  // namespace
