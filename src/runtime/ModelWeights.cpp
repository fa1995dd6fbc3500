/*
 * Walks the protobuf bytes of an ONNX model by hand and writes them out again with float16 and
 * externally stored initializers turned into inline raw_data. Control goes down from
 * expandModelWeights to rewriteGraph to rewriteTensor, each looping over the fields of one message
 * through a Cursor and copying what it does not change. A changed payload also changes the length
 * in front of it, so each level is built in its own buffer before it is wrapped. The Outcome
 * passed back up tells the caller to copy the original bytes, use the new ones or stop with the
 * error. One WeightFiles serves the whole call, and the caller's bytes are replaced by a swap at
 * the very end.
 */
#include "runtime/ModelWeights.h"

#include <cstdint>
#include <cstring>
#include <map>

#include <sys/stat.h>

#include "runtime/ModelFile.h"

namespace VYNTRX {
namespace {

// Protobuf wire types used here.
enum Wire { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// ONNX field numbers: ModelProto.graph, GraphProto.initializer, and the
// TensorProto fields this file reads or rewrites.
enum : uint32_t {
  kModelGraph = 7,
  kGraphInitializer = 5,
  kTensorDims = 1,
  kTensorType = 2,
  kTensorRaw = 9,
  kTensorExternal = 13,
  kTensorLocation = 14,
};
constexpr uint64_t kFloat = 1, kFloat16 = 10;

// A bounded view of protobuf bytes; every read checks the end first.
struct Cursor {
  // Next unread byte. The bytes are not owned, so their buffer must outlive the cursor and stay
  // unmoved.
  const uint8_t* p;
  const uint8_t* end;

  // Joins groups of seven bits, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. On false,
  // v is not written but p has moved.
  bool varint(uint64_t* v) {
    uint64_t r = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p == end) return false;
      const uint8_t b = *p++;
      r |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        *v = r;
        return true;
      }
    }
    return false;
  }

  // The next field: its number, wire type and, for length-delimited ones,
  // its payload. The cursor ends after the field.
  bool field(uint32_t* number, int* wire, Cursor* payload) {
    uint64_t tag, n;
    // The low three bits of a tag are the wire type and the rest is the field number: 0x3A is
    // field 7, wire type 2. Protobuf allows numbers from 1 to 2^29 - 1.
    if (!varint(&tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff) return false;
    *number = static_cast<uint32_t>(tag >> 3);
    *wire = static_cast<int>(tag & 7);
    *payload = Cursor{p, p};
    switch (*wire) {
      // The value is only stepped over; a caller that needs it decodes the field again from its
      // first byte.
      case kVarint: return varint(&n);
      case kFixed64: return skip(8);
      case kFixed32: return skip(4);
      case kBytes:
        // Comparing n with the bytes left, instead of forming p + n first, keeps a huge length
        // from overflowing the pointer.
        if (!varint(&n) || n > static_cast<uint64_t>(end - p)) return false;
        *payload = Cursor{p, p + n};
        p += n;
        return true;
      default: return false;
    }
  }

  bool skip(size_t n) {
    if (static_cast<size_t>(end - p) < n) return false;
    p += n;
    return true;
  }
  bool done() const { return p == end; }
  size_t size() const { return static_cast<size_t>(end - p); }
  std::string text() const { return std::string(reinterpret_cast<const char*>(p), size()); }
};

// The inverse of Cursor::varint: 300 is written as 0xAC 0x02, and 0 as a single zero byte.
void putVarint(std::vector<char>* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void putBytesField(std::vector<char>* out, uint32_t number, const char* data, size_t n) {
  putVarint(out, (uint64_t(number) << 3) | kBytes);
  putVarint(out, n);
  out->insert(out->end(), data, data + n);
}

void putRaw(std::vector<char>* out, const uint8_t* from, const uint8_t* to) {
  out->insert(out->end(), reinterpret_cast<const char*>(from), reinterpret_cast<const char*>(to));
}

// Bytes of one element of the types whose values can sit in raw_data.
int elementBytes(uint64_t type) {
  switch (type) {
    case 2: case 3: case 9: return 1;
    case 4: case 5: case 10: case 16: return 2;
    case 1: case 6: case 12: return 4;
    case 7: case 11: case 13: return 8;
    // A size of zero makes rewriteTensor refuse the tensor, as for strings (type 8), whose
    // elements have no fixed size.
    default: return 0;
  }
}

// A name "location" may give: one plain file name of the model's folder.
bool plainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // A NUL inside the name would end the path early at c_str(), so the file opened would not be the
  // one named.
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

// The weights files one model names, each read once.
class WeightFiles {
 public:
  explicit WeightFiles(const std::string& folder) : folder_(folder) {}

  // The bytes of `location`, or null with the reason.
  const std::vector<char>* get(const std::string& location, std::string* error) {
    auto found = files_.find(location);
    if (found != files_.end()) return &found->second;
    if (folder_.empty()) {
      *error = "its weights are in another file (\"" + location + "\"), which a model in memory cannot name";
      return nullptr;
    }
    if (!plainFileName(location)) {
      *error = "its weights file \"" + location + "\" is not a plain file name of the model's folder";
      return nullptr;
    }
    const std::string path = folder_ + "/" + location;
    struct stat st;
    // lstat looks at the link itself, whereas opening the path would follow it. When lstat fails,
    // readModelFile goes on to give the reason.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      *error = "its weights file \"" + location + "\" is a symbolic link";
      return nullptr;
    }
    std::vector<char> bytes;
    std::string why;
    if (!readModelFile(path.c_str(), &bytes, &why)) {
      *error = "its weights file \"" + location + "\": " + why;
      return nullptr;
    }
    // Stored only after a full read. Map entries stay in place as others are added, so pointers
    // returned earlier remain valid.
    return &(files_[location] = std::move(bytes));
  }

 private:
  std::string folder_;
  std::map<std::string, std::vector<char>> files_;
};

// StringStringEntryProto: 1 key, 2 value.
bool readEntry(Cursor c, std::string* key, std::string* value) {
  while (!c.done()) {
    uint32_t f;
    int w;
    Cursor s{nullptr, nullptr};
    if (!c.field(&f, &w, &s)) return false;
    if (w != kBytes) continue;
    if (f == 1) *key = s.text();
    if (f == 2) *value = s.text();
  }
  return true;
}

bool readCount(const std::string& text, uint64_t* v) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum cannot
  // wrap. Signs and spaces are refused.
  if (text.empty() || text.size() > 19) return false;
  uint64_t r = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + static_cast<uint64_t>(c - '0');
  }
  *v = r;
  return true;
}

enum class Outcome { kKept, kRewritten, kRefused };

// One initializer: appended to `out` as a tensor of float32 (float16
// expanded) holding its values in raw_data, or kKept when it needs no
// change (nothing appended) or its bytes are malformed (left to the model
// reader).
Outcome rewriteTensor(Cursor t, WeightFiles* files, std::vector<char>* out, std::string* error) {
  std::vector<char> kept;  // the fields kept as they are
  // These are the values protobuf gives absent fields, and a tensor without dims is a scalar of
  // one element.
  uint64_t type = 0, location = 0, elements = 1;
  bool dimsOk = true;
  int raws = 0, externals = 0, typed = 0;
  Cursor raw{nullptr, nullptr};
  std::string where, offsetText, lengthText;
  bool hasOffset = false, hasLength = false;
  while (!t.done()) {
    // Remembers where the field's tag begins, so that the field can be copied whole or decoded
    // again.
    const uint8_t* start = t.p;
    uint32_t f;
    int w;
    Cursor s{nullptr, nullptr};
    if (!t.field(&f, &w, &s)) return Outcome::kKept;
    // Type, location, raw data and external entries stay out of `kept`: they are written anew at
    // the end or dropped.
    if (f == kTensorType && w == kVarint) {
      Cursor v{start, t.p};
      uint64_t tag;
      if (!v.varint(&tag) || !v.varint(&type)) return Outcome::kKept;
      continue;
    }
    if (f == kTensorLocation && w == kVarint) {
      Cursor v{start, t.p};
      uint64_t tag;
      if (!v.varint(&tag) || !v.varint(&location)) return Outcome::kKept;
      continue;
    }
    if (f == kTensorRaw && w == kBytes) {
      raw = s;
      ++raws;
      continue;
    }
    if (f == kTensorExternal && w == kBytes) {
      std::string key, value;
      if (!readEntry(s, &key, &value)) return Outcome::kKept;
      ++externals;
      if (key == "location") where = value;
      if (key == "offset") hasOffset = true, offsetText = value;
      if (key == "length") hasLength = true, lengthText = value;
      continue;
    }
    if (f == kTensorDims) {
      // Packed or single varints; the count is bounded as the model reader
      // bounds it.
      Cursor d = w == kBytes ? s : Cursor{start, t.p};
      uint64_t tag;
      // A single varint is viewed from its tag, which must be stepped over; a packed payload
      // starts at its first number.
      if (w != kBytes && (w != kVarint || !d.varint(&tag))) return Outcome::kKept;
      while (!d.done()) {
        uint64_t n;
        if (!d.varint(&n)) return Outcome::kKept;
        // A count within 2^31 times an extent below 2^31 stays under 2^62, so the first overshoot
        // is seen before anything wraps. dimsOk then stays false whatever `elements` becomes. Dims
        // [2,3,4] give 24.
        if (n > 0x7fffffff || (elements *= n) > (uint64_t{1} << 31)) dimsOk = false;
      }
    }
    // The typed value fields of TensorProto, such as float_data. They are counted because a tensor
    // must not end up with values in two places.
    if (f == 4 || f == 5 || f == 6 || f == 7 || f == 10 || f == 11) ++typed;
    putRaw(&kept, start, t.p);
  }
  const bool external = location == 1;
  // An inline tensor is changed only when it is float16 with one raw_data; float16 values in a
  // typed field are kept as they are.
  if (!external && !(type == kFloat16 && raws == 1)) return Outcome::kKept;
  const int size = elementBytes(type);
  if (!dimsOk || size == 0 || raws > (external ? 0 : 1) || typed != 0) {
    *error = "an initializer to expand has no valid shape, type or single place for its values";
    return Outcome::kRefused;
  }
  // At most 2^31 elements of 8 bytes, so the product fits easily in 64 bits.
  const uint64_t need = elements * static_cast<uint64_t>(size);
  const uint8_t* data = raw.p;
  if (external) {
    const std::vector<char>* file = files->get(where, error);
    if (file == nullptr) return Outcome::kRefused;
    uint64_t offset = 0, length = need;
    if ((hasOffset && !readCount(offsetText, &offset)) || (hasLength && !readCount(lengthText, &length))) {
      *error = "an initializer's external offset or length is not a number";
      return Outcome::kRefused;
    }
    // The offset is tested first so that the subtraction cannot wrap. In a file of 100 bytes,
    // offset 40 with length 60 passes and length 61 does not.
    if (length != need || offset > file->size() || length > file->size() - offset) {
      *error = "an initializer's external data does not lie inside \"" + where + "\" with the size its shape needs";
      return Outcome::kRefused;
    }
    data = reinterpret_cast<const uint8_t*>(file->data()) + offset;
  } else if (raw.size() != need) {
    *error = "a float16 initializer does not hold the values its shape needs";
    return Outcome::kRefused;
  }
  const uint64_t outType = type == kFloat16 ? kFloat : type;
  const uint64_t outBytes = type == kFloat16 ? need * 2 : need;
  if (outBytes > kMaxExpandedModelBytes) {
    *error = "the model's weights are too large once expanded";
    return Outcome::kRefused;
  }
  std::vector<char> values(static_cast<size_t>(outBytes));
  if (type == kFloat16) {
    for (uint64_t k = 0; k < elements; ++k) {
      // raw_data is little-endian: the bytes 0x00 0x3C make 0x3C00, which is 1.0.
      const unsigned short h = static_cast<unsigned short>(data[2 * k] | (data[2 * k + 1] << 8));
      const float v = halfToFloat(h);
      std::memcpy(values.data() + 4 * k, &v, 4);
    }
  } else if (outBytes > 0) {
    std::memcpy(values.data(), data, static_cast<size_t>(outBytes));
  }
  // Without the location and external entries the tensor reads as one holding its own data.
  // Protobuf accepts fields in any order, so appending the type and values last is fine.
  std::vector<char> tensor(kept);
  putVarint(&tensor, (uint64_t(kTensorType) << 3) | kVarint);
  putVarint(&tensor, outType);
  putBytesField(&tensor, kTensorRaw, values.data(), values.size());
  putBytesField(out, kGraphInitializer, tensor.data(), tensor.size());
  return Outcome::kRewritten;
}

// A graph with its initializers rewritten; kKept when none needed it.
Outcome rewriteGraph(Cursor g, WeightFiles* files, std::vector<char>* out, std::string* error) {
  bool changed = false;
  while (!g.done()) {
    const uint8_t* start = g.p;
    uint32_t f;
    int w;
    Cursor s{nullptr, nullptr};
    // Tensors may already have been rewritten into `out`; on kKept the caller drops that buffer
    // and copies the original graph.
    if (!g.field(&f, &w, &s)) return Outcome::kKept;
    if (f == kGraphInitializer && w == kBytes) {
      const Outcome o = rewriteTensor(s, files, out, error);
      if (o == Outcome::kRefused) return o;
      if (o == Outcome::kRewritten) {
        changed = true;
        // Tested after each tensor, since many that fit singly can pass the limit together.
        if (out->size() > kMaxExpandedModelBytes) {
          *error = "the model is too large once its weights are expanded";
          return Outcome::kRefused;
        }
        continue;
      }
    }
    // Nodes are copied here as whole fields, so tensors inside their attributes keep their form.
    putRaw(out, start, g.p);
  }
  return changed ? Outcome::kRewritten : Outcome::kKept;
}

}  // namespace

float halfToFloat(unsigned short half) {
  const uint32_t sign = uint32_t(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // Rebiases the exponent from 15 to 127, hence 112: 0x3C00 has exponent 15, which becomes 127,
    // giving 1.0.
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: mantissa * 2^-24, normalised into binary32's range.
    uint32_t e = 113;
    // Ends because the mantissa is not zero here. For half = 1 it shifts ten times, so e = 103 and
    // the value is 2^(103 - 127) = 2^-24.
    while (!(mantissa & 0x400u)) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

bool expandModelWeights(std::vector<char>* bytes, const std::string& folder, std::string* error) {
  WeightFiles files(folder);
  Cursor m{reinterpret_cast<const uint8_t*>(bytes->data()), reinterpret_cast<const uint8_t*>(bytes->data()) + bytes->size()};
  std::vector<char> out;
  bool changed = false;
  while (!m.done()) {
    const uint8_t* start = m.p;
    uint32_t f;
    int w;
    Cursor s{nullptr, nullptr};
    if (!m.field(&f, &w, &s)) return true;  // not a model: the model reader says so
    if (f == kModelGraph && w == kBytes) {
      std::vector<char> graph;
      const Outcome o = rewriteGraph(s, &files, &graph, error);
      if (o == Outcome::kRefused) return false;
      if (o == Outcome::kRewritten) {
        changed = true;
        putBytesField(&out, kModelGraph, graph.data(), graph.size());
        if (out.size() > kMaxExpandedModelBytes) {
          *error = "the model is too large once its weights are expanded";
          return false;
        }
        continue;
      }
    }
    putRaw(&out, start, m.p);
  }
  // The cursors point into `bytes` until here, so it must not be touched earlier; this also leaves
  // it intact after a refusal.
  if (changed) bytes->swap(out);
  return true;
}

}  // namespace VYNTRX
