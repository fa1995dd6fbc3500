// The plan of a runtime built without XNNPACK: no model compiles, so every
// session runs on OpenCV. The other members are never reached (no plan
// exists) but keep the interface whole.
#include "runtime/XnnPlan.h"

namespace VYNTRX {

struct XnnProgram {};

std::unique_ptr<XnnPlan> XnnPlan::compile(const OnnxGraph&, const std::vector<std::vector<int>>&, int,
                                          std::string* why, XnnRefusal* refusal) {
  *refusal = XnnRefusal::kUnsupported;
  if (why != nullptr) *why = "the runtime was built without XNNPACK";
  return nullptr;
}

XnnPlan::XnnPlan(std::unique_ptr<XnnProgram> program) : program_(std::move(program)) {}
XnnPlan::~XnnPlan() = default;

const std::vector<std::vector<int>>& XnnPlan::inputShapes() const {
  static const std::vector<std::vector<int>> none;
  return none;
}

bool XnnPlan::run(const std::vector<const float*>&) { return false; }
size_t XnnPlan::outputCount() const { return 0; }

const std::vector<int>& XnnPlan::outputShape(size_t) const {
  static const std::vector<int> none;
  return none;
}

void XnnPlan::readOutput(size_t, float*) const {}
std::string XnnPlan::summary() const { return "no XNNPACK"; }

}  // namespace VYNTRX
