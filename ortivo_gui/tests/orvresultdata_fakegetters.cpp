// OrvResultData::read against a fake of the library's C getters, linked instead of the
// library: a valid result whose soft-iron matrix D is singular.
#include <gtest/gtest.h>

#include "orvresultdata.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

namespace {

// The second row is twice the first, so the determinant is exactly zero: 1*(4*1 - 6*0) - 2*(2*1 -
// 6*0) + 3*(2*0 - 4*0) = 4 - 4 + 0. No inverse exists.
const double kSingular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};  // rank 2
const double kRows[6] = {1, 0, 0, 0, 1, 0};               // two samples
const double kOffset[3] = {0.1, -0.2, 0.3};
// Serves every two-element getter, norms and histograms alike. As norms the values agree with
// kRows, whose two samples both have length 1.
const double kTwo[2] = {1.0, 1.0};

// The cast is unchecked, so out must point to a real zorvek::Matrix. The assignment replaces its
// old contents, and out is handed back because the getters return their result argument.
ZvMatrix* fill(ZvMatrix* out, ZvSize rows, ZvSize cols, const double* values) {
  *static_cast<zorvek::Matrix*>(out) = zorvek::Matrix(rows, cols, values);
  return out;
}
ZvVector* fill(ZvVector* out, ZvSize size, const double* values) {
  *static_cast<zorvek::Vector*>(out) = zorvek::Vector(size, values);
  return out;
}

}  // namespace

extern "C" {
// The getters ignore session and device id, so any id gets the same valid 3-D result. Names and
// signatures must match the library's declarations, or the linker leaves the calls from
// OrvResultData::read unresolved.
int ZvOrv_isValid(ZvOrv*, const ZvDeviceId*) { return 1; }
int ZvOrv_isMap3D(ZvOrv*, const ZvDeviceId*) { return 1; }
ZvMatrix* ZvOrv_getMagFieldMeas(ZvOrv*, ZvMatrix* r, const ZvDeviceId*) { return fill(r, 2, 3, kRows); }
ZvMatrix* ZvOrv_getMagFieldOrv(ZvOrv*, ZvMatrix* r, const ZvDeviceId*) { return fill(r, 2, 3, kRows); }
ZvMatrix* ZvOrv_getGeoSelMagFieldOrvModel(ZvOrv*, ZvMatrix* r, const ZvDeviceId*) { return fill(r, 2, 3, kRows); }
ZvVector* ZvOrv_getHardIronCompensation(ZvOrv*, ZvVector* r, const ZvDeviceId*) { return fill(r, 3, kOffset); }
ZvMatrix* ZvOrv_getSoftIronCompensation(ZvOrv*, ZvMatrix* r, const ZvDeviceId*) { return fill(r, 3, 3, kSingular); }
ZvVector* ZvOrv_getGeoSelOrv(ZvOrv*, ZvVector* r, const ZvDeviceId*) { return fill(r, 2, kTwo); }
ZvMatrix* ZvOrv_getGeoSelMagFieldOrv(ZvOrv*, ZvMatrix* r, const ZvDeviceId*) { return fill(r, 2, 3, kRows); }
ZvVector* ZvOrv_getNormMagFieldMeas(ZvOrv*, ZvVector* r, const ZvDeviceId*) { return fill(r, 2, kTwo); }
ZvVector* ZvOrv_getNormGeoSelMagFieldMeas(ZvOrv*, ZvVector* r, const ZvDeviceId*) { return fill(r, 2, kTwo); }
ZvVector* ZvOrv_getNormMagFieldOrv(ZvOrv*, ZvVector* r, const ZvDeviceId*) { return fill(r, 2, kTwo); }
ZvVector* ZvOrv_getHistResidualsModel(ZvOrv*, ZvVector* r) { return fill(r, 2, kTwo); }
ZvVector* ZvOrv_getNormalizedHistResidualVertical(ZvOrv*, ZvVector* r, const ZvDeviceId*) { return fill(r, 2, kTwo); }
ZvVector* ZvOrv_getNormalizedHistResidualDipAngle(ZvOrv*, ZvVector* r, const ZvDeviceId*) { return fill(r, 2, kTwo); }
ZvVector* ZvOrv_getNormalizedHistResidualMagnetic(ZvOrv*, ZvVector* r, const ZvDeviceId*) { return fill(r, 2, kTwo); }
ZvVector* ZvOrv_getHistResidualsModelBins(ZvOrv*, ZvVector* r) { return fill(r, 2, kTwo); }
ZvVector* ZvOrv_getNormalizedHistResidualBins(ZvOrv*, ZvVector* r) { return fill(r, 2, kTwo); }
}

TEST(OrvResultDataSingular, SingularSoftIronKeepsTheIdentityRows) {
  // The holder's session is never dereferenced by the fakes.
  alignas(16) unsigned char storage[64] = {};
  // Only the address matters here: no ZvOrv is ever constructed in these bytes, so a fake that
  // starts to use its session needs a real object instead.
  const ZvOrv& session = *reinterpret_cast<const ZvOrv*>(storage);
  OrvResultData d;
  // A matrix without an inverse must not make the whole read fail.
  EXPECT_TRUE(d.read(session, ZvDeviceId_make(0x02680001)));
  ASSERT_EQ(3, d.m_invSoftIronCompensation.size());
  // Exact comparison is fine, as 0 and 1 have exact double values.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(r == c ? 1.0 : 0.0, d.m_invSoftIronCompensation[r][c]);
  // Every other member is filled.
  EXPECT_EQ(2, d.m_magFieldMeas.size());
  EXPECT_EQ(2, d.m_sampleIndex.size());
  EXPECT_EQ((QVector<double>{0.1, -0.2, 0.3}), d.m_hardIronCompensation);
  // Negation only flips the sign bit, so these match without a tolerance.
  EXPECT_EQ((QVector<double>{-0.1, 0.2, -0.3}), d.m_negHardIronCompensation);
  EXPECT_EQ(2, d.m_histResidualZ.size());
}
