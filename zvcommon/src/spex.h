// The device-specification record: one 1320-byte block (five pages of 264 bytes)
// in four layouts, told apart by the version byte at offset 29.
//
// Spex is the polymorphic record: every field of the catalogue below has a presence
// test, a getter and a setter. The base class is the record of no version, whose
// fields are all absent: getters give defaults and setters do nothing. Spex3 to
// Spex6 hold the block inline and read and write their fields in place.
#pragma once

#include <cstdint>
#include <cstring>

#include "fast_float.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace zorvek {

// The scrambling key: 215 bytes stored, the first 213 used cyclically.
extern const unsigned char spexDecodeString[215];

// Value kinds of the fields: the getter's type, the setter's argument, the default.
namespace spexkind {

template <typename T>
struct Integer {
  using type = T;
  using arg = T;
  static type fallback() { return 0; }
};
using U8 = Integer<uint8_t>;
using U16 = Integer<uint16_t>;
using U32 = Integer<uint32_t>;
using U64 = Integer<uint64_t>;

// Real-valued kinds are stored as count numbers: make builds the value from them,
// take writes them from a value.
struct Real {
  using type = double;
  using arg = double;
  static constexpr int count = 1;
  static type fallback() { return 0.0; }
  static type make(const double* v) { return v[0]; }
  static void take(arg value, double* v) { v[0] = value; }
};
template <int N>
struct VectorOf {
  using type = Vector;
  using arg = const Vector&;
  static constexpr int count = N;
  static type make(const double* v) { return Vector(N, v); }
  // The vector holds at least N elements.
  static void take(arg value, double* v) { std::memcpy(v, value.data, N * sizeof(double)); }
};
struct Vec3 : VectorOf<3> {
  static type fallback();  // (0, 0, 0)
};
struct Vec2 : VectorOf<2> {
  static type fallback();  // the empty vector
};
// Row by row.
struct Mat3 {
  using type = Matrix;
  using arg = const Matrix&;
  static constexpr int count = 9;
  static type fallback();  // 3 x 3 zeros
  static type make(const double* v) { return Matrix(3, 3, v); }
  // Elements (r, c), r, c < 3, of a matrix of at least 3 x 3.
  static void take(arg m, double* v) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) v[3 * r + c] = m.data[r * m.stride + c];
  }
};
// w, x, y, z.
struct Quat {
  using type = Quaternion;
  using arg = const Quaternion&;
  static constexpr int count = 4;
  static type fallback() { return Quaternion(1.0, 0.0, 0.0, 0.0); }
  static type make(const double* v) { return Quaternion(v[0], v[1], v[2], v[3]); }
  static void take(arg q, double* v) { v[0] = q.w, v[1] = q.x, v[2] = q.y, v[3] = q.z; }
};

// Byte strings: the getter points into the block, the setter copies N bytes.
template <int N>
struct Bytes {
  using type = const unsigned char*;
  using arg = const unsigned char*;
  static constexpr int size = N;
  static type fallback() { return nullptr; }
};
using Bytes16 = Bytes<16>;
using Bytes20 = Bytes<20>;
using Bytes62 = Bytes<62>;
using Bytes120 = Bytes<120>;

template <typename M>
struct Fixed {
  using type = M;
  using arg = const M&;
  static type fallback() { return M(); }
};
using OutputConfiguration = Fixed<GenericMatrixF<unsigned short, 32ul, 2ul>>;
using Whitelist = Fixed<GenericMatrixF<unsigned int, 8ul, 1ul>>;
using PortConfig = Fixed<GenericMatrixF<unsigned int, 1ul, 4ul>>;
using CanOutputConfig = Fixed<GenericMatrixF<unsigned short, 16ul, 3ul>>;
using StringOutputConfig = Fixed<GenericMatrixF<unsigned int, 1ul, 2ul>>;

}  // namespace spexkind

// The field catalogue in slot order: X(name, Name, kind, forwarding), where
// forwarding says what SpexManager forwards: GS presence, getter and setter; G
// presence and getter; N nothing (the manager has its own deviceId).
#define ZV_SPEX_FIELDS(X) \
  X(deviceId, DeviceId, U32, N) \
  X(productCode, ProductCode, Bytes20, G) \
  X(locationId, LocationId, U16, GS) \
  X(hardwareVersion, HardwareVersion, U16, G) \
  X(ktsVersion, KtsVersion, U16, G) \
  X(offsetAcc, OffsetAcc, Vec3, G) \
  X(offsetGyr, OffsetGyr, Vec3, G) \
  X(offsetMag, OffsetMag, Vec3, GS) \
  X(rAcc, RAcc, Mat3, G) \
  X(rGyr, RGyr, Mat3, G) \
  X(rMag, RMag, Mat3, GS) \
  X(gainAcc, GainAcc, Vec3, G) \
  X(gainGyr, GainGyr, Vec3, G) \
  X(gainMag, GainMag, Vec3, GS) \
  X(tempLinOffsetAcc, TempLinOffsetAcc, Vec3, G) \
  X(tempLinOffsetGyr, TempLinOffsetGyr, Vec3, G) \
  X(tempLinOffsetMag, TempLinOffsetMag, Vec3, GS) \
  X(tempLinGainAcc, TempLinGainAcc, Vec3, G) \
  X(tempLinGainGyr, TempLinGainGyr, Vec3, G) \
  X(tempLinGainMag, TempLinGainMag, Vec3, GS) \
  X(tempQuadOffsetGyr, TempQuadOffsetGyr, Vec3, G) \
  X(tempQuadGainGyr, TempQuadGainGyr, Vec3, G) \
  X(gpsLeverArm, GpsLeverArm, Vec3, GS) \
  X(gyrOffsetAccDependency, GyrOffsetAccDependency, Mat3, G) \
  X(factoryMode, FactoryMode, U16, GS) \
  X(magneticDeclination, MagneticDeclination, Real, GS) \
  X(hardwareRevisionRevision, HardwareRevisionRevision, U8, G) \
  X(ktsRevisionRevision, KtsRevisionRevision, U8, G) \
  X(lastKnownLatLongAlt, LastKnownLatLongAlt, Vec3, GS) \
  X(oneSigmaNoiseBaro, OneSigmaNoiseBaro, Real, G) \
  X(gainBaro, GainBaro, Real, G) \
  X(offsetBaro, OffsetBaro, Real, G) \
  X(tempModelBaro, TempModelBaro, Real, G) \
  X(sigmaNoiseAcc, SigmaNoiseAcc, Vec3, G) \
  X(sigmaNoiseGyr, SigmaNoiseGyr, Vec3, G) \
  X(sigmaNoiseMag, SigmaNoiseMag, Vec3, G) \
  X(staticCalResiduals, StaticCalResiduals, Vec3, G) \
  X(testAndCalDate, TestAndCalDate, U16, G) \
  X(testPersonId, TestPersonId, U16, G) \
  X(outputMode, OutputMode, U16, GS) \
  X(outputSettings, OutputSettings, U32, GS) \
  X(fusaScenario, FusaScenario, U16, GS) \
  X(deviceSettingsFlags, DeviceSettingsFlags, U16, GS) \
  X(samplePeriod, SamplePeriod, U16, GS) \
  X(errorMode, ErrorMode, U16, GS) \
  X(extendedOutputMode, ExtendedOutputMode, U16, GS) \
  X(outputSkipFactor, OutputSkipFactor, U16, GS) \
  X(syncInMode, SyncInMode, U16, GS) \
  X(syncInSkipFactor, SyncInSkipFactor, U16, GS) \
  X(syncInOffset, SyncInOffset, U32, GS) \
  X(syncOutMode, SyncOutMode, U16, GS) \
  X(syncOutSkipFactor, SyncOutSkipFactor, U16, GS) \
  X(syncOutOffset, SyncOutOffset, U32, GS) \
  X(syncOutPulseWidth, SyncOutPulseWidth, U32, GS) \
  X(baudrate, Baudrate, U16, GS) \
  X(processingFlags, ProcessingFlags, U16, GS) \
  X(objectAlignment, ObjectAlignment, Mat3, GS) \
  X(headingOffset, HeadingOffset, Real, GS) \
  X(gyroBiasEstimation, GyroBiasEstimation, Vec3, GS) \
  X(lastKnownTicksPerSecond, LastKnownTicksPerSecond, U32, G) \
  X(gravityMagnitude, GravityMagnitude, Real, GS) \
  X(rs485AcknowledgeTransmissionDelay, Rs485AcknowledgeTransmissionDelay, U16, GS) \
  X(stringOutputReportType, StringOutputReportType, U16, GS) \
  X(hid, Hid, U32, GS) \
  X(gpsPrintHardwareVersion, GpsPrintHardwareVersion, U16, G) \
  X(gpsConfigurationSettingsVersion, GpsConfigurationSettingsVersion, U16, G) \
  X(accRange, AccRange, Real, G) \
  X(gyrRange, GyrRange, Real, G) \
  X(sdVAcc, SdVAcc, Real, G) \
  X(sdVGyr, SdVGyr, Real, G) \
  X(sdVMag, SdVMag, Real, G) \
  X(deltaAccBias, DeltaAccBias, Real, G) \
  X(deltaGyrBias, DeltaGyrBias, Real, G) \
  X(sdInitAccBias, SdInitAccBias, Real, G) \
  X(sdInitGyrBias, SdInitGyrBias, Real, G) \
  X(fDynamicGyro, FDynamicGyro, Real, G) \
  X(sdBarometer, SdBarometer, Real, G) \
  X(sdPosGps, SdPosGps, Vec2, G) \
  X(sdVelGps, SdVelGps, Vec2, G) \
  X(programSelection, ProgramSelection, U8, G) \
  X(tempQuadOffsetAcc, TempQuadOffsetAcc, Vec3, G) \
  X(tempQuadGainAcc, TempQuadGainAcc, Vec3, G) \
  X(selfTest, SelfTest, U16, GS) \
  X(magField, MagField, Vec3, GS) \
  X(channellist, Channellist, U32, GS) \
  X(linkLostTime, LinkLostTime, U16, GS) \
  X(relStatTime, RelStatTime, U16, GS) \
  X(masterEvalTime, MasterEvalTime, U16, GS) \
  X(relStatGood, RelStatGood, U8, GS) \
  X(noConnectAcks, NoConnectAcks, U8, GS) \
  X(maxScans, MaxScans, U8, GS) \
  X(chargerEnable, ChargerEnable, U8, GS) \
  X(usbMode, UsbMode, U8, GS) \
  X(usbForceOff, UsbForceOff, U8, GS) \
  X(rawAccClip, RawAccClip, U16, G) \
  X(rawGyrClip, RawGyrClip, U16, G) \
  X(rawMagClip, RawMagClip, U16, G) \
  X(bomVersion, BomVersion, U16, G) \
  X(busId, BusId, U8, G) \
  X(commInterfaceSel, CommInterfaceSel, U16, G) \
  X(outputConfiguration, OutputConfiguration, OutputConfiguration, GS) \
  X(clockCorrectionTicks, ClockCorrectionTicks, U32, G) \
  X(stringOutputType, StringOutputType, U16, GS) \
  X(sdiFrequency, SdiFrequency, U16, GS) \
  X(optionFlags, OptionFlags, U32, GS) \
  X(gnssPlatform, GnssPlatform, U16, GS) \
  X(dataOutputDelay, DataOutputDelay, U16, GS) \
  X(gnssReceiver, GnssReceiver, U16, GS) \
  X(gnssReceiverBaudrate, GnssReceiverBaudrate, U16, GS) \
  X(gnssReceiverInputRate, GnssReceiverInputRate, U16, GS) \
  X(gnssReceiverOptions, GnssReceiverOptions, U32, GS) \
  X(fusaFrequency, FusaFrequency, U16, GS) \
  X(controlInputFlags, ControlInputFlags, U16, GS) \
  X(estEngineFlags, EstEngineFlags, U16, GS) \
  X(syncSettings, SyncSettings, Bytes120, GS) \
  X(whitelist, Whitelist, Whitelist, GS) \
  X(lastKnownDate, LastKnownDate, U16, GS) \
  X(quatRotSensor, QuatRotSensor, Quat, GS) \
  X(quatRotLocal, QuatRotLocal, Quat, GS) \
  X(holonomicAxis, HolonomicAxis, Vec3, GS) \
  X(noiseDensityAcc, NoiseDensityAcc, Vec3, G) \
  X(noiseDensityGyr, NoiseDensityGyr, Vec3, G) \
  X(tempLinNoiseGyr, TempLinNoiseGyr, Real, G) \
  X(rateOfTurnOffset, RateOfTurnOffset, Vec3, G) \
  X(ndAcc, NdAcc, Vec3, G) \
  X(ndGyr, NdGyr, Vec3, G) \
  X(sdBiasTauAcc, SdBiasTauAcc, Vec3, G) \
  X(sdBiasTauGyr, SdBiasTauGyr, Vec3, G) \
  X(biasCoeffAcc, BiasCoeffAcc, Vec3, G) \
  X(biasCoeffGyr, BiasCoeffGyr, Vec3, G) \
  X(dynBoostGyr, DynBoostGyr, Real, G) \
  X(dynBoostAcc, DynBoostAcc, Real, G) \
  X(dynBoostGainGyr, DynBoostGainGyr, Real, G) \
  X(dynBoostGainAcc, DynBoostGainAcc, Real, G) \
  X(stMinAcc, StMinAcc, U16, G) \
  X(stMaxAcc, StMaxAcc, U16, G) \
  X(stMinGyr, StMinGyr, U16, G) \
  X(stMaxGyr, StMaxGyr, U16, G) \
  X(tempQuadOffsetMag, TempQuadOffsetMag, Vec3, GS) \
  X(tempQuadGainMag, TempQuadGainMag, Vec3, GS) \
  X(samplesAvgMag, SamplesAvgMag, U16, G) \
  X(stMinMag, StMinMag, U16, G) \
  X(stMaxMag, StMaxMag, U16, G) \
  X(sdMag, SdMag, Vec3, G) \
  X(sdGpsPos, SdGpsPos, Vec2, G) \
  X(sdGpsVel, SdGpsVel, Vec2, G) \
  X(startOfFreeSpexSpace, StartOfFreeSpexSpace, U16, G) \
  X(productVariant, ProductVariant, U32, G) \
  X(serialNumber, SerialNumber, U64, N) \
  X(manufacturerId, ManufacturerId, Bytes16, G) \
  X(portConfig, PortConfig, PortConfig, GS) \
  X(canConfig, CanConfig, U32, GS) \
  X(canOutputConfig, CanOutputConfig, CanOutputConfig, GS) \
  X(filterProfile, FilterProfile, Bytes62, GS) \
  X(magDelay, MagDelay, Real, G) \
  X(stringOutputConfig, StringOutputConfig, StringOutputConfig, GS)

class Spex {
 public:
  static constexpr int kBlockSize = 1320;
  static constexpr int kPageSize = 264;
  static constexpr int kKeyLength = 213;

  Spex() = default;
  virtual ~Spex();

  virtual unsigned char* pointerToData();
  virtual const unsigned char* pointerToData() const;
  virtual int dataSize() const;
  // Loads size bytes of data (limited to 0..1320), unscrambling them when decode.
  virtual void initializeFromBuffer(const unsigned char* data, int size, bool decode);
  // Writes the scrambled block to out and returns 1320; a null out only returns
  // the size.
  virtual int getEncryptedSpexData(unsigned char* out) const;

#define ZV_SPEX_DECLARE_BASE(name, Name, kind, forwarding) \
  typedef spexkind::kind Kind_##name;                      \
  virtual bool has##Name() const;                          \
  virtual Kind_##name::type name() const;                  \
  virtual void set##Name(Kind_##name::arg value);
  ZV_SPEX_FIELDS(ZV_SPEX_DECLARE_BASE)
#undef ZV_SPEX_DECLARE_BASE

  // XORs length bytes of src with the key stream from position start into dst
  // (which may be src). Applying it twice restores the input.
  static void codeSpex(const void* src, void* dst, int length, int start);
  // The same key stream applied in 32-bit words.
  static void codeSpex32(const void* src, void* dst, int length, int start);

 protected:
  Spex(const Spex&) = default;
  Spex& operator=(const Spex&) = default;

  // Loading and storing shared by the versioned records.
  static void loadBlock(unsigned char* block, int& dataSize, const unsigned char* data, int size,
                        bool decode);
  static int storeBlock(const unsigned char* block, int dataSize, unsigned char* out);
  static void initBlock(unsigned char* block, int& dataSize, uint16_t ktsVersion);
};

// ---- Field access in place ---------------------------------------------------------

namespace spexenc {

// Element codings of the layouts.
struct FF {
  static constexpr int size = 6;
  static double read(const unsigned char* p) {
    FastFloat f;
    std::memcpy(&f, p, size);
    return double(f);
  }
  static void write(unsigned char* p, double v) {
    FastFloat f;
    f = v;
    std::memcpy(p, &f, size);
  }
};
// IEEE 754 single (float32) or double precision (float64); a setter narrows to
// float32 by rounding to nearest, ties to even.
template <typename T>
struct Ieee {
  static constexpr int size = sizeof(T);
  static double read(const unsigned char* p) {
    T f;
    std::memcpy(&f, p, size);
    return f;
  }
  static void write(unsigned char* p, double v) {
    const T f = static_cast<T>(v);
    std::memcpy(p, &f, size);
  }
};
using F32 = Ieee<float>;
using F64 = Ieee<double>;
struct INT {};  // integers of the kind's width, little-endian
struct RAW {};  // byte strings

}  // namespace spexenc

namespace spexdetail {

template <typename E>
void readReals(const unsigned char* p, double* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = E::read(p + i * E::size);
}
template <typename E>
void writeReals(unsigned char* p, const double* in, int count) {
  for (int i = 0; i < count; ++i) E::write(p + i * E::size, in[i]);
}

template <typename T>
T readInt(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void writeInt(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Access<Kind, Encoding>: size in the block, get, set. Real-valued kinds go through
// their numbers in the element coding; integers, byte strings and fixed integer
// matrices have their own forms below.
template <typename K, typename E>
struct Access {
  static constexpr int size = K::count * E::size;
  static typename K::type get(const unsigned char* p) {
    double v[K::count];
    readReals<E>(p, v, K::count);
    return K::make(v);
  }
  static void set(unsigned char* p, typename K::arg value) {
    double v[K::count];
    K::take(value, v);
    writeReals<E>(p, v, K::count);
  }
};

template <typename T>
struct Access<spexkind::Integer<T>, spexenc::INT> {
  static constexpr int size = sizeof(T);
  static T get(const unsigned char* p) { return readInt<T>(p); }
  static void set(unsigned char* p, T v) { writeInt<T>(p, v); }
};

template <int N>
struct Access<spexkind::Bytes<N>, spexenc::RAW> {
  static constexpr int size = N;
  static const unsigned char* get(const unsigned char* p) { return p; }
  static void set(unsigned char* p, const unsigned char* src) {
    if (src) std::memcpy(p, src, N);
  }
};

// Fixed integer matrices, element (r, c) at (r * C + c) * sizeof(T).
template <typename T, size_t R, size_t C>
struct Access<spexkind::Fixed<GenericMatrixF<T, R, C>>, spexenc::INT> {
  using M = GenericMatrixF<T, R, C>;
  static constexpr int size = static_cast<int>(R * C * sizeof(T));
  static void fill(const unsigned char* p, M& m) {
    for (size_t k = 0; k < R * C; ++k) m.data[k] = readInt<T>(p + k * sizeof(T));
  }
  static M get(const unsigned char* p) {
    M m;
    fill(p, m);
    return m;
  }
  static void set(unsigned char* p, const M& m) {
    for (size_t k = 0; k < R * C; ++k) writeInt<T>(p + k * sizeof(T), m.data[k]);
  }
};

}  // namespace spexdetail

// Declarations and definitions shared by the versioned records. A layout is a list
// X(name, Name, offset, encoding) of the fields the version holds.

#define ZV_SPEX_DECLARE_FIELD(name, Name, offset, enc) \
  static constexpr int kOffset_##name = (offset);      \
  bool has##Name() const override;                     \
  Kind_##name::type name() const override;             \
  void set##Name(Kind_##name::arg value) override;

#define ZV_SPEX_ACCESS(name, enc) ::zorvek::spexdetail::Access<Kind_##name, ::zorvek::spexenc::enc>

// Defines the accessors of one field for the class named by ZV_SPEX_CLASS.
#define ZV_SPEX_DEFINE_FIELD(name, Name, offset, enc)                                   \
  bool ZV_SPEX_CLASS::has##Name() const { return true; }                                \
  ZV_SPEX_CLASS::Kind_##name::type ZV_SPEX_CLASS::name() const {                        \
    return ZV_SPEX_ACCESS(name, enc)::get(m_data + kOffset_##name);                     \
  }                                                                                     \
  void ZV_SPEX_CLASS::set##Name(Kind_##name::arg value) {                               \
    ZV_SPEX_ACCESS(name, enc)::set(m_data + kOffset_##name, value);                     \
  }

// The operations that fill a given fixed integer matrix from the block; a list of
// them is X(name, Name).
#define ZV_SPEX_DECLARE_FILL(name, Name) virtual void get##Name(Kind_##name::type& matrix) const;
#define ZV_SPEX_DEFINE_FILL(name, Name)                                     \
  void ZV_SPEX_CLASS::get##Name(Kind_##name::type& matrix) const {          \
    ZV_SPEX_ACCESS(name, INT)::fill(m_data + kOffset_##name, matrix);       \
  }

#define ZV_SPEX_RECORD_MEMBERS(Class)                                                  \
 public:                                                                               \
  Class();                                                                             \
  ~Class() override;                                                                   \
  Class(const Class&) = default;                                                       \
  Class& operator=(const Class&) = default;                                            \
  unsigned char* pointerToData() override { return m_data; }                           \
  const unsigned char* pointerToData() const override { return m_data; }               \
  int dataSize() const override { return m_dataSize; }                                 \
  void initializeFromBuffer(const unsigned char* data, int size, bool decode) override { \
    loadBlock(m_data, m_dataSize, data, size, decode);                                 \
  }                                                                                    \
  int getEncryptedSpexData(unsigned char* out) const override {                        \
    return storeBlock(m_data, m_dataSize, out);                                        \
  }                                                                                    \
                                                                                       \
 private:                                                                              \
  int m_dataSize;                                                                      \
  unsigned char m_data[kBlockSize];                                                    \
                                                                                       \
 public:

// Defines a versioned record: construction with its version word and the accessors
// of its layout. ZV_SPEX_CLASS names the class.
#define ZV_SPEX_DEFINE_RECORD(ktsVersionWord, layout)                          \
  ZV_SPEX_CLASS::ZV_SPEX_CLASS() { initBlock(m_data, m_dataSize, (ktsVersionWord)); } \
  ZV_SPEX_CLASS::~ZV_SPEX_CLASS() = default;                                   \
  layout(ZV_SPEX_DEFINE_FIELD)

}  // namespace zorvek

// Serial day numbers of the 1900 date system, in which serial 1 is 1 January 1900
// and serial 60 is 29 February 1900. Neither checks its input.
void convertExcelSerialDateToDMY(unsigned short serial, unsigned char& day, unsigned char& month,
                                 unsigned short& year);
int convertDMYToExcelSerialDate(unsigned char day, unsigned char month, unsigned short year);
