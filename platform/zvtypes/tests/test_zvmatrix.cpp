/*
 * Checks who owns the storage behind matrix and vector records, and what assigning, swapping and
 * destructing may do to it. A table crosses three kinds of storage with a matching and a differing
 * shape: a matching shape is copied in place, while a differing one reallocates owned storage and
 * throws for borrowed or fixed storage. The remaining tests cover zero filling, deep copies,
 * swapping, vector arithmetic and quaternion scaling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "zvtypes/zvexception.h"
#include "zvtypes/zvmatrix.h"

namespace {

// The value also feeds the trace number in the ownership test, so 21 there means Fixed with a
// matching shape.
enum class Storage { Borrowed, Owned, Fixed };

struct Fixture {
  ZvReal inlineData[12] = {};  // 3x4 parent storage for borrowed and fixed records
  ZvMatrix m{};
  explicit Fixture(Storage s) {
    // Each element holds its own index, so a misplaced write shows up as a wrong number.
    for (int i = 0; i < 12; ++i) inlineData[i] = i;
    switch (s) {
      // A 2x2 view into the 3x4 block: stride 4 differs from the width.
      case Storage::Borrowed: ZvMatrix_construct(&m, 2, 2, 4, inlineData, ZV_DATA_BORROWED); break;
      case Storage::Fixed: ZvMatrix_construct(&m, 2, 2, 4, inlineData, ZV_DATA_FIXED); break;
      case Storage::Owned:
        ZvMatrix_construct(&m, 2, 2, 0, nullptr, 0);
        // The same four values the 2x2 view sees: elements 0 and 1, then 4 and 5 one stride
        // further on.
        m.data[0] = 0; m.data[1] = 1; m.data[2] = 4; m.data[3] = 5;
        break;
    }
  }
  ~Fixture() { ZvMatrix_destruct(&m); }
};

TEST(ZvMatrix, OwnershipTable) {
  const ZvReal src[6] = {10, 11, 12, 13, 14, 15};
  struct Row {
    Storage storage;
    bool sameShape;
    bool throws;
  } rows[] = {
      {Storage::Borrowed, true, false}, {Storage::Borrowed, false, true},
      {Storage::Owned, true, false},    {Storage::Owned, false, false},
      {Storage::Fixed, true, false},    {Storage::Fixed, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.storage) * 10 + r.sameShape);
    Fixture f(r.storage);
    ZvReal* before = f.m.data;
    if (r.sameShape) {
      // 2x2 from a source with stride 3: copied through both strides, in place.
      ZvMatrix_assign(&f.m, 2, 2, 0, src, 3);
      EXPECT_EQ(f.m.data, before);
      EXPECT_EQ(*ZvMatrix_offset(&f.m, 0, 0), 10);
      EXPECT_EQ(*ZvMatrix_offset(&f.m, 0, 1), 11);
      // Row 1 of the source starts at src[3], because its stride is 3; 12 is skipped.
      EXPECT_EQ(*ZvMatrix_offset(&f.m, 1, 0), 13);
      EXPECT_EQ(*ZvMatrix_offset(&f.m, 1, 1), 14);
      if (r.storage != Storage::Owned) {
        EXPECT_EQ(f.inlineData[4], 13);  // wrote through to the parent
        EXPECT_EQ(f.inlineData[2], 2);   // outside the view untouched
      }
    } else if (r.throws) {
      try {
        ZvMatrix_assign(&f.m, 3, 2, 0, src, 2);
        FAIL() << "expected ZvException";
      } catch (const ZvException& e) {
        EXPECT_EQ(e.resultValue(), 256);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(e.what()).rfind("256: Error. ", 0), 0u) << e.what();
      }
      EXPECT_EQ(f.m.rows, 2u);
      EXPECT_EQ(f.m.data, before);
      // Element 5 is row 1, column 1 of the view; its old value shows that the refused assignment
      // wrote nothing before throwing.
      EXPECT_EQ(f.inlineData[5], 5);
    } else {
      ZvMatrix_assign(&f.m, 3, 2, 0, src, 2);
      EXPECT_EQ(f.m.rows, 3u);
      EXPECT_EQ(f.m.cols, 2u);
      EXPECT_EQ(f.m.stride, 2u);  // contiguous
      EXPECT_EQ(f.m.flags & ZV_DATA_OWNED, ZV_DATA_OWNED);
      EXPECT_EQ(std::memcmp(f.m.data, src, sizeof src), 0);
    }
  }
}

TEST(ZvMatrix, EmptyRecordAllocatesAndDestructFreesOnlyOwned) {
  ZvMatrix m{};
  // A null source asks for zeros, and an empty record may allocate even though it does not carry
  // the owned flag yet.
  ZvMatrix_assign(&m, 2, 3, 0, nullptr, 0);
  EXPECT_FALSE(ZvMatrix_empty(&m));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.data[i], 0.0);
  ZvMatrix copy{};
  ZvMatrix_copy(&copy, &m);
  EXPECT_NE(copy.data, m.data);
  ZvMatrix_destruct(&copy);
  ZvMatrix_destruct(&m);
  EXPECT_TRUE(ZvMatrix_empty(&m));

  ZvReal local[4] = {1, 2, 3, 4};
  ZvMatrix view{};
  ZvMatrix_construct(&view, 2, 2, 2, local, ZV_DATA_BORROWED);
  ZvMatrix_setZero(&view);
  ZvMatrix_destruct(&view);  // must not free local
  EXPECT_EQ(local[3], 0.0);
}

TEST(ZvMatrix, SwapOfFixedExchangesElements) {
  ZvReal a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  ZvMatrix ma{}, mb{};
  ZvMatrix_construct(&ma, 2, 2, 2, a, ZV_DATA_FIXED);
  ZvMatrix_construct(&mb, 2, 2, 2, b, ZV_DATA_FIXED);
  ZvMatrix_swap(&ma, &mb);
  // Fixed storage cannot change hands, so the pointers stay and the numbers move.
  EXPECT_EQ(ma.data, a);
  EXPECT_EQ(a[0], 5);
  EXPECT_EQ(b[3], 4);
}

TEST(ZvVector, OwnershipAndOperations) {
  ZvReal local[3] = {3, 0, 4};
  ZvVector view{};
  ZvVector_constructView(&view, 3, local, ZV_DATA_BORROWED);
  EXPECT_DOUBLE_EQ(ZvVector_cartesianLength(&view), 5.0);
  // A borrowed view of 3 cannot grow to 4, whereas the owned vector below goes from 3 to 5.
  EXPECT_THROW(ZvVector_assign(&view, 4, nullptr), ZvException);
  EXPECT_EQ(view.size, 3u);
  const ZvReal src[3] = {1, 2, 2};
  ZvVector_assign(&view, 3, src);
  EXPECT_EQ(local[1], 2);
  ZvVector owned{};
  ZvVector_construct(&owned, 3, src);
  // Both vectors now hold 1, 2, 2, which gives 1 + 4 + 4 = 9.
  EXPECT_DOUBLE_EQ(ZvVector_dotProduct(&owned, &view), 9.0);
  ZvVector_assign(&owned, 5, nullptr);
  EXPECT_EQ(owned.size, 5u);
  ZvVector_normalize(&view);
  EXPECT_DOUBLE_EQ(local[0], 1.0 / 3.0);
  ZvVector zero{};
  ZvVector_construct(&zero, 2, nullptr);
  // A vector of length 0 has no direction; it must stay zero and not turn into NaN through a
  // division by 0.
  ZvVector_normalize(&zero);
  EXPECT_EQ(zero.data[0], 0.0);
  ZvVector_destruct(&zero);
  ZvVector_destruct(&owned);
  ZvVector_destruct(&view);
  EXPECT_EQ(local[2], 2.0 / 3.0);
}

TEST(ZvQuaternion, InverseAndNormalized) {
  ZvQuaternion q{2, 0, 0, 2}, out;
  ZvQuaternion_inverse(&q, &out);
  // The inverse only negates x, y and z. Dividing by the squared norm 8 as well would give -0.25,
  // so the result is a true inverse for unit quaternions only.
  EXPECT_EQ(out.z, -2);
  ZvQuaternion_normalized(&q, &out);
  EXPECT_DOUBLE_EQ(out.w, 1 / std::sqrt(2.0));
}

}  // namespace
