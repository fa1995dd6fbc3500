#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <pthreadpool.h>
#include <xnnpack.h>

#include "runtime/XnnLayout.h"

// What a plan is made of. The lowering (XnnLowering.h) fills a program with
// buffers and steps; the partitioner (XnnPartition.cpp) groups consecutive
// XNNPACK steps into subgraphs and gives every buffer that crosses a
// subgraph's edge host memory of our own; the plan (XnnPlan.cpp) runs the
// subgraphs and glue steps in order.
namespace VYNTRX {
namespace xnn {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int64_t kMaxElements = int64_t(1) << 28;              // as Tensor allows
// All the buffers of one plan together: a session whose tensors, computed
// from the model's own shapes, need more than this is refused outright (no
// backend would hold them better). The pack's largest plan needs about
// 20 MiB; the bound keeps a few hundred bytes of file from reserving
// gigabytes through many buffers each under kMaxElements.
constexpr int64_t kMaxPlanBytes = int64_t(1) << 30;
// Threads of one plan's pool: more are refused by clamping to this, and
// the pool is made only when the threads can be started.
constexpr int kMaxThreads = 64;
constexpr size_t kSlack = XNN_EXTRA_BYTES / sizeof(float) + 1;  // XNNPACK may read past a buffer's end

// A buffer: its physical extents and, when it crosses a step boundary, host
// memory.
struct Storage {
  std::vector<size_t> dims;
  int input = -1;     // graph input index
  int producer = -1;  // step index
  bool external = false;
  bool readByXnn = false;  // an XNNPACK step reads it (and may read past its end)
  // Host memory in the program's arena (XnnProgram::arena), which storages
  // whose lifetimes do not overlap share.
  float* host = nullptr;
  // A graph input only glue reads is read where the caller holds it.
  const float* view = nullptr;
  const float* data() const { return view != nullptr ? view : host; }
  size_t count() const {
    size_t n = 1;
    for (size_t d : dims) n *= d;
    return n;
  }
};

// Defines one XNNPACK node in a subgraph: input value ids, the output's id
// and the output bounds (a fused Relu or Clip; -inf, inf otherwise).
using Define = std::function<xnn_status(xnn_subgraph_t, const std::vector<uint32_t>&, uint32_t, float, float)>;
// A glue step: whole input buffers in, one output buffer.
using Glue = std::function<void(const std::vector<const float*>&, float*)>;

struct Step {
  std::vector<int> in;  // storages
  int out = -1;
  int outVal = -1;
  bool fusable = false;  // takes output bounds (a following Relu or Clip)
  float lo = -kInf, hi = kInf;
  bool xnn = false;  // an XNNPACK step (define), or a glue step
  Define define;     // cleared once the runtime is made: XNNPACK has packed what it captured
  Glue glue;
  int segment = -1;
};

struct Segment {
  xnn_runtime_t runtime = nullptr;
  size_t first = 0, last = 0;  // steps [first, last)
};

// A static tensor's data must outlive the runtime; steps keep it here.
using Data = std::shared_ptr<std::vector<float>>;

xnn_status defineStatic(xnn_subgraph_t g, const std::vector<size_t>& dims, const Data& data, uint32_t* id);

}  // namespace xnn

struct XnnProgram {
  std::vector<std::vector<int>> inputShapes;
  std::vector<xnn::Storage> storages;
  std::vector<xnn::Step> steps;
  std::vector<xnn::Segment> segments;
  std::vector<int> inputStorage;
  struct Output {
    std::vector<int> shape;
    xnn::Perm perm;
    int storage;
  };
  std::vector<Output> outputs;
  pthreadpool_t pool = nullptr;
  int xnnOps = 0, glueOps = 0;
  int64_t bufferBytes = 0;  // all storages at full size
  // The host memory of every storage that has some, planned once
  // (XnnPartition.cpp): one workspace for the session's plan.
  std::vector<float> arena;
  // Static operands XNNPACK reads in place at every run (binary operations'
  // constants); weights it packs are released after the runtimes are made.
  std::vector<xnn::Data> kept;

  ~XnnProgram() {
    for (xnn::Segment& s : segments)
      if (s.runtime != nullptr) xnn_delete_runtime(s.runtime);
    if (pool != nullptr) pthreadpool_destroy(pool);
  }
};

namespace xnn {

// Groups the program's steps into subgraphs, gives the buffers that cross
// their edges host memory, and creates and sets up one XNNPACK runtime per
// subgraph on a pool of `threads` threads. False, with the reason in `why`,
// when XNNPACK refuses.
bool partition(XnnProgram* p, int threads, std::string* why);

}  // namespace xnn
}  // namespace VYNTRX
