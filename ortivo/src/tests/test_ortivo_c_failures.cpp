// Memory exhaustion at every exported function: operator new fails on the calling thread
// from its n-th allocation on, for n = 0, 1, ... until a call completes without reaching
// the failure. No exception may leave an export, and a call that met the failure
// returns its failure value (null, 0, an emptied record) or, where the code it called
// recovered, its result. The journal is set, so the
// failure's ERROR line is formatted while memory is still exhausted.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include "journaller.h"
#include "orv_session_support.h"

using namespace orvtest;

namespace {

// Allocations left on this thread before operator new fails; negative: never fails.
thread_local long t_allocationsLeft = -1;
// True once an allocation has been refused on this thread. It is cleared before each exported
// call, so afterwards it tells a call that ran into the exhaustion from one that finished without
// reaching it.
thread_local bool t_failed = false;

// Counts down and then stays at 0, so exhaustion lasts until the test resets the counter, not for
// one request. With the counter at 2, two requests succeed and the third and all later ones throw.
// Being thread-local, the counter leaves allocations on other threads alone.
void* allocate(std::size_t n) {
  if (t_allocationsLeft == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  // A negative counter is left as it is, which keeps allocation unlimited outside the armed calls.
  if (t_allocationsLeft > 0) --t_allocationsLeft;
  // malloc(0) may return null, which would look like exhaustion, so a request for zero bytes asks
  // for one. A real null from malloc throws without setting t_failed, because it is not the
  // injected failure.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// These replace the global operators for the whole test program, so containers and strings go
// through the counter too.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
// The nothrow form has to report failure as null. The catch turns the exception into that, while
// t_failed is already set, so the failure is still counted.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Each delete form must be replaced along with new, because the memory comes from malloc and has
// to go back through free. The sized forms have no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

zorvek::Vector vector3(double a, double b, double c) {
  zorvek::Vector v(3);
  v[0] = a, v[1] = b, v[2] = c;
  return v;
}

// A record with a result filled by hand: D, o, four samples, the selection and residuals.
void giveResult(OrvInfo* info) {
  EmberOrvOutput& o = info->m_output;
  o.valid = true;
  o.map3D = true;
  o.D = zorvek::Matrix(3, 3);
  o.D.setIdentity(1.0);
  o.o = vector3(0.5, -0.25, 0.0);
  info->m_magFieldMeas = zorvek::Matrix(4, 3);
  info->m_verticalMeas = zorvek::Matrix(4, 3);
  o.magCorrected = zorvek::Matrix(4, 3);
  for (int i = 0; i < 4; ++i) {
    // The measured samples lie along x with norms 2, 3, 4 and 5, the corrected ones along z with
    // norms 1.00 to 1.03.
    info->m_magFieldMeas(i, 0) = 2.0 + i;
    info->m_verticalMeas(i, 2) = 1.0;
    o.magCorrected(i, 2) = 1.0 + 0.01 * i;
  }
  o.selection = zorvek::Vector(4);
  // Three samples are selected, so the getters of selected samples have rows to return and an
  // emptied record stands out from a real result.
  for (int i = 0; i < 3; ++i) o.selection[i] = 1.0;
  o.normalizedResidualMagnetic = zorvek::Matrix(100, 3);
  // Without this flag the getters treat the record as not processed and return empty records or
  // NaN, which the test could not tell from a failure value.
  info->m_hasResult = true;
}

class ExhaustionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    journalPath = tempFile("exhaustion.log");
    journal.reset(new Journaller(ZvString(journalPath.c_str()), true, ERROR));
    orvSetDebugLogger(journal.get());
  }
  void TearDown() override {
    // The library is detached before the journal it points to is destroyed; the other order would
    // leave it a dangling pointer. The fixture keeps ownership throughout.
    orvSetDebugLogger(nullptr);
    journal.reset();
    std::remove(journalPath.c_str());
    for (const std::string& f : files) std::remove(f.c_str());
    SessionTest::TearDown();
  }
  std::string journalPath;
  std::unique_ptr<Journaller> journal;
  // Paths removed in TearDown, so the files also go away when an ASSERT ends the test early.
  std::vector<std::string> files;
};

// One exported call; true when its outcome is the failure value.
struct Call {
  const char* name;
  // Works on the test's local variables through references, so it may run only while the test body
  // is active. Calls that have no failure value return true.
  std::function<bool()> run;
};

}  // namespace

TEST_F(ExhaustionTest, NoAllocationFailureLeavesAnExport) {
  ZvOrv* h = ZvOrv_construct();
  ASSERT_NE(nullptr, h);
  ZvOrv_addCallbackHandler(h, &client, 0);
  // The first id gets a record with a filled-in result. The second is not added to the handle, so
  // ZvOrv_startProcessing returns 0 for it even with memory to spare, and the interesting check
  // there is that nothing escapes.
  const ZvDeviceId id = ZvDeviceId_make(0x02680001), unknown = ZvDeviceId_make(0x99);
  h->addDevice(ZvString("x.ktb"), id);
  giveResult(h->getInfo(id));
  files.push_back(tempFile("exhaustion_result.bin"));
  files.push_back(tempFile("exhaustion_log.ktb"));
  const ZvString resultFile(files[0].c_str()), logFile(files[1].c_str()), missing("/nonexistent/none.ktb");
  ZvDeviceIdArray ids, unknownIds, found;
  ZvArray_append(&ids, &id);
  ZvArray_append(&unknownIds, &unknown);
  ZvStringArray names, logNames;
  // One name for one id: the array form of the file writer returns 0 when the two sizes differ,
  // which would hide its normal path.
  ZvArray_append(&names, &resultFile);
  ZvMatrix m;
  ZvVector v;
  ZvString s;
  ZvVersion version;
  ZvDeviceId outId;
  ZvResultValue result = 0;
  ZvMatrix_construct(&m, 0, 0, 0, nullptr, ZV_DATA_OWNED);
  ZvVector_construct(&v, 0, nullptr);
  // Records that hold something before the call, so an emptied one is seen.
  auto fillMatrix = [&] { ZvMatrix_assign(&m, 2, 2, 0, nullptr, 0); };
  auto fillVector = [&] { ZvVector_assign(&v, 2, nullptr); };
  // The function pointer is captured by value because it is a parameter of this lambda and is gone
  // when the closure runs. The handle, record and id belong to the test body and are captured by
  // reference.
  auto matrixCall = [&](const char* name, ZvMatrix* (*f)(ZvOrv*, ZvMatrix*, const ZvDeviceId*)) {
    return Call{name, [&, f] { return f(h, &m, &id)->rows == 0; }};
  };
  auto vectorCall = [&](const char* name, ZvVector* (*f)(ZvOrv*, ZvVector*, const ZvDeviceId*)) {
    return Call{name, [&, f] { return f(h, &v, &id)->size == 0; }};
  };
  // NaN is the failure value here, so the record needs its filled-in result: without one these
  // statistics can be NaN anyway.
  auto doubleCall = [&](const char* name, double (*f)(ZvOrv*, const ZvDeviceId*)) {
    return Call{name, [&, f] { return std::isnan(f(h, &id)); }};
  };
  // Receives the handle made by the ZvOrv_construct entry, so that the loop can destroy it once
  // memory is available again.
  ZvOrv* constructed = nullptr;
  const std::vector<Call> calls = {
      {"ZvOrv_construct", [&] { return (constructed = ZvOrv_construct()) == nullptr; }},
      {"ZvOrv_version", [&] { return ZvOrv_version(&version)->major == 0; }},
      {"orvDllPath", [&] { orvDllPath(&s); return true; }},
      {"ZvOrv_loadInputFile",
       [&] { return *ZvOrv_loadInputFile(h, &result, &missing, &unknownIds, &found) != ZV_RESULT_OK; }},
      {"ZvOrv_loadedDeviceIds", [&] { return ZvOrv_loadedDeviceIds(h, &found)->size == 0; }},
      {"ZvOrv_master", [&] { return ZvOrv_master(h, &outId, &unknown)->number == 0; }},
      {"ZvOrv_startLogging", [&] { return ZvOrv_startLogging(h, &unknown, &logFile) == 0; }},
      {"ZvOrv_startLogging_1", [&] { return ZvOrv_startLogging_1(h, &unknownIds, &names, &logNames) == 0; }},
      {"ZvOrv_stopLogging_1", [&] { return ZvOrv_stopLogging_1(h, &unknownIds) == 0; }},
      {"ZvOrv_startProcessing", [&] { return ZvOrv_startProcessing(h, &unknown) == 0; }},
      {"ZvOrv_writeResultToString", [&] { return ZvOrv_writeResultToString(h, &s, &id)->size == 0; }},
      {"ZvOrv_writeResultToFile", [&] { return ZvOrv_writeResultToFile(h, &id, &resultFile) == 0; }},
      {"ZvOrv_writeResultToFile_1", [&] { return ZvOrv_writeResultToFile_1(h, &ids, &names) == 0; }},
      {"ZvOrv_writeResultToKt", [&] { return ZvOrv_writeResultToKt(h, &id) == 0; }},
      {"ZvOrv_restorePreviousResults", [&] { ZvOrv_restorePreviousResults(h, &unknown); return true; }},
      {"ZvOrv_getVersion", [&] { return ZvOrv_getVersion(h, &version, &id)->major == 0; }},
      {"ZvOrv_isValid", [&] { return ZvOrv_isValid(h, &id) == 0; }},
      matrixCall("ZvOrv_getMagFieldMeas", ZvOrv_getMagFieldMeas),
      matrixCall("ZvOrv_getVerticalMeas", ZvOrv_getVerticalMeas),
      matrixCall("ZvOrv_getMagFieldOrv", ZvOrv_getMagFieldOrv),
      matrixCall("ZvOrv_getGeoSelMagFieldOrvModel", ZvOrv_getGeoSelMagFieldOrvModel),
      matrixCall("ZvOrv_getSoftIronCompensation", ZvOrv_getSoftIronCompensation),
      matrixCall("ZvOrv_getGeoSelMagFieldMeas", ZvOrv_getGeoSelMagFieldMeas),
      matrixCall("ZvOrv_getGeoSelMagFieldOrv", ZvOrv_getGeoSelMagFieldOrv),
      vectorCall("ZvOrv_getHardIronCompensation", ZvOrv_getHardIronCompensation),
      vectorCall("ZvOrv_getGeoSelOrv", ZvOrv_getGeoSelOrv),
      vectorCall("ZvOrv_getNormMagFieldMeas", ZvOrv_getNormMagFieldMeas),
      vectorCall("ZvOrv_getNormGeoSelMagFieldMeas", ZvOrv_getNormGeoSelMagFieldMeas),
      vectorCall("ZvOrv_getNormMagFieldOrv", ZvOrv_getNormMagFieldOrv),
      vectorCall("ZvOrv_getNormalizedHistResidualVertical", ZvOrv_getNormalizedHistResidualVertical),
      vectorCall("ZvOrv_getNormalizedHistResidualDipAngle", ZvOrv_getNormalizedHistResidualDipAngle),
      vectorCall("ZvOrv_getNormalizedHistResidualMagnetic", ZvOrv_getNormalizedHistResidualMagnetic),
      {"ZvOrv_getHistResidualsModel", [&] { return ZvOrv_getHistResidualsModel(h, &v)->size == 0; }},
      {"ZvOrv_getNormalizedHistResidualBins", [&] { return ZvOrv_getNormalizedHistResidualBins(h, &v)->size == 0; }},
      doubleCall("ZvOrv_getStdDevNormGeoSelMagFieldMeas", ZvOrv_getStdDevNormGeoSelMagFieldMeas),
      doubleCall("ZvOrv_getAvgValNormGeoSelMagFieldOrv", ZvOrv_getAvgValNormGeoSelMagFieldOrv),
      doubleCall("ZvOrv_getMaxErrorValNormGeoSelMagFieldOrv", ZvOrv_getMaxErrorValNormGeoSelMagFieldOrv),
  };
  int failuresMet = 0, recovered = 0;
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    bool completed = false;
    // A call that makes three allocations fails at n = 0, 1 and 2 and completes at n = 3, where
    // the counter reaches 0 but no fourth request comes. The upper bound ends the sweep for a call
    // that never completes.
    for (long n = 0; n < 100000 && !completed; ++n) {
      // Refilled before the counter is armed, so these allocations are not counted and a size of 0
      // comes from this call, not the previous round.
      fillMatrix();
      fillVector();
      bool escaped = false, failureValue = false;
      t_failed = false;
      t_allocationsLeft = n;
      try {
        failureValue = c.run();
      } catch (...) {
        escaped = true;
      }
      // Must come before anything else that allocates, such as destroying the handle, building an
      // assertion message or refilling the records; otherwise the test itself would run out of
      // memory.
      t_allocationsLeft = -1;
      // Runs in every round and resets the pointer, so a handle is neither leaked nor destroyed
      // twice when later entries run.
      if (constructed) ZvOrv_destruct(constructed), constructed = nullptr;
      ASSERT_FALSE(escaped) << "an exception left the export at allocation " << n;
      // A call that met the failure gives its failure value, unless the code it called
      // recovered (a diagnostic line left out) and the call succeeded.
      if (!t_failed) completed = true;
      else if (failureValue) ++failuresMet;
      else ++recovered;
    }
    // Fails when the sweep hit its upper bound while the call was still meeting the failure.
    EXPECT_TRUE(completed);
  }
  // The injection reached the library: most calls allocate through operator new.
  EXPECT_GT(failuresMet, 20);
  std::printf("%d exhausted calls gave their failure value, %d recovered\n", failuresMet, recovered);
  ZvMatrix_destruct(&m);
  ZvVector_destruct(&v);
  ZvOrv_removeCallbackHandler(h, &client, 0);
  ZvOrv_destruct(h);
}
