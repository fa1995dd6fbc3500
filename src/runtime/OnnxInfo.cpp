#include "runtime/OnnxInfo.h"

#include <set>

namespace VYNTRX {
namespace {

// Protobuf wire types.
enum Wire { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// A bounded view of protobuf bytes; every read checks the end first.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool done() const { return p_ == end_; }

  bool varint(uint64_t* v) {
    uint64_t r = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const uint8_t b = *p_++;
      r |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        *v = r;
        return true;
      }
    }
    return false;  // longer than ten bytes
  }

  // The next field's number and wire type; false at a malformed tag.
  bool tag(uint32_t* field, int* wire) {
    uint64_t t;
    if (!varint(&t) || (t >> 3) == 0 || (t >> 3) > 0x1fffffff) return false;
    *field = static_cast<uint32_t>(t >> 3);
    *wire = static_cast<int>(t & 7);
    return true;
  }

  bool bytes(Reader* sub) {
    uint64_t n;
    if (!varint(&n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    *sub = Reader(p_, static_cast<size_t>(n));
    p_ += n;
    return true;
  }

  bool skip(int wire) {
    uint64_t v;
    Reader sub(nullptr, 0);
    switch (wire) {
      case kVarint: return varint(&v);
      case kFixed64: return advance(8);
      case kBytes: return bytes(&sub);
      case kFixed32: return advance(4);
      default: return false;  // groups are not used by ONNX
    }
  }

  std::string text() const { return std::string(reinterpret_cast<const char*>(p_), end_ - p_); }

 private:
  bool advance(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

// Walks the fields of a message, calling on(field, wire, reader) for each;
// on() must consume the field (or call skip). False on malformed bytes.
template <typename F>
bool eachField(Reader r, F on) {
  while (!r.done()) {
    uint32_t field;
    int wire;
    if (!r.tag(&field, &wire)) return false;
    if (!on(field, wire, r)) return false;
  }
  return true;
}

// TensorShapeProto.Dimension: 1 dim_value, 2 dim_param.
bool readDim(Reader r, int64_t* dim) {
  *dim = -1;
  return eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (f == 1 && w == kVarint) {
      uint64_t v;
      if (!in.varint(&v)) return false;
      *dim = v > 0x7fffffff ? -1 : static_cast<int64_t>(v);
      return true;
    }
    return in.skip(w);
  });
}

// ValueInfoProto: 1 name, 2 type { 1 tensor_type { 1 elem_type, 2 shape { 1 dim } } }.
bool readValue(Reader r, OnnxValue* v) {
  return eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (w != kBytes) return in.skip(w);
    Reader sub(nullptr, 0);
    if (!in.bytes(&sub)) return false;
    if (f == 1) {
      v->name = sub.text();
      return true;
    }
    if (f != 2) return true;
    return eachField(sub, [&](uint32_t tf, int tw, Reader& tin) {
      if (tf != 1 || tw != kBytes) return tin.skip(tw);
      Reader tensor(nullptr, 0);
      if (!tin.bytes(&tensor)) return false;
      return eachField(tensor, [&](uint32_t ef, int ew, Reader& ein) {
        if (ef == 1 && ew == kVarint) {
          uint64_t t;
          if (!ein.varint(&t)) return false;
          v->elemType = static_cast<int>(t & 0xff);
          return true;
        }
        if (ef != 2 || ew != kBytes) return ein.skip(ew);
        Reader shape(nullptr, 0);
        if (!ein.bytes(&shape)) return false;
        return eachField(shape, [&](uint32_t sf, int sw, Reader& sin) {
          if (sf != 1 || sw != kBytes) return sin.skip(sw);
          Reader dim(nullptr, 0);
          int64_t d;
          if (!sin.bytes(&dim) || !readDim(dim, &d)) return false;
          if (v->dims.size() >= 16) return false;  // no model here has such ranks
          v->dims.push_back(d);
          return true;
        });
      });
    });
  });
}

// TensorProto: 8 name.
bool readInitializerName(Reader r, std::string* name) {
  return eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (f != 8 || w != kBytes) return in.skip(w);
    Reader sub(nullptr, 0);
    if (!in.bytes(&sub)) return false;
    *name = sub.text();
    return true;
  });
}

// GraphProto: 1 node, 5 initializer, 11 input, 12 output.
bool readGraph(Reader r, OnnxInfo* info) {
  std::vector<OnnxValue> inputs;
  std::set<std::string> initializers;
  const bool ok = eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (w != kBytes || (f != 1 && f != 5 && f != 11 && f != 12)) return in.skip(w);
    Reader sub(nullptr, 0);
    if (!in.bytes(&sub)) return false;
    if (f == 1) {
      ++info->nodeCount;
      return true;
    }
    if (f == 5) {
      std::string name;
      if (!readInitializerName(sub, &name)) return false;
      initializers.insert(name);
      return true;
    }
    OnnxValue v;
    if (!readValue(sub, &v) || v.name.empty()) return false;
    (f == 11 ? inputs : info->outputs).push_back(v);
    return true;
  });
  if (!ok) return false;
  for (OnnxValue& v : inputs)
    if (!initializers.count(v.name)) info->inputs.push_back(std::move(v));
  return true;
}

}  // namespace

bool readOnnxInfo(const uint8_t* data, size_t size, OnnxInfo* info, std::string* error) {
  *info = OnnxInfo();
  if (data == nullptr || size == 0) {
    *error = "empty file";
    return false;
  }
  bool sawGraph = false;
  bool graphOk = true;
  const bool ok = eachField(Reader(data, size), [&](uint32_t f, int w, Reader& in) {
    if (f != 7 || w != kBytes) return in.skip(w);  // ModelProto: 7 graph
    Reader graph(nullptr, 0);
    if (!in.bytes(&graph)) return false;
    sawGraph = true;
    graphOk = readGraph(graph, info);
    return graphOk;
  });
  if (!ok || !graphOk) {
    *error = "not an ONNX model (malformed bytes)";
    return false;
  }
  if (!sawGraph) {
    *error = "not an ONNX model (no graph)";
    return false;
  }
  if (info->nodeCount == 0 || info->inputs.empty() || info->outputs.empty()) {
    *error = "model graph has no nodes, inputs or outputs";
    return false;
  }
  return true;
}

}  // namespace VYNTRX
