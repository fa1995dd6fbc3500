// The plan: compilation (lowering, then partition) and the executor, which
// runs the subgraphs and glue steps in order on the program's buffers.
//
// A Transpose only renames axes (XnnLowering.h), so the NHWC <-> NCHW
// transposes of converted TensorFlow networks cost nothing; inputs and
// outputs are re-laid here, at the plan's edge, only where their physical
// order differs from the logical one.
#include "runtime/XnnPlan.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "runtime/XnnGlue.h"
#include "runtime/XnnLowering.h"

namespace VYNTRX {
namespace {

// The first call decides for the whole process: later calls return the stored result, so a failed
// initialisation is not tried again. call_once also makes threads that compile at the same time
// wait for that first attempt.
bool initialize() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = xnn_initialize(nullptr) == xnn_status_success; });
  return ok;
}

}  // namespace

XnnPlan::XnnPlan(std::unique_ptr<XnnProgram> program) : program_(std::move(program)) {}
// Defined where XnnProgram is a complete type, which the unique_ptr member needs in order to
// delete it.
XnnPlan::~XnnPlan() = default;

std::unique_ptr<XnnPlan> XnnPlan::compile(const OnnxGraph& graph, const std::vector<std::vector<int>>& inputShapes,
                                          int threads, std::string* why, XnnRefusal* refusal) {
  *refusal = XnnRefusal::kUnsupported;
  try {
    if (!initialize()) {
      *why = "XNNPACK does not run on this processor";
      return nullptr;
    }
    std::unique_ptr<XnnProgram> p(new XnnProgram);
    p->inputShapes = inputShapes;
    xnn::Lowering lowering(graph, p.get());
    if (!lowering.lower(inputShapes, why)) {
      if (lowering.invalid()) *refusal = XnnRefusal::kInvalidShapes;
      return nullptr;
    }
    // Every buffer counted at its full size before any is allocated (XNNPACK
    // shares some inside a subgraph, so this bounds what it can use).
    int64_t bytes = 0;
    for (const xnn::Storage& s : p->storages) {
      const int64_t b = int64_t(s.count()) * int64_t(sizeof(float));
      if (b > xnn::kMaxPlanBytes - bytes) {
        *refusal = XnnRefusal::kOverBudget;
        *why = "its tensors need more than the " + std::to_string(xnn::kMaxPlanBytes >> 20) +
               " MiB memory budget of a session";
        return nullptr;
      }
      bytes += b;
    }
    p->bufferBytes = bytes;
    if (!xnn::partition(p.get(), threads, why)) return nullptr;
    return std::unique_ptr<XnnPlan>(new XnnPlan(std::move(p)));
  } catch (const std::bad_alloc&) {
    *why = "out of memory";
  } catch (const std::exception& e) {
    *why = e.what();
  }
  return nullptr;
}

const std::vector<std::vector<int>>& XnnPlan::inputShapes() const { return program_->inputShapes; }

bool XnnPlan::run(const std::vector<const float*>& inputs) {
  XnnProgram& p = *program_;
  if (inputs.size() != p.inputStorage.size()) return false;
  for (size_t k = 0; k < inputs.size(); ++k) {
    xnn::Storage& s = p.storages[p.inputStorage[k]];
    if (s.readByXnn)
      std::memcpy(s.host, inputs[k], s.count() * sizeof(float));
    else
      s.view = inputs[k];
  }
  size_t k = 0;
  while (k < p.steps.size()) {
    const xnn::Step& s = p.steps[k];
    if (s.xnn) {
      const xnn::Segment& seg = p.segments[size_t(s.segment)];
      if (xnn_invoke_runtime(seg.runtime) != xnn_status_success) return false;
      k = seg.last;
      continue;
    }
    std::vector<const float*> ins;
    for (int st : s.in) ins.push_back(p.storages[st].data());
    s.glue(ins, p.storages[s.out].host);
    ++k;
  }
  return true;
}

size_t XnnPlan::outputCount() const { return program_->outputs.size(); }

const std::vector<int>& XnnPlan::outputShape(size_t k) const { return program_->outputs[k].shape; }

void XnnPlan::readOutput(size_t k, float* dst) const {
  const XnnProgram::Output& o = program_->outputs[k];
  const xnn::Storage& s = program_->storages[o.storage];
  const xnn::Shape shape(o.shape.begin(), o.shape.end());
  const xnn::Perm logical = xnn::identity(o.perm.size());
  if (xnn::sameBytes(shape, o.perm, logical)) {
    std::memcpy(dst, s.data(), s.count() * sizeof(float));
    return;
  }
  xnn::transposeCopy(s.data(), s.dims, xnn::relayout(o.perm, logical), dst);
}

std::string XnnPlan::summary() const {
  return std::to_string(program_->segments.size()) + " subgraph" + (program_->segments.size() == 1 ? "" : "s") +
         ", " + std::to_string(program_->xnnOps) + " XNNPACK operators, " + std::to_string(program_->glueOps) +
         " glue operator" + (program_->glueOps == 1 ? "" : "s") + ", " +
         std::to_string((program_->bufferBytes + (1 << 20) - 1) >> 20) + " MiB of buffers at most";
}

}  // namespace VYNTRX
