// The KISS generator and its draws.
#include "zorvek_rng.h"

#include <cmath>
#include <ctime>
#include <utility>

#include "zorvek_settings.h"
#include "zorvek_variant.h"

namespace zorvek {

namespace {

// Produces repeatable random values from four 32-bit state words and one stored normal value.
// Fresh draws start from getUint32(), which advances all four words; doubles are built from two
// such draws, and normals, vectors, matrices and quaternions from doubles, so the order of calls
// decides the values. The settings methods save and restore the words together with the stored
// normal, so a restored generator continues the same sequence. The free functions at the end share
// one generator.
inline uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
inline uint32_t rotr(uint32_t x, int k) { return (x >> k) | (x << (32 - k)); }

}  // namespace

Rng::Rng() { seed(static_cast<uint32_t>(std::time(nullptr))); }

Rng::Rng(int s) { seed(static_cast<uint32_t>(s)); }

Rng::Rng(int jsr, int jcong, int z, int w, double cachedNormal, bool cached)
    : m_z(static_cast<uint32_t>(z)),
      m_w(static_cast<uint32_t>(w)),
      m_jsr(static_cast<uint32_t>(jsr)),
      m_jcong(static_cast<uint32_t>(jcong)),
      m_cache(cachedNormal),
      m_cached(cached) {}

void Rng::seed(uint32_t s) {
  // For s = 0 both rotations and sums leave just the constants, so the state does not start at
  // zero.
  m_z = rotl(s, 16) + 362436069u;
  m_w = rotr(s, 8) + 521288629u;
  m_jsr = s + 123456789u;
  m_jcong = rotl(s, 8) + 380116160u;
  // A normal left over from the earlier sequence would otherwise be the first one returned after
  // seeding.
  m_cache = 0.0;
  m_cached = false;
}

uint32_t Rng::getUint32() {
  // The low half is the value and the high half the carry. The largest result, 36969 * 65535 +
  // 65535 = 2422828950, still fits 32 bits.
  m_z = 36969u * (m_z & 65535u) + (m_z >> 16);
  m_w = 18000u * (m_w & 65535u) + (m_w >> 16);
  m_jsr ^= m_jsr << 17;
  m_jsr ^= m_jsr >> 13;
  m_jsr ^= m_jsr << 5;
  m_jcong = 69069u * m_jcong + 1234567u;
  return (((m_z << 16) + m_w) ^ m_jcong) + m_jsr;
}

uint32_t Rng::getUint32(unsigned int lo, unsigned int hi) {
  if (hi < lo) std::swap(lo, hi);
  // The span of the full range wraps to 0, which the return line must catch before the modulo.
  // With lo = 10 and hi = 12 the span is 3, and a draw of 7 gives 11.
  const uint32_t span = hi - lo + 1u;
  const uint32_t k = getUint32();
  return span == 0 ? lo + k : lo + k % span;
}

uint32_t Rng::uint32Linear(unsigned int lo, unsigned int hi) {
  if (hi < lo) std::swap(lo, hi);
  // 64-bit counts: exact as the 32-bit form for spans up to 32767, and no overflow
  // for any span.
  const uint64_t n = static_cast<uint64_t>(hi) - lo + 1u;
  // The value lo + i owns i + 1 of the total slots. For lo = 5 and hi = 7 the total is 6: r = 0
  // gives 5, r = 1 or 2 gives 6, and r = 3 to 5 gives 7.
  const uint64_t total = n * (n + 1) / 2;
  const uint64_t r = total <= 0x100000000ull ? getUint32() % total : getUint64() % total;
  uint64_t k = static_cast<uint64_t>(std::ceil((std::sqrt(8.0 * static_cast<double>(r) + 9.0) - 1.0) / 2.0));
  // k is the smallest value with k·(k + 1)/2 > r; mend rounding of the square root.
  while (k > 1 && (k - 1) * k / 2 > r) --k;
  while (k * (k + 1) / 2 <= r) ++k;
  return static_cast<uint32_t>(lo + k - 1);
}

uint64_t Rng::getUint64() {
  // Drawing the high half in its own statement fixes the order; inside one expression the two
  // calls could run in either order.
  const uint64_t hiPart = getUint32();
  return (hiPart << 32) + getUint32();
}

uint64_t Rng::getUint64(unsigned long lo, unsigned long hi) {
  if (hi < lo) std::swap(lo, hi);
  const uint64_t span = static_cast<uint64_t>(hi) - lo + 1u;
  const uint64_t k = getUint64();
  return span == 0 ? lo + k : lo + k % span;
}

double Rng::getDouble() {
  const uint64_t k1 = getUint32();
  const uint64_t k2 = getUint32();
  // 32 high bits and 21 low bits make a 53-bit integer, which a double holds exactly, so the
  // largest result stays below 1. For k1 = 0x80000000 and k2 = 0 the result is 0.5.
  return static_cast<double>((k1 << 21) + (k2 & 0x1FFFFFu)) * (1.0 / 9007199254740992.0);
}

double Rng::getNormal() {
  if (m_cached) {
    m_cached = false;
    return m_cache;
  }
  double u, v, s;
  // Points outside the unit circle are drawn again, and so is s = 0, where the logarithm and the
  // division below would fail.
  do {
    u = 2.0 * get() - 1.0;
    v = 2.0 * get() - 1.0;
    s = u * u + v * v;
  } while (s == 0.0 || s >= 1.0);
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  // One accepted point yields two independent normals: v * f is returned now and u * f by the next
  // call. For u = 0.6 and v = 0, f is about 2.382, so 0 is returned and about 1.429 is kept.
  m_cache = u * f;
  m_cached = true;
  return v * f;
}

void Rng::setVector(ZvVector& v, double lo, double hi) {
  for (ZvSize i = 0; i < v.size; ++i) v.data[i] = get(lo, hi);
}

void Rng::setMatrix(ZvMatrix& m, double lo, double hi) {
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) m.data[i * m.stride + j] = get(lo, hi);
}

void Rng::setTensor(Tensor& t, double lo, double hi) {
  double* p = t.data();
  for (ZvSize i = 0; i < t.count(); ++i) p[i] = get(lo, hi);
}

void Rng::setVectorNormal(ZvVector& v, double mean, double deviation) {
  for (ZvSize i = 0; i < v.size; ++i) v.data[i] = getNormal(mean, deviation);
}

void Rng::setMatrixNormal(ZvMatrix& m, double mean, double deviation) {
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) m.data[i * m.stride + j] = getNormal(mean, deviation);
}

void Rng::setMatrixOrthonormal(Matrix& m) {
  Matrix a(m.rows, m.cols);
  setMatrixNormal(a, 0.0, 1.0);
  a.setQRdecomposition(m);
}

void Rng::setQuaternion(Quaternion& q) {
  // Four independent normals have no preferred direction, so the normalized result is spread
  // evenly over all rotations.
  q.w = getNormal();
  q.x = getNormal();
  q.y = getNormal();
  q.z = getNormal();
  q.setNormalizeSelf();
}

double Rng::getConvolution(const Matrix& m) {
  double sum = 0.0;
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) sum += (1.0 + get()) * m(i, j);
  return sum;
}

// ==== Settings form (begin) ====
void Rng::readFromSettingsFile(const SettingsFile& tree) {
  // Everything is converted before anything is stored.
  const bool cached = tree.setting("bmCached").toBool();
  const double cache = tree.setting("bmCache").toZvReal();
  const uint32_t w = static_cast<uint32_t>(tree.setting("w").toInt32());
  const uint32_t z = static_cast<uint32_t>(tree.setting("z").toInt32());
  const uint32_t jcong = static_cast<uint32_t>(tree.setting("jcong").toInt32());
  const uint32_t jsr = static_cast<uint32_t>(tree.setting("jsr").toInt32());
  m_z = z, m_w = w, m_jsr = jsr, m_jcong = jcong, m_cache = cache, m_cached = cached;
}

void Rng::writeToSettingsFile(SettingsFile& tree) const {
  // The words are stored as signed integers and cast back on reading, which keeps the bits:
  // 4294967295 is stored as -1.
  tree.setSetting("jsr", Variant(static_cast<int>(m_jsr)));
  tree.setSetting("jcong", Variant(static_cast<int>(m_jcong)));
  tree.setSetting("z", Variant(static_cast<int>(m_z)));
  tree.setSetting("w", Variant(static_cast<int>(m_w)));
  tree.setSetting("bmCache", Variant(m_cache));
  tree.setSetting("bmCached", Variant(m_cached));
}
// ==== Settings form (end) ====

// ---- The process-wide generator -------------------------------------------------------------------

namespace rng {

Rng* globRng = nullptr;

namespace {
Rng& global() {
  // A generator assigned to globRng before the first draw is used instead of a time-seeded one,
  // which makes the free functions repeatable.
  if (!globRng) globRng = new Rng();
  return *globRng;
}
}  // namespace

uint32_t uint32(unsigned int lo, unsigned int hi) { return global().getUint32(lo, hi); }
double real(double lo, double hi) { return global().get(lo, hi); }
uint64_t uint64(unsigned long lo, unsigned long hi) { return global().getUint64(lo, hi); }
bool boolean() { return global().getBool(); }

}  // namespace rng
}  // namespace zorvek
