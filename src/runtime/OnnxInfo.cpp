/*
 * Parses the protobuf bytes of an ONNX model by hand, in two separate passes over the caller's
 * buffer. The first, readOnnxInfo, checks the structure and that tensor values match their shapes,
 * and collects the names and shapes of inputs and outputs; the second, readOnnxGraph, builds
 * nodes, attributes and converted tensor values, and is meant to run on bytes the first accepted.
 * Both descend the same way: eachField walks one message, a handler cuts a nested message out with
 * Reader::bytes and passes that smaller view to the function for the next level. A false from a
 * handler stops its walk and is passed up through the levels above it. Readers only point into the
 * buffer, which must stay alive during a parse, while the results hold copies.
 */
#include "runtime/OnnxInfo.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace VYNTRX {
namespace {

// Protobuf wire types.
enum Wire { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// A bounded view of protobuf bytes; every read checks the end first.
class Reader {
 public:
  // Borrows the bytes without owning them. Copying a Reader copies just the position and the end,
  // so a copy can advance without moving the original.
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool done() const { return p_ == end_; }

  // Decodes seven bits per byte, lowest group first, until a byte has its high bit clear. The
  // bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300. On failure *v is left unwritten, but the
  // position has already moved, so the walk has to be abandoned.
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
    // A tag is (field << 3) | wire. The byte 3A is 58, so field 58 >> 3 = 7 and wire 58 & 7 = 2, a
    // length-delimited field 7. Field 0 is invalid and 2^29 - 1 is the largest number protobuf
    // allows.
    if (!varint(&t) || (t >> 3) == 0 || (t >> 3) > 0x1fffffff) return false;
    *field = static_cast<uint32_t>(t >> 3);
    *wire = static_cast<int>(t & 7);
    return true;
  }

  // Reads a length and gives the caller a view of exactly that many bytes, then steps over them.
  // The parent therefore lands on its next field whether or not the child reads its view to the
  // end.
  bool bytes(Reader* sub) {
    uint64_t n;
    // The length is compared with what remains while still 64 bits wide, before any pointer is
    // formed, so a huge value can neither wrap the pointer nor be truncated by the cast to size_t.
    if (!varint(&n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    *sub = Reader(p_, static_cast<size_t>(n));
    p_ += n;
    return true;
  }

  // Skipping still checks the bytes: an unknown field that runs past the end fails here just as a
  // known one would.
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

  // Copies everything from the position to the end without consuming it. It is meant for a view
  // cut by bytes(), where the rest is the whole field.
  std::string text() const { return std::string(reinterpret_cast<const char*>(p_), end_ - p_); }

  // Copies the next n bytes (little-endian fixed-size values) into dst.
  bool fixed(size_t n, void* dst) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    // memcpy is needed because protobuf gives no alignment. The bytes are taken in host order,
    // which matches the file on a little-endian machine.
    std::memcpy(dst, p_, n);
    p_ += n;
    return true;
  }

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
  // The reader came in by value, so the caller's own position is unaffected, while the handler
  // gets this copy by reference and moves it forward. An empty message succeeds without a call.
  // Each tag takes at least one byte, so the loop ends.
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
  // A named dimension, or one with no value, is skipped over and leaves the -1 set above. A
  // negative extent arrives as a huge unsigned number, so the range check turns it into -1 as
  // well.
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
  // Each nested lambda handles one message level and writes straight into *v. Fields that are
  // absent leave the defaults, so a value without a shape keeps empty dims and still succeeds.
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
          // Checked before the push, so a shape holds at most 16 extents and a seventeenth rejects
          // the value.
          if (v->dims.size() >= 16) return false;  // no model here has such ranks
          v->dims.push_back(d);
          return true;
        });
      });
    });
  });
}

// Bytes of one element of a TensorProto data type; 0 for a type whose data
// this runtime does not take (strings, complex numbers, unknown codes).
int elementBytes(uint64_t type) {
  switch (type) {
    case 2: case 3: case 9: return 1;               // uint8, int8, bool
    case 4: case 5: case 10: case 16: return 2;     // uint16, int16, float16, bfloat16
    case 1: case 6: case 12: return 4;              // float, int32, uint32
    case 7: case 11: case 13: return 8;             // int64, double, uint64
    default: return 0;
  }
}

// The typed field of TensorProto that holds a type's values when raw_data
// is not used: 4 float_data, 5 int32_data, 7 int64_data, 10 double_data,
// 11 uint64_data.
uint32_t typedField(uint64_t type) {
  switch (type) {
    case 1: return 4;
    // Small integers, bool and both 16-bit float formats share int32_data. For the float formats
    // the integers there are bit patterns, not numeric values.
    case 2: case 3: case 4: case 5: case 6: case 9: case 10: case 16: return 5;
    case 7: return 7;
    case 11: return 10;
    // uint32 travels in the 64-bit field although its raw form takes 4 bytes, so this table cannot
    // be derived from elementBytes.
    case 12: case 13: return 11;
    default: return 0;
  }
}

// Elements in one occurrence of a repeated numeric field: a packed run
// (fixed-size or varints) or a single unpacked value.
bool countValues(uint32_t field, int wire, Reader& in, uint64_t* count) {
  const bool fixed32 = field == 4, fixed64 = field == 10;
  if (wire == kBytes) {
    Reader run(nullptr, 0);
    if (!in.bytes(&run)) return false;
    const std::string bytes = run.text();
    if (fixed32 || fixed64) {
      const size_t size = fixed32 ? 4 : 8;
      // A packed run must hold whole elements: 12 bytes of float_data count as 3 values, while 10
      // bytes are refused.
      if (bytes.size() % size != 0) return false;
      *count += bytes.size() / size;
      return true;
    }
    // Varints differ in length, so they have to be decoded to be counted. The bytes 01 96 01 hold
    // two values, 1 and 150, and a run that stops inside a value fails.
    while (!run.done()) {
      uint64_t v;
      if (!run.varint(&v)) return false;
      ++*count;
    }
    return true;
  }
  const int expected = fixed32 ? kFixed32 : fixed64 ? kFixed64 : kVarint;
  if (wire != expected) return false;
  ++*count;
  return in.skip(wire);
}

// TensorProto: 1 dims, 2 data_type, 8 name, 9 raw_data, 14 data_location
// and the typed value fields. The inference engine copies a tensor's values
// by the count its dims give, whatever the file holds, so a tensor is only
// accepted when its values are there, all of them, in the one place its
// type puts them (raw_data or the typed field), and held in the file itself.
bool readTensor(Reader r, std::string* name) {
  // Totals are gathered during the walk and judged after it, since protobuf fields may come in any
  // order and the dims may follow the values.
  std::vector<uint64_t> dims;
  uint64_t type = 0, rawBytes = 0, typedCount = 0;
  bool raw = false, external = false, stray = false;
  uint32_t typed = 0;  // the typed field seen, if any
  const bool ok = eachField(r, [&](uint32_t f, int w, Reader& in) {
    switch (f) {
      case 1:
        // Repeated numbers may be written one per field or packed into a single run. Both forms
        // append to the same list, so a mix of them keeps its order.
        if (w == kVarint) {
          uint64_t d;
          if (!in.varint(&d)) return false;
          dims.push_back(d);
          return true;
        }
        if (w == kBytes) {
          Reader run(nullptr, 0);
          if (!in.bytes(&run)) return false;
          while (!run.done()) {
            uint64_t d;
            if (!run.varint(&d)) return false;
            dims.push_back(d);
          }
          return true;
        }
        return false;
      case 2:
        return w == kVarint && in.varint(&type);
      case 8: {
        Reader sub(nullptr, 0);
        if (w != kBytes || !in.bytes(&sub)) return false;
        *name = sub.text();
        return true;
      }
      case 9: {
        Reader sub(nullptr, 0);
        if (w != kBytes || !in.bytes(&sub)) return false;
        raw = true;
        // Repeated raw_data fields add up here, and readFullTensor joins them the same way, so
        // both passes see the same size.
        rawBytes += sub.text().size();
        return true;
      }
      // An external_data entry marks the tensor as stored elsewhere even if data_location is
      // missing or 0.
      case 13:
        external = true;
        return in.skip(w);
      case 14: {
        uint64_t location;
        if (w != kVarint || !in.varint(&location)) return false;
        external = external || location != 0;
        return true;
      }
      case 4: case 5: case 6: case 7: case 10: case 11:
        // One field may occur several times, as unpacked values do, but a second kind of value
        // field makes it unclear which one counts, so the tensor is refused.
        if (typed != 0 && typed != f) stray = true;
        typed = f;
        // Strings are not counted. typedField gives 6 for no type, so a tensor carrying this field
        // fails the checks below.
        if (f == 6) return in.skip(w);  // string_data
        return countValues(f, w, in, &typedCount);
      default:
        return in.skip(w);
    }
  });
  if (!ok || external || stray) return false;
  const int size = elementBytes(type);
  if (size == 0) return false;
  // Starts at 1 because a tensor without dims is a scalar with one element; a zero extent makes
  // the total 0.
  uint64_t elements = 1;
  for (uint64_t d : dims) {
    if (d > 0x7fffffff) return false;  // negative or absurd
    elements *= d;
    // Tested after each factor: the total so far is at most 2^31 and the next extent is below
    // 2^31, so the product stays under 2^62 and cannot wrap.
    if (elements > (uint64_t{1} << 31)) return false;
  }
  // Float dims 2, 3 give 6 elements and need exactly 24 raw bytes. Raw data together with a typed
  // field is refused, even if the sizes agree.
  if (raw) return typed == 0 && rawBytes == elements * static_cast<uint64_t>(size);
  // With no value field at all, just a tensor of zero elements is complete.
  if (typed == 0) return elements == 0;
  return typed == typedField(type) && typedCount == elements;
}

// Declared ahead because the calls form a cycle: readGraph, readNode, readAttribute, then
// readGraph again for a nested graph.
bool readGraph(Reader r, OnnxInfo* info, int depth);

// AttributeProto: 5 t (a tensor), 6 g (a graph), 10 tensors, 11 graphs.
bool readAttribute(Reader r, int depth) {
  return eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (w != kBytes || (f != 5 && f != 6 && f != 10 && f != 11)) return in.skip(w);
    Reader sub(nullptr, 0);
    if (!in.bytes(&sub)) return false;
    if (f == 5 || f == 10) {
      std::string ignored;
      return readTensor(sub, &ignored);
    }
    // A nested graph is checked as strictly as the outer one, but its nodes and values go into a
    // throwaway result, so nodeCount and the input list describe the main graph alone.
    OnnxInfo inner;
    return readGraph(sub, &inner, depth + 1);
  });
}

// NodeProto: 5 attribute.
bool readNode(Reader r, int depth) {
  return eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (f != 5 || w != kBytes) return in.skip(w);
    Reader sub(nullptr, 0);
    return in.bytes(&sub) && readAttribute(sub, depth);
  });
}

// GraphProto: 1 node, 5 initializer, 11 input, 12 output. Graphs nest
// through node attributes; a model nesting them deeper than this is refused.
bool readGraph(Reader r, OnnxInfo* info, int depth) {
  // The main graph is depth 0, so depths 0 to 8 are read. The limit bounds the recursion, whose
  // depth would otherwise be set by the file.
  if (depth > 8) return false;
  std::vector<OnnxValue> inputs;
  std::set<std::string> initializers;
  const bool ok = eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (w != kBytes || (f != 1 && f != 5 && f != 11 && f != 12)) return in.skip(w);
    Reader sub(nullptr, 0);
    if (!in.bytes(&sub)) return false;
    if (f == 1) {
      ++info->nodeCount;
      return readNode(sub, depth);
    }
    if (f == 5) {
      std::string name;
      if (!readTensor(sub, &name)) return false;
      initializers.insert(name);
      return true;
    }
    OnnxValue v;
    // Inputs and outputs are addressed by name, so one without a name rejects the graph.
    if (!readValue(sub, &v) || v.name.empty()) return false;
    (f == 11 ? inputs : info->outputs).push_back(v);
    return true;
  });
  if (!ok) return false;
  // Filtering waits until the walk is done, because an initializer may come after the input it
  // belongs to. Models may list weights among the inputs too; those need no value from the caller
  // and are left out.
  for (OnnxValue& v : inputs)
    if (!initializers.count(v.name)) info->inputs.push_back(std::move(v));
  return true;
}

}  // namespace

// Clears *info first, then fills it while parsing, so after a false result it may hold part of a
// model and should not be used. *error is written on failure alone.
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
    graphOk = readGraph(graph, info, 0);
    return graphOk;
  });
  if (!ok || !graphOk) {
    *error = "not an ONNX model (malformed bytes, or a tensor without the values its shape needs)";
    return false;
  }
  // Needed apart from the walk: bytes that form well-made fields but contain no graph pass
  // eachField without complaint.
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

// ---------------------------------------------------------------- the graph

namespace VYNTRX {
namespace {

// Appends the values of one occurrence of a repeated field: fixed32 (floats),
// fixed64 (doubles) or varint (integers), packed or single.
bool appendFloats(int wire, Reader& in, std::vector<float>* out) {
  if (wire == kFixed32) {
    float v;
    if (!in.fixed(4, &v)) return false;
    out->push_back(v);
    return true;
  }
  Reader run(nullptr, 0);
  // Any wire type other than the single form or a packed run is an error. A run whose length is
  // not a multiple of 4 fails at its last, incomplete value.
  if (wire != kBytes || !in.bytes(&run)) return false;
  while (!run.done()) {
    float v;
    if (!run.fixed(4, &v)) return false;
    out->push_back(v);
  }
  return true;
}

// Doubles are narrowed to float as they are read, so both floating types end up in one list at
// float precision.
bool appendDoubles(int wire, Reader& in, std::vector<float>* out) {
  if (wire == kFixed64) {
    double v;
    if (!in.fixed(8, &v)) return false;
    out->push_back(static_cast<float>(v));
    return true;
  }
  Reader run(nullptr, 0);
  if (wire != kBytes || !in.bytes(&run)) return false;
  while (!run.done()) {
    double v;
    if (!run.fixed(8, &v)) return false;
    out->push_back(static_cast<float>(v));
  }
  return true;
}

// The unsigned varint is reinterpreted as two's complement, which restores negatives: -1 is stored
// as 2^64 - 1 and comes back as -1.
bool appendInts(int wire, Reader& in, std::vector<int64_t>* out) {
  uint64_t v;
  if (wire == kVarint) {
    if (!in.varint(&v)) return false;
    out->push_back(static_cast<int64_t>(v));
    return true;
  }
  Reader run(nullptr, 0);
  if (wire != kBytes || !in.bytes(&run)) return false;
  while (!run.done()) {
    if (!run.varint(&v)) return false;
    out->push_back(static_cast<int64_t>(v));
  }
  return true;
}

// Leaves out 10 and 16, the 16-bit float formats, so their bit patterns are not taken for integer
// values.
bool isIntegerType(int type) { return type == 2 || type == 3 || type == 4 || type == 5 || type == 6 || type == 7 ||
                                      type == 9 || type == 12 || type == 13; }

// Raw little-endian values of `type` into floats or ints.
void convertRaw(const std::string& raw, OnnxTensor* t) {
  const size_t size = static_cast<size_t>(elementBytes(static_cast<uint64_t>(t->type)));
  // Rounds down, so leftover bytes are not read here; the count comparison in readFullTensor
  // decides whether the result fits the shape.
  const size_t n = size == 0 ? 0 : raw.size() / size;
  const char* p = raw.data();
  for (size_t k = 0; k < n; ++k, p += size) {
    switch (t->type) {
      case 1: { float v; std::memcpy(&v, p, 4); t->floats.push_back(v); break; }
      case 11: { double v; std::memcpy(&v, p, 8); t->floats.push_back(static_cast<float>(v)); break; }
      // The cast settles the sign, since plain char may be signed or not: byte FF becomes 255 here
      // and -1 in the int8 case below.
      case 2: case 9: t->ints.push_back(static_cast<uint8_t>(*p)); break;
      case 3: t->ints.push_back(static_cast<int8_t>(*p)); break;
      case 4: { uint16_t v; std::memcpy(&v, p, 2); t->ints.push_back(v); break; }
      case 5: { int16_t v; std::memcpy(&v, p, 2); t->ints.push_back(v); break; }
      case 6: { int32_t v; std::memcpy(&v, p, 4); t->ints.push_back(v); break; }
      case 12: { uint32_t v; std::memcpy(&v, p, 4); t->ints.push_back(v); break; }
      // uint64 shares the signed path, so values above 2^63 - 1 appear as negative numbers with
      // the same bits.
      case 7: case 13: { int64_t v; std::memcpy(&v, p, 8); t->ints.push_back(v); break; }
      default: break;
    }
  }
}

// Fills *t in two steps: the walk collects typed values directly and raw bytes aside, then the raw
// bytes are converted once the type is known, as it may come after them. False means the bytes or
// extents are bad; a tensor whose values cannot be used still returns true with supported left
// false.
bool readFullTensor(Reader r, OnnxTensor* t) {
  std::string raw;
  bool hasRaw = false;
  const bool ok = eachField(r, [&](uint32_t f, int w, Reader& in) {
    Reader sub(nullptr, 0);
    uint64_t v;
    switch (f) {
      case 1: return appendInts(w, in, &t->dims);
      case 2:
        if (w != kVarint || !in.varint(&v)) return false;
        t->type = static_cast<int>(v);
        return true;
      case 4: return appendFloats(w, in, &t->floats);
      case 5: case 7: case 11: return appendInts(w, in, &t->ints);
      case 10: return appendDoubles(w, in, &t->floats);
      case 8:
        if (w != kBytes || !in.bytes(&sub)) return false;
        t->name = sub.text();
        return true;
      case 9:
        if (w != kBytes || !in.bytes(&sub)) return false;
        raw += sub.text();
        hasRaw = true;
        return true;
      default: return in.skip(w);
    }
  });
  if (!ok) return false;
  // Raw data replaces whatever the typed fields supplied, so values from the two sources never
  // mix.
  if (hasRaw) {
    t->floats.clear();
    t->ints.clear();
    convertRaw(raw, t);
  }
  uint64_t count = 1;
  for (int64_t d : t->dims) {
    if (d < 0 || d > 0x7fffffff) return false;
    count *= static_cast<uint64_t>(d);
    if (count > (uint64_t{1} << 31)) return false;
  }
  if (t->type == 1 || t->type == 11) {
    // Requires the exact count and an empty other list, so float data stored under an integer
    // field is not accepted. A tensor with a zero extent is supported with both lists empty.
    t->supported = t->floats.size() == count && t->ints.empty();
  } else if (isIntegerType(t->type)) {
    // int32-typed fields hold uint8/int8/uint16/int16/bool values too.
    t->supported = t->ints.size() == count && t->floats.empty();
  }
  // Drops partial values, so a reader of either list cannot mistake them for the full tensor.
  if (!t->supported) {
    t->floats.clear();
    t->ints.clear();
  }
  return true;
}

// Stores each kind of value in its own member. Strings, int lists and float lists have no presence
// flag, so an absent one looks the same as an empty one.
bool readFullAttribute(Reader r, OnnxAttribute* a) {
  return eachField(r, [&](uint32_t f, int w, Reader& in) {
    Reader sub(nullptr, 0);
    uint64_t v;
    switch (f) {
      case 1:
        if (w != kBytes || !in.bytes(&sub)) return false;
        a->name = sub.text();
        return true;
      case 2:
        a->hasFloat = true;
        return w == kFixed32 && in.fixed(4, &a->f);
      case 3:
        if (w != kVarint || !in.varint(&v)) return false;
        a->hasInt = true;
        a->i = static_cast<int64_t>(v);
        return true;
      case 4:
        if (w != kBytes || !in.bytes(&sub)) return false;
        a->s = sub.text();
        return true;
      case 5:
        if (w != kBytes || !in.bytes(&sub)) return false;
        a->hasTensor = true;
        return readFullTensor(sub, &a->t);
      // Subgraphs are noted but not read, which lets the user of the node see that its behaviour
      // depends on a graph this structure does not carry.
      case 6: case 11:
        a->hasGraph = true;
        return in.skip(w);
      case 7: return appendFloats(w, in, &a->floats);
      case 8: return appendInts(w, in, &a->ints);
      default: return in.skip(w);
    }
  });
}

bool readFullNode(Reader r, OnnxNode* n) {
  return eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (w != kBytes || (f != 1 && f != 2 && f != 4 && f != 5 && f != 7)) return in.skip(w);
    Reader sub(nullptr, 0);
    if (!in.bytes(&sub)) return false;
    switch (f) {
      // Empty names are kept, because an operator knows its inputs by position and dropping one
      // would shift those after it.
      case 1: n->inputs.push_back(sub.text()); return true;
      case 2: n->outputs.push_back(sub.text()); return true;
      case 4: n->op = sub.text(); return true;
      case 7: n->domain = sub.text(); return true;
      default:
        // The element is added first and filled in place. The pointer holds for the call, as
        // nothing below it adds to this node's attribute list.
        n->attributes.emplace_back();
        return readFullAttribute(sub, &n->attributes.back());
    }
  });
}

bool readFullGraph(Reader r, OnnxGraph* g) {
  std::vector<OnnxValue> inputs;
  const bool ok = eachField(r, [&](uint32_t f, int w, Reader& in) {
    if (w != kBytes || (f != 1 && f != 5 && f != 11 && f != 12)) return in.skip(w);
    Reader sub(nullptr, 0);
    if (!in.bytes(&sub)) return false;
    if (f == 1) {
      g->nodes.emplace_back();
      return readFullNode(sub, &g->nodes.back());
    }
    if (f == 5) {
      g->initializers.emplace_back();
      return readFullTensor(sub, &g->initializers.back());
    }
    OnnxValue v;
    if (!readValue(sub, &v)) return false;
    (f == 11 ? inputs : g->outputs).push_back(v);
    return true;
  });
  if (!ok) return false;
  // Built after the walk for the same reason as in readGraph: field order is not fixed. The
  // initializers themselves stay in the graph, available by name.
  std::set<std::string> inits;
  for (const OnnxTensor& t : g->initializers) inits.insert(t.name);
  for (OnnxValue& v : inputs)
    if (!inits.count(v.name)) g->inputs.push_back(std::move(v));
  return true;
}

}  // namespace

// Linear search that returns the first match, or null when the node lacks the attribute and the
// operator's default applies. The pointer refers into the attributes vector and is invalid once
// that vector changes or the node is destroyed.
const OnnxAttribute* OnnxNode::attribute(const char* name) const {
  for (const OnnxAttribute& a : attributes)
    if (a.name == name) return &a;
  return nullptr;
}

// Resets *graph and fills it during the walk, so a false result can leave it partly built.
// Operator set entries and the graph may come in either order.
bool readOnnxGraph(const uint8_t* data, size_t size, OnnxGraph* graph) {
  *graph = OnnxGraph();
  if (data == nullptr || size == 0) return false;
  bool sawGraph = false;
  const bool ok = eachField(Reader(data, size), [&](uint32_t f, int w, Reader& in) {
    Reader sub(nullptr, 0);
    if (w != kBytes || (f != 7 && f != 8)) return in.skip(w);
    if (!in.bytes(&sub)) return false;
    if (f == 7) {
      // A second graph would append to the first and blend two models into one, so it is refused.
      if (sawGraph) return false;
      sawGraph = true;
      return readFullGraph(sub, graph);
    }
    // OperatorSetIdProto: 1 domain, 2 version.
    std::string domain;
    // Must start afresh for each entry, otherwise an entry without a version would take over the
    // previous one's number.
    int64_t version = 0;
    const bool opsetOk = eachField(sub, [&](uint32_t of, int ow, Reader& oin) {
      Reader text(nullptr, 0);
      uint64_t v;
      if (of == 1 && ow == kBytes) {
        if (!oin.bytes(&text)) return false;
        domain = text.text();
        return true;
      }
      if (of == 2 && ow == kVarint) {
        if (!oin.varint(&v)) return false;
        version = static_cast<int64_t>(v);
        return true;
      }
      return oin.skip(ow);
    });
    if (!opsetOk) return false;
    // The default domain may be written as an empty name or as "ai.onnx". Versions of other
    // domains are parsed but not kept, and if the default appears twice the later one stands.
    if (domain.empty() || domain == "ai.onnx") graph->opset = version;
    return true;
  });
  return ok && sawGraph;
}

}  // namespace VYNTRX
