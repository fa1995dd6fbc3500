// The runtime on well-formed ONNX graphs of the operators it knows, built
// from the fuzzer's bytes (fuzz_model_file mutates bytes of real files, so
// nearly every input dies in the protobuf checks): an input of a few small
// extents, up to a dozen nodes, each an operator of the runtime's table on
// earlier values or new constants, with attributes drawn from the bytes,
// and one or two of the values as outputs. The model is then used as the
// cores use theirs: created, a session made, the input resized (to the
// declared shape or another), run, every output copied to the host. Any
// answer is fine except a crash, a sanitizer report, a hang or a huge
// allocation (the fuzzer's -rss_limit_mb and -malloc_limit_mb).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "runtime/VYNTRX.h"

namespace {

// ---------------------------------------------------------------- protobuf

class Message {
 public:
  // Negative values arrive here already cast to uint64_t, so -1 becomes 64 set bits and takes ten
  // bytes. The setters return *this, which lets a message be written as one chain.
  Message& varint(uint32_t field, uint64_t v) {
    key(field, 0);
    raw(v);
    return *this;
  }
  // Shifting the copied bits puts the low byte first whatever the host's byte order: 1.0f is
  // 0x3f800000 and goes out as 00 00 80 3f.
  Message& fixed32(uint32_t field, float f) {
    key(field, 5);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<char>(bits >> (8 * k)));
    return *this;
  }
  Message& bytes(uint32_t field, const std::string& s) {
    key(field, 2);
    raw(s.size());
    bytes_ += s;
    return *this;
  }
  // The nested bytes are copied at the time of the call, so m must be complete before it is added;
  // later changes to m do not reach the parent.
  Message& sub(uint32_t field, const Message& m) { return bytes(field, m.bytes_); }
  const std::string& str() const { return bytes_; }

 private:
  // The key itself is a varint: field 11 with wire type 2 is 90, one byte, while field 20 with
  // wire type 0 is 160 and needs two.
  void key(uint32_t field, int wire) { raw((uint64_t(field) << 3) | uint64_t(wire)); }
  // Seven bits per byte, lowest group first, the top bit set on all but the last: 300 gives 0xac
  // 0x02. The final push stands outside the loop so that zero still yields one byte.
  void raw(uint64_t v) {
    while (v >= 0x80) {
      bytes_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    bytes_.push_back(static_cast<char>(v));
  }
  std::string bytes_;
};

// TensorProto: 1 dims, 2 data_type, 8 name, 9 raw_data.
Message floatTensor(const std::string& name, const std::vector<int64_t>& dims, const std::vector<float>& values) {
  Message t;
  for (int64_t d : dims) t.varint(1, uint64_t(d));
  t.varint(2, 1).bytes(8, name);
  // ONNX defines raw_data as little-endian, so copying memory as it lies relies on a little-endian
  // host. The value count has to equal the product of dims, which constant() ensures by sizing its
  // vector with count().
  t.bytes(9, std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
  return t;
}

Message intTensor(const std::string& name, const std::vector<int64_t>& dims, const std::vector<int64_t>& values) {
  Message t;
  for (int64_t d : dims) t.varint(1, uint64_t(d));
  t.varint(2, 7).bytes(8, name);
  t.bytes(9, std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(int64_t)));
  return t;
}

// AttributeProto: 1 name, 2 f, 3 i, 4 s, 5 t, 7 floats, 8 ints, 20 type.
Message intAttr(const char* name, int64_t v) { return Message().bytes(1, name).varint(3, uint64_t(v)).varint(20, 2); }
Message floatAttr(const char* name, float v) { return Message().bytes(1, name).fixed32(2, v).varint(20, 1); }
Message stringAttr(const char* name, const char* v) { return Message().bytes(1, name).bytes(4, v).varint(20, 3); }
Message intsAttr(const char* name, const std::vector<int64_t>& v) {
  Message a;
  a.bytes(1, name);
  for (int64_t x : v) a.varint(8, uint64_t(x));
  return a.varint(20, 7);
}

// ValueInfoProto with a float tensor type: 1 name, 2 type { 1 tensor_type {
// 1 elem_type, 2 shape { 1 dim { 1 dim_value } } } }.
Message valueInfo(const std::string& name, const std::vector<int64_t>& dims) {
  Message shape;
  for (int64_t d : dims) shape.sub(1, Message().varint(1, uint64_t(d)));
  Message tensor;
  // With no dims the shape message is still written, with length zero. The outputs are declared
  // this way.
  tensor.varint(1, 1).sub(2, shape);
  return Message().bytes(1, name).sub(2, Message().sub(1, tensor));
}

// ---------------------------------------------------------------- the graph

// Operators the runtime knows, with their usual input counts.
struct Op {
  const char* name;
  // Zero keeps node() from giving the operator an earlier value as its first input. For operators
  // without a branch of their own there, operand() fills the list up to this count.
  int inputs;
};
// A byte modulo the table size selects the entry, so adding, removing or reordering entries
// changes which graph a saved input builds.
const Op kOps[] = {
    {"Conv", 2},       {"Relu", 1},      {"Clip", 1},        {"Add", 2},         {"Sub", 2},
    {"Mul", 2},        {"Div", 2},       {"Max", 2},         {"Min", 2},         {"MaxPool", 1},
    {"AveragePool", 1}, {"GlobalAveragePool", 1}, {"GlobalMaxPool", 1}, {"Gemm", 2}, {"MatMul", 2},
    {"Flatten", 1},    {"Reshape", 2},   {"Squeeze", 1},     {"Unsqueeze", 1},   {"Transpose", 1},
    {"Identity", 1},   {"Dropout", 1},   {"Concat", 2},      {"Pad", 2},         {"Constant", 0},
    {"ConstantOfShape", 1}, {"Shape", 1}, {"Gather", 2},     {"Cast", 1},        {"Sigmoid", 1},
    {"Abs", 1},        {"Neg", 1},       {"Floor", 1},       {"Ceil", 1},        {"Sqrt", 1},
    {"HardSwish", 1},  {"LeakyRelu", 1}, {"Elu", 1},         {"PRelu", 2},       {"Softmax", 1},
    {"BatchNormalization", 5}, {"Slice", 3}, {"Resize", 1},  {"Log", 1},         {"Exp", 1},
    {"Tanh", 1},       {"LRN", 1},
};
constexpr size_t kOpCount = sizeof(kOps) / sizeof(kOps[0]);

// Nodes read only names already in values_ or constants made for them, so the graph has no cycles
// and its nodes are stored in a runnable order. Nodes and initializers are collected first and
// serialized at the end of build(). Use one Builder per model, since build() does not clear
// nodes_, inits_ or counter_.
class Builder {
 public:
  explicit Builder(fuzz::Input& in) : in_(in) {}

  // The model's bytes, and the declared input shape in `shape`.
  std::string build(std::vector<int64_t>* shape) {
    const int64_t c = 1 + in_.u8() % 4, h = 1 + in_.u8() % 12, w = 1 + in_.u8() % 12;
    *shape = {1, c, h, w};
    // The graph input must be listed before the first node, because pick() takes a remainder by
    // the size of values_.
    values_ = {"x"};
    const int nodes = 1 + in_.u8() % 12;
    // Running out of bytes ends the graph early. If none are left at the start, no node is made
    // and the output declared below is "x" itself.
    for (int k = 0; k < nodes && in_.left() > 0; ++k) node(k);
    Message graph;
    for (const Message& n : nodes_) graph.sub(1, n);
    graph.bytes(2, "fuzz");
    for (const Message& t : inits_) graph.sub(5, t);
    graph.sub(11, valueInfo("x", *shape));
    // The last value, and sometimes another, are the outputs (declared with
    // a shape of no extents: the runtime takes the shape it computes).
    graph.sub(12, valueInfo(values_.back(), {}));
    // More than two values means at least two nodes. pick() may return the last value again or
    // "x", so a repeated output name and an input used as output both occur.
    if (values_.size() > 2 && in_.flag()) graph.sub(12, valueInfo(values_[pick()], {}));
    Message model;
    model.varint(1, 7).bytes(2, "vyn-fuzz").sub(7, graph);
    // Operator set 11, 12 or 13. The choice matters to a reader of the model: Squeeze and
    // Unsqueeze, for instance, take their axes as an attribute up to 12 and as an input from 13.
    model.sub(8, Message().bytes(1, "").varint(2, 11 + in_.u8() % 3));
    return model.str();
  }

 private:
  size_t pick() { return in_.u8() % values_.size(); }
  // Constants and node outputs share one counter, which keeps their names distinct from each
  // other.
  std::string fresh() { return "v" + std::to_string(counter_++); }

  // Both ends are included: small(-2, 8) has 11 results, and a byte of 12 gives -1. The span must
  // stay within 1 to 255, as 256 would wrap to a zero divisor.
  int64_t small(int lo, int hi) { return lo + int64_t(in_.u8() % uint8_t(hi - lo + 1)); }
  std::vector<int64_t> dims(int maxRank, int maxExtent) {
    std::vector<int64_t> d(size_t(small(0, maxRank)));
    for (int64_t& x : d) x = small(0, maxExtent);
    return d;
  }
  // An empty list gives 1, the element count of a scalar; one zero extent makes the whole tensor
  // empty.
  static int64_t count(const std::vector<int64_t>& d) {
    int64_t n = 1;
    for (int64_t x : d) n *= x;
    return n;
  }

  // A new initializer, float or integer, with small values.
  std::string constant(bool integer, std::vector<int64_t> shape = {}) {
    // A shape passed with extents is kept exactly. An empty one stays a scalar or is redrawn, at
    // most 6 x 6 x 6 x 6 = 1296 elements.
    if (shape.empty() && in_.flag()) shape = dims(4, 6);
    const std::string name = fresh();
    const int64_t n = count(shape);
    if (integer) {
      std::vector<int64_t> v(static_cast<size_t>(n));
      // Either a plausible index or extent, or a huge one to strain size arithmetic. The largest
      // product, just under 2^62, still fits int64_t.
      for (int64_t& x : v) x = in_.flag() ? small(-2, 8) : int64_t(in_.u32()) * (in_.flag() ? 1 : 1 << 30);
      inits_.push_back(intTensor(name, shape, v));
    } else {
      std::vector<float> v(static_cast<size_t>(n));
      for (float& x : v) x = static_cast<float>(small(-8, 8)) * 0.25f;
      inits_.push_back(floatTensor(name, shape, v));
    }
    return name;
  }

  // An input of a node: an earlier value, or a new constant.
  std::string operand() { return in_.u8() % 4 == 0 ? constant(in_.u8() % 5 == 0) : values_[pick()]; }

  // Each branch adds the operator's further inputs and attributes, and the shared tail writes the
  // node. The output name joins values_ last, so a node cannot read its own result.
  void node(int k) {
    const Op& op = kOps[in_.u8() % kOpCount];
    const std::string name = op.name;
    Message n;
    std::vector<std::string> inputs;
    if (op.inputs > 0) inputs.push_back(values_[pick()]);
    if (name == "Conv") {
      // Zero is a possible result for each of these, so kernels without filters or extent are
      // built too. kernel_shape matches the weights unless an earlier value replaces them, one
      // time in eight.
      const int64_t filters = small(0, 4), channels = small(0, 4), kh = small(0, 3), kw = small(0, 3);
      inputs.push_back(in_.u8() % 8 == 0 ? values_[pick()] : constant(false, {filters, channels, kh, kw}));
      if (in_.flag()) inputs.push_back(constant(false, {small(0, 4)}));
      n.sub(5, intsAttr("kernel_shape", {kh, kw})).sub(5, intAttr("group", small(0, 4)));
      // The braces fix the order of the draws from left to right, so a saved input gives the same
      // four pads each time.
      if (in_.flag()) n.sub(5, intsAttr("pads", {small(0, 3), small(0, 3), small(0, 3), small(0, 3)}));
      if (in_.flag()) n.sub(5, intsAttr("strides", {small(1, 3), small(1, 3)}));
      if (in_.flag()) n.sub(5, intsAttr("dilations", {small(1, 2), small(1, 2)}));
    } else if (name == "MaxPool" || name == "AveragePool") {
      n.sub(5, intsAttr("kernel_shape", {small(1, 3), small(1, 3)}));
      if (in_.flag()) n.sub(5, intsAttr("pads", {small(0, 2), small(0, 2), small(0, 2), small(0, 2)}));
      if (in_.flag()) n.sub(5, intsAttr("strides", {small(1, 3), small(1, 3)}));
      if (in_.flag()) n.sub(5, intAttr("count_include_pad", small(0, 1)));
      if (in_.flag()) n.sub(5, intAttr("ceil_mode", small(0, 1)));
    } else if (name == "Gemm") {
      inputs.push_back(constant(false, {small(0, 6), small(0, 6)}));
      if (in_.flag()) inputs.push_back(constant(false));
      if (in_.flag()) n.sub(5, intAttr("transB", small(0, 1)));
    } else if (name == "Reshape" || name == "ConstantOfShape" || name == "Unsqueeze" || name == "Squeeze") {
      std::vector<int64_t> v(size_t(small(1, 4)));
      for (int64_t& x : v) x = small(-1, 6);
      // The data input chosen above is dropped because this operator's only input is the shape.
      if (name == "ConstantOfShape") inputs.clear();
      // The shape comes from a new integer initializer or from an earlier value of whatever type
      // and rank. The else below belongs to this if, so only Squeeze and Unsqueeze get axes.
      if (name == "Reshape" || name == "ConstantOfShape") inputs.push_back(in_.flag() ? [&] {
          const std::string s = fresh();
          inits_.push_back(intTensor(s, {int64_t(v.size())}, v));
          return s;
        }() : values_[pick()]);
      else if (in_.flag()) n.sub(5, intsAttr("axes", v));
    } else if (name == "Transpose") {
      std::vector<int64_t> perm(size_t(small(1, 4)));
      for (size_t i = 0; i < perm.size(); ++i) perm[i] = int64_t(i);
      // A shuffle from the end keeps perm a true permutation: for three entries, draws of 0 and 0
      // turn 0 1 2 into 2 1 0 and then 1 2 0. Its length need not match the input's rank.
      for (size_t i = perm.size(); i > 1; --i) std::swap(perm[i - 1], perm[in_.u8() % i]);
      if (in_.flag()) n.sub(5, intsAttr("perm", perm));
    } else if (name == "Concat" || name == "Flatten" || name == "Softmax" || name == "Gather") {
      n.sub(5, intAttr("axis", small(-4, 4)));
      if (op.inputs == 2) inputs.push_back(name == "Gather" && in_.flag() ? constant(true) : operand());
    } else if (name == "Pad") {
      // Eight entries suit a rank-4 input: four begins, then four ends.
      std::vector<int64_t> pads(8);
      for (int64_t& p : pads) p = small(0, 3);
      const std::string s = fresh();
      inits_.push_back(intTensor(s, {8}, pads));
      inputs.push_back(s);
    } else if (name == "Constant") {
      const bool integer = in_.flag();
      const std::vector<int64_t> shape = dims(3, 4);
      const std::string tmp = constant(integer, shape);
      // The initializer just made becomes the node's value instead.
      Message t = inits_.back();
      // The tensor was copied into t first. Left in the list, it would also be written as an
      // initializer that no node reads.
      inits_.pop_back();
      n.sub(5, Message().bytes(1, "value").sub(5, t).varint(20, 4));
      (void)tmp;
    } else if (name == "Cast") {
      n.sub(5, intAttr("to", in_.flag() ? 1 : 7));
    } else if (name == "PRelu") {
      inputs.push_back(constant(false, {small(0, 4), 1, 1}));
    } else if (name == "BatchNormalization") {
      const int64_t ch = small(0, 4);
      for (int i = 0; i < 4; ++i) inputs.push_back(in_.u8() % 10 == 0 ? values_[pick()] : constant(false, {ch}));
    } else if (name == "Slice") {
      // The limit is drawn anew on each pass: two parameters are certain, a third needs a draw of
      // 1 or 2, and a fourth a draw of 2.
      for (int i = 0; i < 2 + int(in_.u8() % 3); ++i) {
        const std::string s = fresh();
        inits_.push_back(intTensor(s, {1}, {small(-3, 6)}));
        inputs.push_back(s);
      }
    } else if (name == "Resize") {
      inputs.push_back("");
      const std::string s = fresh();
      // Batch and channel keep their size; height and width grow by a whole factor of 1 to 3.
      inits_.push_back(floatTensor(s, {4}, {1.f, 1.f, float(small(1, 3)), float(small(1, 3))}));
      inputs.push_back(s);
      n.sub(5, stringAttr("mode", in_.flag() ? "nearest" : "linear"));
    } else if (name == "Clip" || name == "LeakyRelu" || name == "Elu") {
      n.sub(5, floatAttr("alpha", static_cast<float>(small(0, 4)) * 0.25f));
    } else if (name == "LRN") {
      n.sub(5, intAttr("size", small(0, 5)));
    } else {
      while (int(inputs.size()) < op.inputs) inputs.push_back(operand());
    }
    for (const std::string& i : inputs) n.bytes(1, i);
    const std::string out = fresh();
    n.bytes(2, out).bytes(3, "n" + std::to_string(k)).bytes(4, name);
    nodes_.push_back(n);
    values_.push_back(out);
  }

  // Held by reference, so the caller's reading position moves on and the Input must outlive the
  // Builder.
  fuzz::Input& in_;
  std::vector<std::string> values_;
  std::vector<Message> nodes_, inits_;
  int counter_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // These two draws come before the Builder's, so they always use the front of the input.
  const int threads = 1 + in.u8() % 3;
  const bool otherShape = in.flag();
  std::vector<int64_t> declared;
  const std::string bytes = Builder(in).build(&declared);
  // For triage: VYN_FUZZ_DUMP=FILE writes the model an input builds.
  if (const char* dump = std::getenv("VYN_FUZZ_DUMP")) {
    if (FILE* f = std::fopen(dump, "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }

  std::shared_ptr<VYNTRX::Interpreter> net = VYNTRX::Interpreter::createFromBuffer(bytes.data(), bytes.size());
  if (!net) return 0;
  VYNTRX::ScheduleConfig schedule;
  schedule.numThread = threads;
  VYNTRX::Session* session = net->createSession(schedule);
  if (session == nullptr) return 0;
  VYNTRX::Tensor* input = net->getSessionInput(session, nullptr);
  FUZZ_CHECK(input != nullptr);
  std::vector<int> shape(declared.begin(), declared.end());
  // A declared 1 x 3 x 5 x 7 becomes 2 x 3 x 8 x 8. The channels stay, while constants sized for
  // the declared extents may no longer fit.
  if (otherShape) shape = {2, shape[1], shape[2] + 3, shape[3] + 1};
  if (!net->resizeTensor(input, shape) || net->resizeSession(session) != VYNTRX::NO_ERROR) return 0;
  // The pointer is fetched only after both resize steps, once the input has its final shape.
  float* values = input->host<float>();
  FUZZ_CHECK(values != nullptr);
  // Values run from -0.5 to 1.0 in steps of 0.125, so operators such as Relu, Sqrt and Log see
  // both signs and zero.
  for (int i = 0; i < input->elementSize(); ++i) values[i] = static_cast<float>(i % 13) * 0.125f - 0.5f;
  if (net->runSession(session) != VYNTRX::NO_ERROR) return 0;
  for (const auto& named : net->getSessionOutputAll(session)) {
    const VYNTRX::Tensor* output = named.second;
    // The host tensor takes its shape from the output after the run, so even outputs with computed
    // extents must copy in full.
    std::unique_ptr<VYNTRX::Tensor> host(new VYNTRX::Tensor(output, output->getDimensionType(), true));
    FUZZ_CHECK(output->copyToHostTensor(host.get()));
    FUZZ_CHECK(host->elementSize() == output->elementSize());
  }
  return 0;
}
