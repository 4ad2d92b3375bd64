/* A C11 client of the mapping library: the exported functions and the record layouts of
   ortivo.h only. It scans, records a tumbling device until the host has taken in 30 s
   of samples, maps it, checks the estimate against the distortion the world was given,
   writes the result to a file and to the device, and checks that a second recording
   (without the factory reset) shows corrected field norms of 1.

   orv_c_client <work prefix> <result file> <D_true: 9 values, row by row> <o_true: 3>
   Prints "D" and "o" lines (full precision) for the reader of the result file; exits 0
   only when every check passes. */
#include <math.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>
#include <time.h>

#include "ortivo.h"

enum {
  /* 30 s of sample time in 0.1 ms ticks: at the library's 100 Hz and a field noise of
     0.001, 10 s (1,000 samples) leave |D - D_true|_F near 1e-3, 30 s near 4e-4. */
  kRecordedTicks = 300000,
  kCheckedPackets = 200,   /* packets of the second recording */
  kFieldKind = 0xC020,     /* magnetic field item, identifier & 0xFFF0 */
  kSampleTimeKind = 0x1060 /* sample time item, 0.1 ms ticks */
};

typedef struct Client {
  ZvOrvCallbackPlainC table; /* first: the library passes the table's address */
  mtx_t mutex;
  atomic_int scans;
  ZvDeviceId scanned[4];
  int scannedCount;
  atomic_int done;
  ZvOrvResultValue grade;
  atomic_int errors;
  atomic_long packets;      /* live packets of the device, whole run */
  atomic_int timing;        /* sample time is followed while set */
  int haveFirstTime;
  uint32_t firstTime;
  atomic_long ticks;        /* sample time covered since timing was set */
  atomic_int checking;      /* norms are checked while set */
  long checked;             /* packets with a field while checking */
  double worstNormError;
} Client;

static Client* clientOf(ZvOrvCallbackPlainC* table) { return (Client*)table; }

static void onScanDone(ZvOrvCallbackPlainC* table, const ZvDeviceIdArray* devices) {
  Client* c = clientOf(table);
  mtx_lock(&c->mutex);
  const ZvDeviceId* ids = (const ZvDeviceId*)devices->data;
  c->scannedCount = 0;
  for (ZvSize i = 0; i < devices->size && c->scannedCount < 4; ++i) c->scanned[c->scannedCount++] = ids[i];
  mtx_unlock(&c->mutex);
  atomic_fetch_add(&c->scans, 1);
}

static void onOrvDone(ZvOrvCallbackPlainC* table, ZvDeviceId device, ZvOrvResultValue result) {
  Client* c = clientOf(table);
  (void)device;
  mtx_lock(&c->mutex);
  c->grade = result;
  mtx_unlock(&c->mutex);
  atomic_fetch_add(&c->done, 1);
}

static void onOrvError(ZvOrvCallbackPlainC* table, ZvDeviceId device, ZvResultValue error,
                       const ZvString* description) {
  const char* text = description && description->size ? (const char*)description->data : "";
  fprintf(stderr, "onOrvError %08llX %d %s\n", (unsigned long long)device.number, (int)error, text);
  atomic_fetch_add(&clientOf(table)->errors, 1);
}

static uint32_t be32(const uint8_t* b) {
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
}

/* One value of an item in its number format. */
static double decodeValue(const uint8_t* b, int format) {
  switch (format) {
    case 0: {
      const uint32_t bits = be32(b);
      float f;
      memcpy(&f, &bits, sizeof f);
      return f;
    }
    case 1:
      return (double)(int32_t)be32(b) / 1048576.0;
    case 2: {
      const int16_t integer = (int16_t)((uint16_t)b[4] << 8 | b[5]);
      return ((double)integer * 4294967296.0 + (double)be32(b)) / 4294967296.0;
    }
    default: {
      const uint64_t bits = (uint64_t)be32(b) << 32 | be32(b + 4);
      double d;
      memcpy(&d, &bits, sizeof d);
      return d;
    }
  }
}

/* The data of the packet's item of the kind and its identifier; null without one. */
static const uint8_t* packetItem(const ZvDataPacket* p, int kind, int* id, ZvSize* size) {
  const uint8_t* b = (const uint8_t*)p->items.data;
  const ZvSize n = p->items.size;
  for (ZvSize at = 0; b && at + 3 <= n;) {
    *id = b[at] << 8 | b[at + 1];
    *size = b[at + 2];
    if (at + 3 + *size > n) return NULL;
    if ((*id & 0xFFF0) == kind) return b + at + 3;
    at += 3 + *size;
  }
  return NULL;
}

/* The field of a packet; 0 without one. */
static int packetField(const ZvDataPacket* p, double m[3]) {
  static const int width[4] = {4, 4, 6, 8};
  int id;
  ZvSize size;
  const uint8_t* data = packetItem(p, kFieldKind, &id, &size);
  if (!data || size < (ZvSize)(3 * width[id & 3])) return 0;
  for (int k = 0; k < 3; ++k) m[k] = decodeValue(data + k * width[id & 3], id & 3);
  return 1;
}

static void onAllLiveDataAvailable(ZvOrvCallbackPlainC* table, ZvDeviceIdArray* devices,
                                   const ZvDataPacketPtrArray* packets) {
  Client* c = clientOf(table);
  (void)devices;
  ZvDataPacket* const* list = (ZvDataPacket* const*)packets->data;
  atomic_fetch_add(&c->packets, (long)packets->size);
  if (atomic_load(&c->timing)) {
    mtx_lock(&c->mutex);
    for (ZvSize i = 0; i < packets->size; ++i) {
      int id;
      ZvSize size;
      const uint8_t* t = list[i] ? packetItem(list[i], kSampleTimeKind, &id, &size) : NULL;
      if (!t || size < 4) continue;
      const uint32_t now = be32(t);
      if (!c->haveFirstTime) c->firstTime = now, c->haveFirstTime = 1;
      atomic_store(&c->ticks, (long)(uint32_t)(now - c->firstTime));
    }
    mtx_unlock(&c->mutex);
  }
  if (!atomic_load(&c->checking)) return;
  mtx_lock(&c->mutex);
  for (ZvSize i = 0; i < packets->size; ++i) {
    double m[3];
    if (!list[i] || !packetField(list[i], m)) continue;
    const double e = fabs(sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) - 1.0);
    if (e > c->worstNormError) c->worstNormError = e;
    ++c->checked;
  }
  mtx_unlock(&c->mutex);
}

static double seconds(void) {
  struct timespec t;
  timespec_get(&t, TIME_UTC);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

/* Waits until *counter reaches target; the time-out is an upper bound only. */
static int waitFor(atomic_long* counter, long target, double timeout) {
  const double end = seconds() + timeout;
  while (atomic_load(counter) < target) {
    if (seconds() > end) return 0;
    const struct timespec pause = {0, 1000000};
    thrd_sleep(&pause, NULL);
  }
  return 1;
}

static int waitForInt(atomic_int* counter, int target, double timeout) {
  const double end = seconds() + timeout;
  while (atomic_load(counter) < target) {
    if (seconds() > end) return 0;
    const struct timespec pause = {0, 1000000};
    thrd_sleep(&pause, NULL);
  }
  return 1;
}

/* Records of the caller: storage of its own, elements copied bitwise. */
static const ZvArrayDescriptor kChars = {1, NULL, NULL, NULL, NULL, "chars", NULL};
static const ZvArrayDescriptor kIds = {sizeof(ZvDeviceId), NULL, NULL, NULL, NULL, "ids", NULL};

static void stringConstruct(void* item) {
  ZvString* s = (ZvString*)item;
  memset(s, 0, sizeof *s);
  s->descriptor = &kChars;
}
static void stringCopy(void* item, const void* source) {
  const ZvString* src = (const ZvString*)source;
  ZvString* s = (ZvString*)item;
  *s = *src;
  s->data = NULL;
  s->reserved = s->size;
  s->flags = 0;
  if (src->size) {
    s->data = malloc(src->size);
    if (!s->data) abort();
    memcpy(s->data, src->data, src->size);
  }
}
static void stringDestruct(void* item) {
  ZvString* s = (ZvString*)item;
  free(s->data);
  s->data = NULL;
  s->size = s->reserved = 0;
}
static const ZvArrayDescriptor kStrings = {sizeof(ZvString), stringConstruct, stringCopy, stringDestruct,
                                           NULL, "strings", NULL};

static ZvString borrowedString(const char* text) {
  ZvString s = {(void*)text, strlen(text) + 1, strlen(text) + 1, ZV_DATA_BORROWED, &kChars};
  return s;
}

/* Releases an array the library filled: its elements, then its storage. */
static void releaseArray(ZvArray* a) {
  if (a->data && a->descriptor && a->descriptor->destruct)
    for (ZvSize i = 0; i < a->size; ++i) a->descriptor->destruct((char*)a->data + i * a->descriptor->elementSize);
  free(a->data);
  a->data = NULL;
  a->size = a->reserved = 0;
}

static int check(int ok, const char* what) {
  if (!ok) fprintf(stderr, "FAILED: %s\n", what);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 15) {
    fprintf(stderr, "usage: %s <work prefix> <result file> <D_true 9> <o_true 3>\n", argv[0]);
    return 2;
  }
  double dTrue[9], oTrue[3];
  for (int k = 0; k < 9; ++k) dTrue[k] = strtod(argv[3 + k], NULL);
  for (int k = 0; k < 3; ++k) oTrue[k] = strtod(argv[12 + k], NULL);
  char logName[1024], secondName[1024];
  snprintf(logName, sizeof logName, "%s_mapping.ktb", argv[1]);
  snprintf(secondName, sizeof secondName, "%s_second.ktb", argv[1]);
  int ok = 1;

  ZvVersion v1, v2;
  memset(&v1, 0, sizeof v1);
  memset(&v2, 0, sizeof v2);
  v1.extra.descriptor = v2.extra.descriptor = &kChars;
  orvDllVersion(&v1);
  ZvOrv_version(&v2);
  const char* e1 = v1.extra.size ? (const char*)v1.extra.data : "";
  const char* e2 = v2.extra.size ? (const char*)v2.extra.data : "";
  ok &= check(v1.major == 2019 && v1.minor == 3 && v1.revision == 2 && v1.build == 4006 &&
                  v1.repositoryRevision == 95750 && strcmp(e1, "built on 2019-10-11") == 0,
              "orvDllVersion gives 2019.3.2 build 4006 revision 95750 \"built on 2019-10-11\"");
  ok &= check(v2.major == v1.major && v2.minor == v1.minor && v2.revision == v1.revision && v2.build == v1.build &&
                  v2.repositoryRevision == v1.repositoryRevision && strcmp(e1, e2) == 0,
              "ZvOrv_version agrees with orvDllVersion");
  releaseArray(&v1.extra);
  releaseArray(&v2.extra);

  Client client;
  memset(&client, 0, sizeof client);
  client.table.onScanDone = onScanDone;
  client.table.onOrvDone = onOrvDone;
  client.table.onOrvError = onOrvError;
  client.table.onAllLiveDataAvailable = onAllLiveDataAvailable;
  client.grade = -1;
  if (mtx_init(&client.mutex, mtx_plain) != thrd_success) return 2;

  ZvOrv* h = ZvOrv_construct();
  if (!check(h != NULL, "ZvOrv_construct")) return 1;
  ZvOrv_addCallbackHandler(h, &client.table, 0);

  ok &= check(ZvOrv_scanOrvDevices(h) == 1, "ZvOrv_scanOrvDevices");
  ok &= check(waitForInt(&client.scans, 1, 120), "onScanDone");
  mtx_lock(&client.mutex);
  const int found = client.scannedCount;
  ZvDeviceId id = client.scanned[0];
  mtx_unlock(&client.mutex);
  if (!check(ok && found == 1, "one device scanned")) goto teardown;
  printf("device %08llX %s\n", (unsigned long long)id.number, id.productCode);

  /* Logging: one device, one file; stopped once the host has taken in 30 s of samples,
     whatever the machine's speed. */
  ZvDeviceIdArray ids = {&id, 1, 1, ZV_DATA_BORROWED, &kIds};
  ZvString name = borrowedString(logName);
  ZvStringArray names = {&name, 1, 1, ZV_DATA_BORROWED, &kStrings};
  ZvStringArray logNames = {NULL, 0, 0, 0, &kStrings};
  ok &= check(ZvOrv_startLogging_1(h, &ids, &names, &logNames) == 1, "ZvOrv_startLogging_1");
  atomic_store(&client.timing, 1);
  ok &= check(logNames.size == 1 && strcmp((const char*)((ZvString*)logNames.data)[0].data, logName) == 0,
              "the log file name comes back");
  ok &= check(waitFor(&client.ticks, kRecordedTicks, 600), "30 s of live samples");
  atomic_store(&client.timing, 0);
  ok &= check(ZvOrv_stopLogging_1(h, &ids) == 1, "ZvOrv_stopLogging_1");
  releaseArray(&logNames);
  if (!ok) goto teardown;

  ok &= check(ZvOrv_startProcessing_1(h, &ids) == 1, "ZvOrv_startProcessing_1");
  ok &= check(waitForInt(&client.done, 1, 900), "onOrvDone");
  mtx_lock(&client.mutex);
  const ZvOrvResultValue grade = client.grade;
  mtx_unlock(&client.mutex);
  printf("grade %d\n", (int)grade);
  ok &= check(grade == ZvOrvResultGood, "grade 3");
  ok &= check(atomic_load(&client.errors) == 0, "no onOrvError");

  /* D and o into the client's own fixed storage. */
  double dData[9] = {0}, oData[3] = {0};
  ZvMatrix d = {dData, 3, 3, 3, ZV_DATA_FIXED};
  ZvVector o = {oData, 3, ZV_DATA_FIXED};
  ZvOrv_getSoftIronCompensation(h, &d, &id);
  ZvOrv_getHardIronCompensation(h, &o, &id);
  ok &= check(d.rows == 3 && d.cols == 3 && o.size == 3, "D is 3 x 3 and o has 3 elements");
  double dErr = 0, oErr = 0;
  for (int i = 0; i < 3; ++i) {
    oErr += (oData[i] - oTrue[i]) * (oData[i] - oTrue[i]);
    for (int j = 0; j < 3; ++j) dErr += pow(dData[i * 3 + j] - dTrue[i * 3 + j], 2);
  }
  dErr = sqrt(dErr);
  oErr = sqrt(oErr);
  printf("D %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", dData[0], dData[1], dData[2], dData[3],
         dData[4], dData[5], dData[6], dData[7], dData[8]);
  printf("o %.17g %.17g %.17g\n", oData[0], oData[1], oData[2]);
  ZvMatrix samples = {NULL, 0, 0, 0, ZV_DATA_OWNED};
  ZvOrv_getMagFieldMeas(h, &samples, &id);
  printf("samples %llu, corrected norms %.6f +- %.3g\n", (unsigned long long)samples.rows,
         ZvOrv_getAvgValNormGeoSelMagFieldOrv(h, &id), ZvOrv_getStdDevNormGeoSelMagFieldOrv(h, &id));
  free(samples.data);
  printf("errors D %.3g o %.3g\n", dErr, oErr);
  ok &= check(dErr < 1e-3, "|D - D_true|_F < 1e-3");
  ok &= check(oErr < 1e-3, "|o - o_true| < 1e-3");

  ZvString resultName = borrowedString(argv[2]);
  ok &= check(ZvOrv_writeResultToFile(h, &id, &resultName) == 1, "ZvOrv_writeResultToFile");
  ok &= check(ZvOrv_writeResultToKt(h, &id) == 1, "ZvOrv_writeResultToKt");
  if (!ok) goto teardown;

  /* A second start keeps the written result: the live field is corrected. */
  ZvString second = borrowedString(secondName);
  const long start = atomic_load(&client.packets);
  atomic_store(&client.checking, 1);
  ok &= check(ZvOrv_startLogging(h, &id, &second) == 1, "ZvOrv_startLogging");
  ok &= check(waitFor(&client.packets, start + kCheckedPackets, 600), "live packets of the second start");
  atomic_store(&client.checking, 0);
  ok &= check(ZvOrv_stopLogging(h, &id) == 1, "ZvOrv_stopLogging");
  mtx_lock(&client.mutex);
  const long checked = client.checked;
  const double worst = client.worstNormError;
  mtx_unlock(&client.mutex);
  printf("second start: %ld fields, largest |norm - 1| %.3g\n", checked, worst);
  ok &= check(checked >= kCheckedPackets / 2, "fields in the live packets");
  ok &= check(worst < 0.01, "field norms within 0.01 of 1");

teardown:
  ZvOrv_removeCallbackHandler(h, &client.table, 0);
  ZvOrv_destruct(h);
  mtx_destroy(&client.mutex);
  remove(logName);
  remove(secondName);
  printf("%s\n", ok ? "PASSED" : "FAILED");
  return ok ? 0 : 1;
}
