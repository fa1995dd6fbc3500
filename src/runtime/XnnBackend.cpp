// The XNNPACK backend: a session's plan (XnnPlan), compiled for its input
// shapes from the model's graph.
#include <cstdint>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "runtime/Backend.h"
#include "runtime/OnnxCheck.h"
#include "runtime/XnnPlan.h"

namespace VYNTRX {
namespace {

class XnnBackend : public Backend {
 public:
  XnnBackend(std::unique_ptr<XnnPlan> plan, size_t outputs) : plan_(std::move(plan)), outputs_(outputs) {}

  bool fixedShapes() const override { return true; }
  bool computes(const std::string&) const override { return false; }
  void setOutputs(const std::vector<std::string>&) override {}

  ErrorCode run(const std::vector<const Tensor*>& inputs, std::string* why) override {
    std::vector<const float*> data;
    for (const Tensor* t : inputs) data.push_back(t->host<float>());
    if (!plan_->run(data) || plan_->outputCount() != outputs_) {
      *why = "XNNPACK failed";
      return RUN_FAILED;
    }
    return NO_ERROR;
  }

  size_t outputCount() const override { return plan_->outputCount(); }
  const std::vector<int>& outputShape(size_t k) const override { return plan_->outputShape(k); }
  void readOutput(size_t k, float* dst) const override { plan_->readOutput(k, dst); }
  std::string summary() const override { return plan_->summary(); }

 private:
  std::unique_ptr<XnnPlan> plan_;
  size_t outputs_;
};

class XnnBackendKind : public BackendKind {
 public:
  explicit XnnBackendKind(const std::vector<char>& bytes) : bytes_(bytes) {}

  const char* name() const override { return "XNNPACK"; }
  bool load(const OnnxInfo&, std::string*) override { return true; }
  bool savesInnerTensors() const override { return false; }

  std::unique_ptr<Backend> make(const BackendRequest& request, std::string* why, Refusal* refusal) override {
    *refusal = Refusal::kCannot;
    // The graph holds a copy of every weight; it is read from the model
    // bytes for each plan and freed as soon as the plan is made.
    OnnxGraph graph;
    if (!readOnnxGraph(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size(), &graph)) {
      *why = "graph not readable";
      return nullptr;
    }
    pruneDeadNodes(&graph);
    XnnRefusal kind = XnnRefusal::kUnsupported;
    std::unique_ptr<XnnPlan> plan = XnnPlan::compile(graph, request.inputShapes, request.threads, why, &kind);
    graph = OnnxGraph();
#if defined(__GLIBC__)
    // Compiling freed a copy or two of every weight in small blocks, which
    // glibc keeps in the process unless asked to return them.
    malloc_trim(0);
#endif
    if (!plan) {
      *refusal = kind == XnnRefusal::kOverBudget      ? Refusal::kOverBudget
                 : kind == XnnRefusal::kInvalidShapes ? Refusal::kInvalidShapes
                                                      : Refusal::kCannot;
      return nullptr;
    }
    return std::unique_ptr<Backend>(new XnnBackend(std::move(plan), request.outputs.size()));
  }

 private:
  const std::vector<char>& bytes_;
};

}  // namespace

std::unique_ptr<BackendKind> xnnpackBackendKind(const std::vector<char>& bytes) {
  return std::unique_ptr<BackendKind>(new XnnBackendKind(bytes));
}

}  // namespace VYNTRX
