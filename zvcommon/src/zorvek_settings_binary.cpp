// Settings tree: the binary image (plain or scrambled) and the firmware blob.
#include <cstring>
#include <stdexcept>
#include <vector>

#include "journaller.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

const uint8_t kMarkerScrambled = 0x23;
const uint8_t kMarkerPlain = 0x2A;
const uint8_t kRecordMarker = 0x57;

[[noreturn]] void outOfRange() { throw std::out_of_range("index out of range"); }

uint8_t* bytes(ZvByteArray& a) { return static_cast<uint8_t*>(a.data); }
const uint8_t* bytes(const ZvByteArray& a) { return static_cast<const uint8_t*>(a.data); }

void append(ZvByteArray& out, const void* data, size_t n) {
  const ZvSize at = out.size;
  ZvArray_resize(&out, at + n);
  if (n) std::memcpy(bytes(out) + at, data, n);
}

void appendU32(ZvByteArray& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  append(out, b, 4);
}

void putU16(ZvByteArray& out, ZvSize at, uint32_t v) {
  bytes(out)[at] = uint8_t(v);
  bytes(out)[at + 1] = uint8_t(v >> 8);
}

// One record at pos of image (which ends at end): stores its setting into tree and
// returns the record's length.
int64_t readRecord(const ZvByteArray& image, int64_t pos, int64_t end, SettingsFile& tree) {
  if (pos + 1 >= end) outOfRange();
  const char* name = static_cast<const char*>(image.data) + pos + 1;
  const void* nul = std::memchr(name, 0, static_cast<size_t>(end - pos - 1));
  if (!nul) outOfRange();
  const int64_t nameLength = static_cast<const char*>(nul) - name;
  const int64_t valueAt = pos + 2 + nameLength;
  Variant* slot = tree.findValue(std::string(name, static_cast<size_t>(nameLength)), true);
  slot->clear();
  if (valueAt >= end) outOfRange();
  int64_t v = slot->deserialize(image, static_cast<int>(valueAt));
  if (v == 0) {
    // The value reader wants two bytes; a lone last byte is whole only as a form of
    // one byte (an empty value, a letter of no kind).
    ZvByteArray padded;
    const uint8_t last[2] = {bytes(image)[valueAt], 0};
    ZvArray_assign(&padded, 2, last);
    v = slot->deserialize(padded, 0);
    if (v != 1) outOfRange();
  }
  return nameLength + v + 2;
}

void appendFloats(std::string& data, const float* values, size_t n) {
  data.append(reinterpret_cast<const char*>(values), n * sizeof(float));
}

// The firmware data of one value; false when its type has no record.
bool fwValueData(const Variant& value, std::string& data) {
  data.clear();
  switch (value.type()) {
    case Variant::TypeBool: data.push_back(value.toBool() ? 1 : 0); return true;
    case Variant::TypeDouble: {
      const float f = value.toFloat();
      appendFloats(data, &f, 1);
      return true;
    }
    case Variant::TypeInt32: {
      const uint32_t v = value.toUint32();
      data.append(reinterpret_cast<const char*>(&v), 4);
      return true;
    }
    case Variant::TypeInt64: {
      const uint64_t v = value.toUint64();
      data.append(reinterpret_cast<const char*>(&v), 8);
      return true;
    }
    case Variant::TypeMatrix: {
      const Matrix& m = value.toConstMatrix();
      if (m.rows != 3 || m.cols != 3) return false;
      float f[9];
      for (ZvSize i = 0; i < 3; ++i)
        for (ZvSize j = 0; j < 3; ++j) f[i * 3 + j] = static_cast<float>(m(i, j));
      appendFloats(data, f, 9);
      return true;
    }
    case Variant::TypeQuaternion: {
      const Quaternion& q = value.toConstQuaternion();
      const float f[4] = {float(q.w), float(q.x), float(q.y), float(q.z)};
      appendFloats(data, f, 4);
      return true;
    }
    case Variant::TypeString:
    case Variant::TypeText: {
      const char* text = value.toConstCString();
      data.append(text, std::strlen(text) + 1);
      return true;
    }
    case Variant::TypeVector: {
      const Vector& vec = value.toConstVector();
      if (vec.size > 3) return false;
      float f[3] = {0.0f, 0.0f, 0.0f};
      for (ZvSize i = 0; i < vec.size; ++i) f[i] = static_cast<float>(vec.data[i]);
      appendFloats(data, f, 3);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// ---- Binary image ----------------------------------------------------------------------------

void SettingsFile::serialize(ZvByteArray& out) const {
  const ZvSize start = out.size;
  ZvArray_reserve(&out, start + 200 * count() + 5);
  const uint8_t head[5] = {m_encrypted ? kMarkerScrambled : kMarkerPlain, 0, 0, 0, 0};
  append(out, head, 5);
  const uint32_t n = static_cast<uint32_t>(serializeSubTree(out, std::string()));
  uint8_t* image = bytes(out) + start;
  for (int k = 0; k < 4; ++k) image[1 + k] = uint8_t(n >> (8 * k));
  if (!m_encrypted) return;
  const ZvSize length = out.size - start;
  for (ZvSize i = 1, t = 0; i < length; ++i) {
    image[i] ^= hashBuffer[t];
    if (++t == HashBufferSize) t = 0;
  }
}

// Depth first: each node's values, then its subtrees in map order, each completely.
int SettingsFile::serializeSubTree(ZvByteArray& out, const std::string& prefix) const {
  int n = 0;
  forEachNodeDepthFirst(prefix, [&](const SettingsFile* node, const std::string& path) {
    for (const auto& value : node->m_values) {
      node->serializeSetting(value, out, path);
      ++n;
    }
  });
  return n;
}

void SettingsFile::serializeSetting(const std::pair<std::string, Variant>& setting, ZvByteArray& out,
                                    const std::string& prefix) const {
  const size_t needed = prefix.size() + setting.first.size() + 11;
  if (out.reserved - out.size < needed) ZvArray_reserve(&out, 2 * (out.size + needed));
  const uint8_t marker = kRecordMarker;
  append(out, &marker, 1);
  append(out, prefix.data(), prefix.size());
  append(out, setting.first.c_str(), setting.first.size() + 1);
  setting.second.serialize(out);
}

int SettingsFile::deserialize(const ZvByteArray& in, int offset) {
  const int64_t length = static_cast<int64_t>(in.size) - offset;
  if (offset < 0 || length < 5)
    throw ZvException(ZV_RESULT_INSUFFICIENT_DATA, "Not enough data to deserialize SettingsFile", true);
  const uint8_t* source = bytes(in) + offset;
  const bool scrambled = source[0] == kMarkerScrambled;
  ZvByteArray plain;
  const ZvByteArray* image = &in;
  int64_t base = offset;
  if (scrambled) {
    ZvArray_resize(&plain, static_cast<ZvSize>(length));
    uint8_t* p = bytes(plain);
    p[0] = source[0];
    int zeros = 0;
    for (int64_t i = 1, t = 0; i < length; ++i) {
      const uint8_t stored = source[i];
      if (stored == 0) {
        if (++zeros == 8) throw ZvException(ZV_RESULT_UNREADABLE, "Unacceptably long stretch of empty elements", true);
      } else {
        zeros = 0;
      }
      p[i] = stored ^ hashBuffer[t];
      if (++t == HashBufferSize) t = 0;
    }
    image = &plain;
    base = 0;
  }
  const uint8_t* h = bytes(*image) + base;
  const uint32_t n = uint32_t(h[1]) | uint32_t(h[2]) << 8 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 24;
  // The shortest record is 3 bytes (marker, the NUL of an empty name, a one-byte
  // value), so every image the writer makes passes; a count no image of this length
  // can hold is refused before anything is read.
  if (uint64_t(n) * 3 > uint64_t(length - 5) && n > 20)
    throw ZvException(ZV_RESULT_UNREADABLE, "Number of reported settings in file exceeds sensible boundaries", true);
  // Read into a scratch tree: bad data leaves this tree as it was.
  SettingsFile read;
  int64_t pos = 5;
  if (n > 0) {
    if (length <= 6) outOfRange();
    const int64_t end = base + length;
    for (uint32_t r = 0; r < n; ++r) pos += readRecord(*image, base + pos, end, read);
  }
  if (depth() + read.height() > MaxDepth - 1)
    throw ZvException(ZV_RESULT_SETTING_REFUSED, "Setting names too deep for this subtree", true);
  adoptSettings(read);
  m_encrypted = scrambled;
  setDirty(false);
  return static_cast<int>(pos);
}

int SettingsFile::deserializeSetting(const ZvByteArray& in, int offset) {
  if (offset < 0) outOfRange();
  const int length = static_cast<int>(readRecord(in, offset, static_cast<int64_t>(in.size), *this));
  setDirty(true);
  return length;
}

// Replaces every setting by those of source, which is left empty. Subtree nodes of
// this tree stay (with their letter case) and receive the settings of their names.
void SettingsFile::adoptSettings(SettingsFile& source) {
  clear(std::string());
  std::vector<std::pair<SettingsFile*, SettingsFile*>> pending(1, std::make_pair(this, &source));
  while (!pending.empty()) {
    SettingsFile* const to = pending.back().first;
    SettingsFile* const from = pending.back().second;
    pending.pop_back();
    if (to->m_children->empty() && to->m_values.empty()) {
      std::swap(to->m_children, from->m_children);
      to->m_values.swap(from->m_values);
      to->repointChildren();
      from->repointChildren();
      continue;
    }
    for (auto& value : from->m_values) to->m_values[value.first] = value.second;
    for (auto& child : *from->m_children) pending.emplace_back(to->childCreate(child.first), &child.second);
  }
}

// ---- Firmware blob ---------------------------------------------------------------------------

uint32_t SettingsFile::fwNameHash(const std::string& name) {
  uint32_t h = 0x811C9DC5u;
  for (const char c : name) {
    if (c == '\0') break;
    h *= 0x01000193u;
    h ^= static_cast<uint8_t>(c) & 0xDFu;
  }
  return h;
}

// Node contents: the child records (each holding its node's contents), the value
// records, the end record. The walk keeps its path on the heap and fills in each
// child's length when the child is complete.
bool SettingsFile::writeFwBlobContents(ZvByteArray& out) const {
  struct Step {
    const SettingsFile* node;
    ChildMap::const_iterator next;
    ZvSize lengthAt;  // of the child record's length field; unused for this node
  };
  bool fits = true;
  std::string data;
  std::vector<Step> path(1, Step{this, m_children->begin(), 0});
  while (!path.empty()) {
    Step& top = path.back();
    if (top.next != top.node->m_children->end()) {
      const ChildMap::value_type& child = *top.next++;
      if (child.second.empty()) continue;
      appendU32(out, fwNameHash(child.first));
      const ZvSize lengthAt = out.size;
      const uint8_t placeholder[2] = {0, 0};
      append(out, placeholder, 2);
      path.push_back(Step{&child.second, child.second.m_children->begin(), lengthAt});
      continue;
    }
    for (const auto& value : top.node->m_values) {
      if (!fwValueData(value.second, data)) continue;
      if (data.size() > 0xFFFF) {
        fits = false;
        continue;
      }
      appendU32(out, fwNameHash(value.first));
      const uint8_t length[2] = {uint8_t(data.size()), uint8_t(data.size() >> 8)};
      append(out, length, 2);
      append(out, data.data(), data.size());
    }
    const uint8_t endRecord[6] = {0, 0, 0, 0, 0, 0};
    append(out, endRecord, 6);
    if (path.size() > 1) {
      const ZvSize length = out.size - top.lengthAt - 2;
      if (length > 0xFFFF) fits = false;
      putU16(out, top.lengthAt, static_cast<uint32_t>(length));
    }
    path.pop_back();
  }
  return fits;
}

ZvResultValue SettingsFile::writeFwBlob(const ZvString& filename) const {
  if (!filename.isEmpty()) createFolderOf(filename);
  ZvByteArray blob;
  if (!writeFwBlobContents(blob)) {
    JLOG(ERROR, "Settings too long for the firmware blob " << filename.c_str());
    return ZV_RESULT_SETTING_REFUSED;
  }
  return replaceFileContents(filename.c_str(), static_cast<const char*>(blob.data), blob.size);
}

}  // namespace zorvek
