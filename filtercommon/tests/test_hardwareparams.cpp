// Hardware parameters: the compound-prefix parser, every reader from a fixture tree,
// the record readers with and without fields, and write-then-read per class.
#include <gtest/gtest.h>

#include <string>

#include "hardwareparams.h"
#include "spex.h"
#include "spex6.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using zorvek::SettingsFile;
using zorvek::Variant;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

// Contains accelerometer part A12 and gyroscope part G3, and an M without digits, which the parser
// turns into M0.
const char* kCode = "A12G3M";

SettingsFile fixture() {
  SettingsFile tree;
  const std::string path = std::string(ZV_TEST_SOURCE_DIR) + "/tests/data/hardware_params.zva";
  // A fatal assertion cannot be used in a function that returns a value, so after a failed import
  // the tests go on with whatever the tree holds.
  EXPECT_EQ(tree.import(ZvString(path.c_str()), ""), ZV_RESULT_OK);
  return tree;
}

TEST(HardwareParams, CompoundPrefixes) {
  struct Case {
    char letter;
    const char* code;
    const char* part;
  } cases[] = {
      {'A', "A12G3M", "A12."}, {'G', "A12G3M", "G3."}, {'M', "A12G3M", "M0."}, {'A', "XAYA7", "A0."},
      {'A', "", "A0."},        {'G', "", "G0."},       {'M', "", "M0."},       {'A', "a5A6", "A6."},
      {'M', "M123", "M123."},
  };
  // The first occurrence of the capital letter decides: in "XAYA7" the first A has no digits and
  // gives A0, although A7 follows. A lower-case a does not count, so "a5A6" gives A6. A letter
  // that is absent, or an empty code, gives number 0.
  for (const Case& c : cases)
    EXPECT_EQ(HardwareParams::parseCompoundHwPrefix(c.letter, c.code), c.part) << c.letter << " " << c.code;
  KtHardwareParams p;
  p.setHardwareType(kCode);
  EXPECT_EQ(p.accPrefix("P."), "P.A12.");
  EXPECT_EQ(p.gyrPrefix("P."), "P.G3.");
  EXPECT_EQ(p.magPrefix("P."), "P.M0.");
}

TEST(HardwareParams, ReadersFromFixture) {
  const SettingsFile tree = fixture();
  KtanHardwareParams kt;
  kt.setHardwareType(kCode);
  kt.readFromFile(tree, "kt.");
  EXPECT_EQ(kt.sdVMag, 0.003);
  EXPECT_EQ(kt.accRange, 160);
  EXPECT_EQ(kt.sdVAcc, 0.0025);  // ndAcc wins over sd_v_acc
  EXPECT_EQ(kt.sdVGyr, 0.0035);
  EXPECT_EQ(kt.fDynamicGyro, 3e-9);
  EXPECT_EQ(kt.sdBarometer, 0.8);
  EXPECT_EQ(kt.sdPosGps[1], 2.5);
  EXPECT_EQ(kt.sdVelGps[0], 0.1);

  KtbcHardwareParams bc;
  bc.setHardwareType(kCode);
  bc.readFromFile(tree, "bc.");
  EXPECT_EQ(bc.sdVMag, 0.004);
  EXPECT_EQ(bc.accRange, 150);
  EXPECT_EQ(bc.sdVAcc, 0.002);
  EXPECT_EQ(bc.gyrRange, 1200);
  EXPECT_EQ(bc.sdVGyr, 0.03);
  EXPECT_EQ(bc.rawClipAcc, 30000);
  EXPECT_EQ(bc.rawClipGyr, -5);
  EXPECT_EQ(bc.rawClipMag, 2000);
  EXPECT_EQ(bc.deltaAccBias, 1e-9);
  EXPECT_EQ(bc.sdInitAccBias, 0.001);
  EXPECT_EQ(bc.deltaGyrBias, 5e-12);
  EXPECT_EQ(bc.fDynamicGyro, 4e-9);
  EXPECT_EQ(bc.sdInitGyrBias, 0.001);

  KtMk4_700HardwareParams mk;
  mk.setHardwareType(kCode);
  // A value other than 0 is set beforehand, so the later check proves that reading resets the
  // delay and does not merely leave it alone.
  mk.magDelay = 5;
  mk.readFromFile(tree, "mk4.");
  EXPECT_EQ(mk.clipAcc, 250.7);
  EXPECT_EQ(mk.ndAcc, Vector3(0.001, 0.002, 0.003));  // the first three of four
  EXPECT_EQ(mk.biasTauGyr[2], 170);
  EXPECT_EQ(mk.stMinMag, 1966);
  EXPECT_EQ(mk.sdMag[1], 0.0011);
  EXPECT_EQ(mk.biasTauAcc[1], 200);
  EXPECT_EQ(mk.sdPosGps[0], 2);
  EXPECT_EQ(mk.sdBarometer, 0.5);
  EXPECT_EQ(mk.magDelay, 0.0);  // absent: 0
  EXPECT_EQ(mk.accRange, 0.0);  // the inherited members are not touched

  // A missing key names its full name; a short vector is refused.
  KtMk4HardwareParams bad;
  // The kt. section has no keys of this class, so the read must fail on biasCoeffAcc. The same
  // hardware code is set to make the A12 part appear in the reported name.
  bad.setHardwareType(kCode);
  try {
    bad.readFromFile(tree, "kt.");
    FAIL();
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), ZV_RESULT_NOT_FOUND);
    EXPECT_NE(std::string(e.what()).find("kt.A12.biasCoeffAcc"), std::string::npos);
  }
  // Works on a copy, since the fixture tree is const; a vector of two elements then replaces the
  // valid ndAcc.
  SettingsFile shortVec(tree);
  shortVec.setSetting("mk4.A12.ndAcc", Variant(zorvek::Vector(2)));
  EXPECT_FALSE(bad.readFromFileNoThrow(shortVec, "mk4."));
}

// A record that holds the values of the first-generation classes.
struct Record : zorvek::Spex {
  double accRange() const override { return 16; }
  double gyrRange() const override { return 35; }
  double sdVAcc() const override { return 0.01; }
  double sdVGyr() const override { return 0.02; }
  double sdVMag() const override { return 0.03; }
  double deltaAccBias() const override { return 1e-7; }
  double deltaGyrBias() const override { return 2e-7; }
  double sdInitAccBias() const override { return 0.1; }
  double sdInitGyrBias() const override { return 0.2; }
  double fDynamicGyro() const override { return 0.3; }
  double sdBarometer() const override { return 0.4; }
  // Three elements on purpose: the reader of KtanHardwareParams must keep only the first two.
  Vector sdPosGps() const override {
    Vector v(3);
    v[0] = 1, v[1] = 2, v[2] = 3;
    return v;
  }
  // Above 32767, so it shows what happens when the unsigned field goes into a signed 16-bit
  // member.
  uint16_t rawAccClip() const override { return 40000; }
  uint16_t rawGyrClip() const override { return 7; }
  uint16_t rawMagClip() const override { return 8; }
};

TEST(HardwareParams, RecordReaders) {
  const Record rec;
  KtanHardwareParams an;
  an.readFromDecryptedSpexPages(&rec);
  EXPECT_EQ(an.accRange, 16);
  EXPECT_EQ(an.fDynamicGyro, 0.3);
  EXPECT_EQ(an.sdBarometer, 0.4);
  EXPECT_EQ(an.sdPosGps.size, 2u);
  EXPECT_EQ(an.sdPosGps[1], 2);
  // Record does not override sdVelGps, so the reader gets the base class's empty vector.
  EXPECT_EQ(an.sdVelGps[0], 0.0);  // empty in the record: unchanged
  KtbcHardwareParams bc;
  bc.readFromDecryptedSpexPages(&rec);
  // The bits are kept and read as signed: 40000 - 65536 = -25536.
  EXPECT_EQ(bc.rawClipAcc, int16_t(40000 - 65536));
  EXPECT_EQ(bc.rawClipMag, 8);

  // No fields at all: the built-in defaults.
  const zorvek::Spex none;
  KtMk4_700HardwareParams mk;
  // Set to a nonzero value so that the 0 expected below must come from the reader.
  mk.magDelay = 3;
  mk.readFromDecryptedSpexPages(&none);
  EXPECT_EQ(mk.clipAcc, 250);
  EXPECT_EQ(mk.ndAcc, Vector3(0.002, 0.002, 0.002));
  EXPECT_EQ(mk.biasCoeffAcc[0], 0.0006);
  EXPECT_EQ(mk.rawClipAcc, 19923);
  EXPECT_EQ(mk.stMaxAcc, 1310);
  EXPECT_EQ(mk.stMinAcc, 786);
  EXPECT_EQ(mk.biasCoeffGyr[2], 0.0056);
  EXPECT_EQ(mk.biasTauGyr[1], 200);
  EXPECT_EQ(mk.clipGyr, 1590);
  EXPECT_EQ(mk.ndGyr[0], 0.0347);
  EXPECT_EQ(mk.rawClipGyr, 23593);
  EXPECT_EQ(mk.stMaxGyr, 2129);
  EXPECT_EQ(mk.stMinGyr, 819);
  EXPECT_EQ(mk.rawClipMag, 2048);
  EXPECT_EQ(mk.sdMag[2], 0.001);
  EXPECT_EQ(mk.stMaxMag, 3276);
  EXPECT_EQ(mk.stMinMag, 1966);
  EXPECT_EQ(mk.magDelay, 0.0);
  EXPECT_EQ(mk.biasTauAcc, Vector3(0, 0, 0));
  KtHardwareParams kt;
  kt.readFromDecryptedSpexPages(&none);
  // The first-generation reader has no built-in values to fall back on here, so a record without
  // fields leaves the range at 0.
  EXPECT_EQ(kt.accRange, 0.0);

  // A version-6 record with the fields set.
  zorvek::Spex6 six;
  six.setAccRange(8.0);
  six.setNdGyr(Vector3(0.1, 0.2, 0.3));
  six.setStMinMag(1234);
  six.setMagDelay(0.25);
  six.setSdBiasTauAcc(Vector3(7, 8, 9));
  // The same object is read a second time, so the fields set in the record must replace the
  // defaults loaded before.
  mk.readFromDecryptedSpexPages(&six);
  EXPECT_EQ(mk.clipAcc, 8.0);
  // 0.2 has no exact binary form, so the tolerance allows for storage in less precision than
  // double. The neighbouring values 8, 0.25 and 9 are exact in binary and are compared without
  // one.
  EXPECT_NEAR(mk.ndGyr[1], 0.2, 1e-6);
  EXPECT_EQ(mk.stMinMag, 1234);
  EXPECT_EQ(mk.magDelay, 0.25);
  EXPECT_EQ(mk.biasTauAcc[2], 9);
}


// Gives ten members ten different values, so two members swapped between writing and reading would
// not go unnoticed. With b = 0.5 they run from 1.5 to 10.5.
void fillKt(KtHardwareParams& p, double b) {
  p.accRange = b + 1, p.gyrRange = b + 2, p.sdVAcc = b + 3, p.sdVGyr = b + 4, p.sdVMag = b + 5;
  p.deltaAccBias = b + 6, p.deltaGyrBias = b + 7, p.sdInitAccBias = b + 8, p.sdInitGyrBias = b + 9;
  p.fDynamicGyro = b + 10;
}

// Only biasCoeffAcc depends on b. The fractions in clipAcc and clipGyr would reveal a conversion
// to integer, and the negative stMaxAcc a lost sign. Barometer, GPS, delay and accelerometer
// time-constant members of the derived class are left for the caller to set.
void fillMk4(KtMk4HardwareParams& p, double b) {
  p.biasCoeffAcc = Vector3(b, b + 1, b + 2), p.clipAcc = 250.7, p.ndAcc = Vector3(1, 2, 3);
  p.rawClipAcc = 100, p.stMaxAcc = -3, p.stMinAcc = 4, p.biasCoeffGyr = Vector3(5, 6, 7);
  p.biasTauGyr = Vector3(8, 9, 10), p.clipGyr = 1590.5, p.ndGyr = Vector3(11, 12, 13), p.rawClipGyr = 14;
  p.stMaxGyr = 15, p.stMinGyr = 16, p.rawClipMag = 17, p.sdMag = Vector3(18, 19, 20), p.stMaxMag = 21;
  p.stMinMag = 22;
}

// Covers the ranges and noise values only. The bias and dynamic-gyro members are not compared
// here; a caller that needs them checks them itself.
void expectKtEqual(const KtHardwareParams& a, const KtHardwareParams& b) {
  EXPECT_EQ(a.accRange, b.accRange);
  EXPECT_EQ(a.gyrRange, b.gyrRange);
  EXPECT_EQ(a.sdVAcc, b.sdVAcc);
  EXPECT_EQ(a.sdVGyr, b.sdVGyr);
  EXPECT_EQ(a.sdVMag, b.sdVMag);
}

// Compares the same members that fillMk4 sets, so a new member has to be added to both functions
// to be covered.
void expectMk4Equal(const KtMk4HardwareParams& a, const KtMk4HardwareParams& b) {
  EXPECT_EQ(a.biasCoeffAcc, b.biasCoeffAcc);
  EXPECT_EQ(a.clipAcc, b.clipAcc);
  EXPECT_EQ(a.ndAcc, b.ndAcc);
  EXPECT_EQ(a.rawClipAcc, b.rawClipAcc);
  EXPECT_EQ(a.stMaxAcc, b.stMaxAcc);
  EXPECT_EQ(a.stMinAcc, b.stMinAcc);
  EXPECT_EQ(a.biasCoeffGyr, b.biasCoeffGyr);
  EXPECT_EQ(a.biasTauGyr, b.biasTauGyr);
  EXPECT_EQ(a.clipGyr, b.clipGyr);
  EXPECT_EQ(a.ndGyr, b.ndGyr);
  EXPECT_EQ(a.rawClipGyr, b.rawClipGyr);
  EXPECT_EQ(a.stMaxGyr, b.stMaxGyr);
  EXPECT_EQ(a.stMinGyr, b.stMinGyr);
  EXPECT_EQ(a.rawClipMag, b.rawClipMag);
  EXPECT_EQ(a.sdMag, b.sdMag);
  EXPECT_EQ(a.stMaxMag, b.stMaxMag);
  EXPECT_EQ(a.stMinMag, b.stMinMag);
}

TEST(HardwareParams, WriteThenReadPerClass) {
  {
    KtHardwareParams a, b;
    // Both objects need the same hardware type, because the part names taken from it belong to the
    // keys that one writes and the other reads.
    a.setHardwareType(kCode), b.setHardwareType(kCode);
    fillKt(a, 0.5);
    SettingsFile tree;
    // The revision "1.0" turns into hw1_0 in the section name, while the hw_revision entry keeps
    // the original text.
    a.writeToFile(tree, "1.0");
    EXPECT_EQ(tree.setting("FUSA.KTd_C.hw1_0.gp.hw_revision").toStdString(), "1.0");
    b.readFromFile(tree, "FUSA.KTd_C.hw1_0.");
    expectKtEqual(a, b);
    EXPECT_EQ(a.fDynamicGyro, b.fDynamicGyro);
    EXPECT_EQ(a.sdInitGyrBias, b.sdInitGyrBias);
  }
  {
    KtanHardwareParams a, b;
    a.setHardwareType(kCode), b.setHardwareType(kCode);
    fillKt(a, 1.5);
    a.sdBarometer = 0.7;
    a.sdPosGps[0] = 4, a.sdPosGps[1] = 5, a.sdVelGps[1] = 6;
    // The GPS section has its own revision, independent of the one passed to writeToFile. Its name
    // uses the first two numbers, giving hw3_2, but hw_revision keeps "3.2.1" in full.
    a.setGpsPrefix("3.2.1");
    SettingsFile tree;
    a.writeToFile(tree, "2.1");
    EXPECT_EQ(tree.setting("FUSA.GPS_A.hw3_2.gp.assembly").toStdString(), "GPS-A");
    EXPECT_EQ(tree.setting("FUSA.GPS_A.hw3_2.gp.hw_revision").toStdString(), "3.2.1");
    EXPECT_EQ(tree.setting("FUSA.GPS_A.hw3_2.sd_barometer").toZvReal(), 0.7);
    // Reads from the main section, not the GPS one, so the barometer and GPS values checked below
    // must have been written there as well.
    b.readFromFile(tree, "FUSA.KTd_C.hw2_1.");
    expectKtEqual(a, b);
    EXPECT_EQ(b.sdBarometer, 0.7);
    EXPECT_EQ(b.sdPosGps, a.sdPosGps);
    EXPECT_EQ(b.sdVelGps, a.sdVelGps);
  }
  {
    KtbcHardwareParams a, b;
    a.setHardwareType(kCode), b.setHardwareType(kCode);
    fillKt(a, 2.5);
    // The negative clip value checks that the sign survives the tree.
    a.sdBarometer = 0.9, a.rawClipAcc = -100, a.rawClipGyr = 200, a.rawClipMag = 300;
    SettingsFile tree;
    a.writeToFile(tree, "4.5");
    // The class adds a section of its own, and that section alone must be enough to restore the
    // inherited members too.
    b.readFromFile(tree, "FUSA.KTC.hw4_5.");
    expectKtEqual(a, b);
    EXPECT_EQ(b.sdBarometer, 0.9);
    EXPECT_EQ(b.rawClipAcc, -100);
    EXPECT_EQ(b.rawClipGyr, 200);
    EXPECT_EQ(b.rawClipMag, 300);
    // The base section is still that of the first generation.
    KtHardwareParams base;
    base.setHardwareType(kCode);
    base.readFromFile(tree, "FUSA.KTd_C.hw4_5.");
    expectKtEqual(a, base);
  }
  {
    KtMk4HardwareParams a, b;
    a.setHardwareType(kCode), b.setHardwareType(kCode);
    fillMk4(a, 0.25);
    SettingsFile tree;
    a.writeToFile(tree, "2.1");
    EXPECT_EQ(tree.setting("FUSA.KTmk4.hw2_1.gp.hw_revision").toStdString(), "2.1");
    EXPECT_EQ(tree.setting("FUSA.KTmk4.hw2_1.A12.clipAcc").toZvReal(), 250.7);  // the fraction stays
    b.readFromFile(tree, "FUSA.KTmk4.hw2_1.");
    expectMk4Equal(a, b);
    SettingsFile none;
    // A revision without numbers still yields a valid section name, with 0 for both parts.
    a.writeToFile(none, "no numbers");
    EXPECT_TRUE(none.hasSetting("FUSA.KTmk4.hw0_0.gp.hw_revision"));
  }
  {
    KtMk4_700HardwareParams a, b;
    a.setHardwareType(kCode), b.setHardwareType(kCode);
    fillMk4(a, 0.75);
    a.sdBarometer = 1.25, a.biasTauAcc[1] = 9, a.sdPosGps[0] = 3, a.sdVelGps[1] = 4, a.magDelay = 0.02;
    SettingsFile tree;
    // The third number of the revision plays no part in the section name, so the values are read
    // back from hw7_3.
    a.writeToFile(tree, "7.3.9");
    b.readFromFile(tree, "FUSA.KTmk4.hw7_3.");
    expectMk4Equal(a, b);
    EXPECT_EQ(b.sdBarometer, 1.25);
    EXPECT_EQ(b.biasTauAcc, a.biasTauAcc);
    EXPECT_EQ(b.sdPosGps, a.sdPosGps);
    EXPECT_EQ(b.sdVelGps, a.sdVelGps);
    EXPECT_EQ(b.magDelay, 0.02);
  }
}

TEST(HardwareParams, OlderSpellingsStillRead) {
  // No hardware type is set on the reading object, so its part names fall back to A0 and G0, as in
  // the keys below.
  SettingsFile tree;
  tree.setSetting("p.sd_v_mag", Variant(0.5));
  tree.setSetting("p.sd_barometer", Variant(0.6));
  tree.setSetting("p.clipping_offset_mag", Variant(11));
  tree.setSetting("p.A0.acc_range", Variant(16.0));
  tree.setSetting("p.A0.sd_v_acc", Variant(0.01));
  tree.setSetting("p.A0.clipping_offset_acc", Variant(12));
  tree.setSetting("p.G0.gyr_range", Variant(35.0));
  tree.setSetting("p.G0.sd_v_gyr", Variant(0.02));
  tree.setSetting("p.G0.clipping_offset_gyr", Variant(13));
  KtbcHardwareParams bc;
  // The tree has no bias keys, so this read also shows that the class accepts their absence.
  bc.readFromFile(tree, "p.");
  EXPECT_EQ(bc.sdVMag, 0.5);
  EXPECT_EQ(bc.sdBarometer, 0.6);
  EXPECT_EQ(bc.rawClipMag, 11);
  EXPECT_EQ(bc.accRange, 16.0);
  EXPECT_EQ(bc.sdVAcc, 0.01);
  EXPECT_EQ(bc.rawClipGyr, 13);

  SettingsFile mk;
  KtMk4_700HardwareParams full;
  fillMk4(full, 0.0);
  // Writes a complete section first, because this class refuses missing keys such as biasCoeffAcc;
  // only the three entries under test are then changed.
  full.writeToFile(mk, "1.0");
  const std::string S = "FUSA.KTmk4.hw1_0.";
  // The current names are removed so that the values read back can come only from the older ones.
  mk.erase(S + "sdBarometer");
  mk.erase(S + "A0.biasTauAcc");
  mk.erase(S + "sdPosGps");
  mk.setSetting(S + "sd_barometer", Variant(2.5));
  // The older entry differs in place, not in spelling: it stands directly in the section instead
  // of under the part A0.
  mk.setSetting(S + "biasTauAcc", Variant(Vector3(1, 2, 3)));
  mk.setSetting(S + "sd_pos_gps", Variant(Vector3(4, 5, 6)));
  KtMk4_700HardwareParams back;
  back.readFromFile(mk, S);
  EXPECT_EQ(back.sdBarometer, 2.5);
  EXPECT_EQ(back.biasTauAcc, Vector3(1, 2, 3));
  // Index 2 is checked because this class keeps three position elements, where KtanHardwareParams
  // keeps two.
  EXPECT_EQ(back.sdPosGps[2], 6);
}

}  // namespace
