// The 700 per-step records: aiding, real-time parameters, output and the filter-step set.
#include <gtest/gtest.h>
#include <cstring>
#include <new>

#include <memory>
#include <string>
#include <vector>

#include "fusa700aiding.h"
#include "fusa700filteroutput.h"
#include "fusa700filtersteps.h"
#include "fusa700realtimeparameters.h"
#include "paramio.h"
#include "zorvek_fifoqueue.h"
#include "zorvek_vector.h"
#include "label_lists.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using testsupport::labels;
using testsupport::names;

namespace {

// The values are filled in whatever the flags say, so a test can tell a group that was skipped
// because of its flag from one that was never set.
Fusa700Aiding filled(bool mag, bool gnss, bool baro) {
  Fusa700Aiding a;
  a.mag = Vector3(0.25, -0.5, 0.75);
  a.gnss_pos = Vector3(52.1, 5.3, 12.5);
  a.gnss_vel = Vector3(1.5, -2.0, 0.125);
  a.gnss_heightMsl = 10.5;
  a.gnss_pAcc[0] = 2.5;
  a.gnss_pAcc[1] = 4.0;
  a.gnss_sAcc = 0.3;
  a.baro = 101325.0;
  a.magValid = mag;
  a.gnssValid = gnss;
  a.baroValid = baro;
  a.initialHeading = 1.25;
  a.hasInitialHeading = true;
  return a;
}

// A record whose every value differs from filled().
Fusa700Aiding other() {
  Fusa700Aiding a;
  a.mag = Vector3(9, 9, 9);
  a.gnss_pos = Vector3(8, 8, 8);
  a.gnss_vel = Vector3(7, 7, 7);
  a.gnss_heightMsl = 6;
  a.gnss_pAcc[0] = a.gnss_pAcc[1] = 5;
  a.gnss_sAcc = 4;
  a.baro = 3;
  // The flags start true and hasInitialHeading is the reverse of filled(), so a false flag in the
  // source has to be stored actively to be seen.
  a.magValid = a.gnssValid = a.baroValid = true;
  a.initialHeading = 2;
  a.hasInitialHeading = false;
  return a;
}

// These five keys share the one flag gnssValid: they are written, read and assigned together or
// not at all.
const char* const kGnssKeys[] = {"gnss.pos", "gnss.vel", "gnss.heightMsl", "gnss.pAcc", "gnss.sAcc"};

}  // namespace

// Over the eight flag combinations: what is written, what reads back, what assignment copies.
TEST(Fusa700Aiding, PersistedFormAndAssignmentOverTheFlags) {
  // Bit 0 is mag, bit 1 gnss and bit 2 baro; bits = 5, for example, is mag and baro without gnss.
  for (int bits = 0; bits < 8; ++bits) {
    const bool mag = bits & 1, gnss = bits & 2, baro = bits & 4;
    SCOPED_TRACE("mag " + std::to_string(mag) + " gnss " + std::to_string(gnss) + " baro " + std::to_string(baro));
    const Fusa700Aiding a = filled(mag, gnss, baro);
    SettingsFile tree;
    a.writeToFile(tree, "aid.");
    // These keys are written for every combination. "mag" is among them even when magValid is
    // false, unlike the gnss and baro values, which appear only with their flag.
    for (const char* k : {"magValid", "mag", "gnssValid", "baroValid", "initialHeading", "hasInitialHeading"})
      EXPECT_TRUE(tree.hasSetting("aid.", k)) << k;
    for (const char* k : kGnssKeys) EXPECT_EQ(tree.hasSetting("aid.", k), gnss) << k;
    EXPECT_EQ(tree.hasSetting("aid.", "baro"), baro);

    // Read into a record holding other values: flagged groups take the tree's, the rest keep theirs.
    Fusa700Aiding r = other();
    r.readFromFile(tree, "aid.");
    EXPECT_EQ(r.magValid, mag);
    EXPECT_EQ(r.gnssValid, gnss);
    EXPECT_EQ(r.baroValid, baro);
    // With magValid false the tree still holds a.mag, yet the record keeps its old vector: the
    // flag decides, not the presence of the key.
    EXPECT_TRUE(r.mag == (mag ? a.mag : other().mag));
    EXPECT_TRUE(r.gnss_pos == (gnss ? a.gnss_pos : other().gnss_pos));
    EXPECT_TRUE(r.gnss_vel == (gnss ? a.gnss_vel : other().gnss_vel));
    EXPECT_TRUE(r.gnss_pAcc == (gnss ? a.gnss_pAcc : other().gnss_pAcc));
    EXPECT_EQ(r.gnss_heightMsl, gnss ? a.gnss_heightMsl : other().gnss_heightMsl);
    EXPECT_EQ(r.gnss_sAcc, gnss ? a.gnss_sAcc : other().gnss_sAcc);
    EXPECT_EQ(r.baro, baro ? a.baro : other().baro);
    EXPECT_EQ(r.initialHeading, a.initialHeading);
    EXPECT_EQ(r.hasInitialHeading, a.hasInitialHeading);

    // Assignment: the same rule, except baro, which is always copied.
    Fusa700Aiding c = other();
    c = a;
    EXPECT_EQ(c.magValid, mag);
    EXPECT_EQ(c.gnssValid, gnss);
    EXPECT_TRUE(c.mag == (mag ? a.mag : other().mag));
    EXPECT_TRUE(c.gnss_pos == (gnss ? a.gnss_pos : other().gnss_pos));
    EXPECT_TRUE(c.gnss_vel == (gnss ? a.gnss_vel : other().gnss_vel));
    EXPECT_TRUE(c.gnss_pAcc == (gnss ? a.gnss_pAcc : other().gnss_pAcc));
    EXPECT_EQ(c.gnss_heightMsl, gnss ? a.gnss_heightMsl : other().gnss_heightMsl);
    EXPECT_EQ(c.gnss_sAcc, gnss ? a.gnss_sAcc : other().gnss_sAcc);
    // Holds for baroValid false too: the target ends up with 101325.0, whereas reading a tree
    // would have left its 3.
    EXPECT_EQ(c.baro, a.baro);
    EXPECT_EQ(c.initialHeading, a.initialHeading);
    EXPECT_EQ(c.hasInitialHeading, a.hasInitialHeading);
  }
}

TEST(Fusa700Aiding, ConstructionAndSelfAssignment) {
  Fusa700Aiding a;
  // The vectors have their fixed lengths from construction on; gnss_pAcc has two elements, the
  // other three have three.
  EXPECT_EQ(a.mag.size, 3u);
  EXPECT_EQ(a.gnss_pos.size, 3u);
  EXPECT_EQ(a.gnss_vel.size, 3u);
  EXPECT_EQ(a.gnss_pAcc.size, 2u);
  EXPECT_FALSE(a.magValid || a.gnssValid || a.baroValid || a.hasInitialHeading);
  EXPECT_EQ(a.initialHeading, 0.0);
  Fusa700Aiding b = filled(true, true, true);
  // Assigning through a reference avoids the compiler's self-assignment warning while still
  // running the operator on one and the same object.
  Fusa700Aiding& self = b;
  b = self;
  EXPECT_TRUE(b.gnss_pos == filled(true, true, true).gnss_pos);
}

// A record made in memory that held other values has every value zero: "mag" is written
// even when magValid is false, so a record read without it wrote whatever the memory held
// (and each round trip something else).
TEST(Fusa700Aiding, NewRecordsHoldZerosAndWriteTheSameTreeEveryTime) {
  // A raw buffer with the record's alignment lets the test choose which bytes the constructor
  // finds. A plain local could happen to lie on zeroed memory and hide a member left unset.
  alignas(Fusa700Aiding) unsigned char memory[sizeof(Fusa700Aiding)];
  std::memset(memory, 0x5a, sizeof memory);
  // Written without parentheses on purpose: "Fusa700Aiding()" may zero the memory before the
  // constructor runs, which would hide unset members.
  Fusa700Aiding* a = new (memory) Fusa700Aiding;  // default-initialised, as a local is
  // The casts to the common base give the braced list one element type, so that vectors of three
  // and of two elements can go through the same loop.
  for (const Vector& v : {static_cast<const Vector&>(a->mag), static_cast<const Vector&>(a->gnss_pos),
                          static_cast<const Vector&>(a->gnss_vel), static_cast<const Vector&>(a->gnss_pAcc)})
    for (size_t i = 0; i < v.size; ++i) EXPECT_EQ(v[i], 0.0) << i;
  // Placement new has no matching delete, so the destructor is called by hand before the buffer is
  // used again.
  a->~Fusa700Aiding();

  SettingsFile in;
  paramio::put(in, "a.", "magValid", false);
  // Stored but not to be read, since magValid is false. If it were read, the text checked below
  // would show 1 2 3 instead of zeros.
  paramio::put(in, "a.", "mag", Vector3(1.0, 2.0, 3.0));
  paramio::put(in, "a.", "gnssValid", false);
  paramio::put(in, "a.", "baroValid", false);
  paramio::put(in, "a.", "baro", 0.0);
  paramio::put(in, "a.", "initialHeading", 0.0);
  paramio::put(in, "a.", "hasInitialHeading", false);
  std::string first;
  for (int round = 0; round < 2; ++round) {
    // Each round starts from a different byte pattern, so a member that kept its memory contents
    // would make the two texts differ.
    std::memset(memory, round ? 0x7f : 0x5a, sizeof memory);
    Fusa700Aiding* r = new (memory) Fusa700Aiding;  // default-initialised, as a local is
    r->readFromFile(in, "a.");
    SettingsFile out;
    r->writeToFile(out, "a.");
    std::string text;
    out.writeZvaString("", text, "test");
    if (round == 0) first = text;
    // In round 0 this compares the text with itself; the real comparison comes in round 1.
    EXPECT_EQ(text, first);
    EXPECT_NE(text.find("a.mag=V:3: 0 0 0"), std::string::npos) << text;
    r->~Fusa700Aiding();
  }
}

TEST(Fusa700Aiding, ReadFailures) {
  // magValid false: a stored "mag" is not read.
  {
    SettingsFile t;
    filled(false, false, false).writeToFile(t, "");
    // Replaces the vector that filled() wrote, so the tree holds a well-formed "mag" that differs
    // from the record's and would be noticed if read.
    paramio::put(t, "", "mag", static_cast<const ZvVector&>(Vector3(1, 2, 3)));
    Fusa700Aiding r = other();
    r.readFromFile(t, "");
    EXPECT_TRUE(r.mag == other().mag);
  }
  // gnssValid without "gnss.pos" (missing, or of another length): code 271, text "gnss.pos".
  for (int misshapen = 0; misshapen < 2; ++misshapen) {
    SettingsFile t;
    // With magValid false no "mag" key is needed, so the read gets past this group and fails at
    // the gnss values.
    paramio::put(t, "p.", "magValid", false);
    paramio::put(t, "p.", "gnssValid", true);
    if (misshapen) paramio::put(t, "p.", "gnss.pos", static_cast<const ZvVector&>(Vector(2)));
    Fusa700Aiding r;
    try {
      r.readFromFile(t, "p.");
      ADD_FAILURE() << "no exception";
    } catch (const ZvException& e) {
      // Missing and wrongly sized give the same error, and its text is the bare key without the
      // "p." prefix, unlike the missing "baro" case below.
      EXPECT_EQ(e.resultValue(), 271);
      EXPECT_EQ(e.text(), "gnss.pos");
    }
  }
  // baroValid without "baro": the plain missing-setting error naming the key.
  {
    SettingsFile t;
    paramio::put(t, "p.", "magValid", false);
    paramio::put(t, "p.", "gnssValid", false);
    paramio::put(t, "p.", "baroValid", true);
    Fusa700Aiding r;
    try {
      r.readFromFile(t, "p.");
      ADD_FAILURE() << "no exception";
    } catch (const ZvException& e) {
      // A missing "baro" is not turned into 271; the error passes through as it is, with the full
      // key "p.baro".
      EXPECT_NE(e.resultValue(), 271);
      EXPECT_NE(std::string(e.what()).find("p.baro"), std::string::npos) << e.what();
      // The flag is read before its value, and a failed read does not roll back, so the record can
      // be left with baroValid true and no new baro.
      EXPECT_TRUE(r.baroValid);  // values read before the failure stay
    }
  }
}

TEST(Fusa700FilterSteps, EnableStepsTable) {
  // The order in which enabledSteps() reports, whatever order the steps were enabled in.
  const std::vector<std::string> all = {"init", "decisionLogic", "updateGnssState", "predict", "correct",
                                        "gnssUpdate", "baroUpdate", "magUpdate", "magAidedVruUpdate",
                                        "holonomicConstraintUpdate", "accUpdate", "noRotationUpdate",
                                        "localConstantUpdate", "default"};
  struct Case {
    std::vector<const char*> in;
    bool ok;
    std::vector<std::string> on;
  };
  // Names match without regard to case, and an empty list means the default flow. The list is
  // worked through from the front and stops at the first unknown name: "predict", "bogus",
  // "correct" returns false with predict on and correct off. The last row gives the names in
  // another order and still gets the fixed one back.
  const Case cases[] = {
      {{}, true, {"default"}},
      {{"Predict", "CORRECT"}, true, {"predict", "correct"}},
      {{"predict", "bogus", "correct"}, false, {"predict"}},
      {{"bogus"}, false, {}},
      {{"noRotationUpdate"}, true, {"noRotationUpdate"}},
      {{"default", "bogus"}, false, {"default"}},
      {{"DEFAULT", "localconstantupdate", "noRotationUpdate", "accUpdate", "HolonomicConstraintUpdate",
        "magAidedVruUpdate", "magUpdate", "baroUpdate", "gnssUpdate", "correct", "predict", "updateGnssState",
        "decisionlogic", "init"},
       true,
       all},
  };
  for (const Case& c : cases) {
    Fusa700FilterSteps s;
    // The row with only "bogus" expects no step at all, so the old flags are cleared even when the
    // call fails.
    s.predict = s.localConstantUpdate = true;  // cleared by every call
    EXPECT_EQ(s.enableSteps(labels(c.in)), c.ok);
    LabelList on;
    s.enabledSteps(on);
    EXPECT_EQ(names(on), c.on);
  }

  Fusa700FilterSteps s;
  LabelList on;
  s.enabledSteps(on);
  EXPECT_EQ(names(on), (std::vector<std::string>{"default"}));
  LabelList avail;
  // availableSteps() must replace what the list holds; an append would leave "stale" in front.
  avail.append(Label("stale"));
  s.availableSteps(avail);
  std::vector<std::string> expected = all;
  // Index 11 is noRotationUpdate. enableSteps() accepts it and enabledSteps() reports it, but it
  // is not offered among the available steps, which leaves 14 - 1 = 13 names.
  expected.erase(expected.begin() + 11);
  EXPECT_EQ(names(avail), expected);  // thirteen names
  EXPECT_STREQ(Fusa700FilterSteps::LABEL_NOROTUPDATE, "noRotationUpdate");
  EXPECT_STREQ(Fusa700FilterSteps::LABEL_HOLONOMICCONSTRAINTUPDATE, "holonomicConstraintUpdate");
}

TEST(Fusa700FilterSteps, CopyAndDuplicateAreIndependent) {
  Fusa700FilterSteps s;
  ASSERT_TRUE(s.enableSteps(labels({"init", "baroUpdate", "noRotationUpdate"})));
  const std::vector<std::string> set = {"init", "baroUpdate", "noRotationUpdate"};
  // duplicate() hands over a new object through the base pointer, and the caller has to delete it.
  std::unique_ptr<FusaFilterSteps> d(s.duplicate());
  ASSERT_NE(d, nullptr);
  Fusa700FilterSteps copy(s);
  // The same list is reused for every query below, which works because enabledSteps() empties it
  // before filling it.
  LabelList on;
  d->enabledSteps(on);
  EXPECT_EQ(names(on), set);
  copy.enabledSteps(on);
  EXPECT_EQ(names(on), set);
  // Both copies are changed in different ways, one by a call and one by a direct write to a flag;
  // the original must show neither change.
  ASSERT_TRUE(d->enableSteps(LabelList()));
  copy.defaultFlow = true;
  s.enabledSteps(on);
  EXPECT_EQ(names(on), set);
  d->enabledSteps(on);
  EXPECT_EQ(names(on), (std::vector<std::string>{"default"}));
}

TEST(Fusa700FilterOutput, Defaults) {
  Fusa700FilterOutput o;
  EXPECT_EQ(o.sampleTime, 0.0);
  // The rotations start as the identity, not as four zeros, so using them before the first result
  // leaves a vector unturned.
  EXPECT_TRUE(o.q_ls == Quaternion(1, 0, 0, 0));
  EXPECT_TRUE(o.qCorrection == Quaternion(1, 0, 0, 0));
  // The one flag checked here that starts out true.
  EXPECT_TRUE(o.zruRunStatusFlag);
  EXPECT_EQ(o.zruSamplesToProcess, 0);
  for (const Vector3* v : {&o.gyrBias, &o.accBias, &o.magField, &o.g_l, &o.latLongAlt, &o.velocity})
    EXPECT_TRUE(*v == Vector3(0, 0, 0));
  EXPECT_EQ(o.heightMsl, 0.0);
  EXPECT_EQ(o.filterMode, 0);
  EXPECT_FALSE(o.ready || o.doMagUpdate || o.orientationValid || o.gnssUpdate);
  // The nested output record has to be initialised along with the outer one.
  EXPECT_EQ(o.iccOutput.kMag(0, 0), 0.0);
  Fusa700RealTimeParameters rt;
  EXPECT_EQ(rt.noRotationDuration, 0);
  EXPECT_FALSE(rt.repMo);
}

TEST(Fusa700Records, FifoQueueOfVectorsIsDestroyedWhole) {
  // Wrapped rings of several capacities, and one without storage; LeakSanitizer and the
  // address checker see every array freed once.
  for (size_t capacity : {0u, 1u, 3u, 8u}) {
    auto* q = new FifoQueueBasic<Vector3>(capacity);
    // Eleven pushes of 0 to 10 overwrite the oldest entries. With capacity 3 the ring ends up
    // holding 8, 9, 10, so at(0) is 11 - 3 = 8 and at(2) is 10; capacity 8 leaves 3 to 10.
    for (int i = 0; i < 11; ++i) q->push(Vector3(i, 2.0 * i, 3.0 * i));
    if (capacity > 0) {
      ASSERT_EQ(q->count(), capacity);
      EXPECT_EQ(q->at(0)[0], 11.0 - capacity);  // the oldest after the wrap
      EXPECT_EQ(q->at(capacity - 1)[0], 10.0);
    } else {
      // A queue without storage accepts push() and drops the value; it must not write or compute
      // an index from a zero capacity.
      EXPECT_EQ(q->count(), 0u);
    }
    // Deleted inside the loop because the destructor is what is being tested, here after the ring
    // has wrapped or with no storage at all.
    delete q;
  }
}
