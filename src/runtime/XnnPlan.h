#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace VYNTRX {

struct OnnxGraph;
struct XnnProgram;

enum class XnnRefusal { kUnsupported, kOverBudget, kInvalidShapes };

// A model compiled for XNNPACK: the graph's operators lowered, in order,
// into XNNPACK subgraphs (channels-last, weights packed once when the plan
// is made) and the few glue operators of our own that run between them
// (layout changes, concatenations XNNPACK cannot express). Internal to the
// runtime; the interpreter chooses between a plan and OpenCV per session.
//
// A plan is made for fixed input shapes. Inputs and outputs are exchanged
// in the model's own (ONNX) layout; the re-layouts happen inside.
class XnnPlan {
 public:
  // Compiles `graph` for one shape per graph input (in the graph's order)
  // and `threads` threads (1: the calling thread only). Null, with the
  // reason in `why`, when an operator, an attribute or a shape is outside
  // what the plan can express; the model then runs on OpenCV. `refusal`
  // tells that case (kUnsupported) from the plan's buffers together passing
  // the memory budget of a session (kOverBudget) and from a shape the graph
  // computes being invalid for these inputs (kInvalidShapes: a window wider
  // than its input, integer arithmetic that overflows).
  static std::unique_ptr<XnnPlan> compile(const OnnxGraph& graph, const std::vector<std::vector<int>>& inputShapes,
                                          int threads, std::string* why, XnnRefusal* refusal);
  ~XnnPlan();
  XnnPlan(const XnnPlan&) = delete;
  XnnPlan& operator=(const XnnPlan&) = delete;

  const std::vector<std::vector<int>>& inputShapes() const;
  // Runs on one buffer per input, each holding its shape's element count.
  // False (outputs unspecified) when XNNPACK fails.
  bool run(const std::vector<const float*>& inputs);
  // The graph's outputs, in its order: logical (ONNX) shapes, and a copy of
  // the latest run's elements in that layout.
  size_t outputCount() const;
  const std::vector<int>& outputShape(size_t k) const;
  void readOutput(size_t k, float* dst) const;

  // "N subgraphs, M operators, K glue operators", for the debug line.
  std::string summary() const;

 private:
  explicit XnnPlan(std::unique_ptr<XnnProgram> program);
  std::unique_ptr<XnnProgram> program_;
};

}  // namespace VYNTRX
