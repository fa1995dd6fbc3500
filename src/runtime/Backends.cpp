// The backends of this runtime, in order of preference: XNNPACK where it
// can express the model for the session's input shapes, OpenCV's DNN module
// for everything else (and as the oracle the XNNPACK path is tested
// against). A build that leaves a backend out drops its line here and its
// file from the runtime's sources: without OpenCV (VYN_OPENCV off, the
// phone build) a model XNNPACK cannot run has nowhere else to go, and it is
// refused when it is loaded, with the reason XNNPACK gave.
#include "runtime/Backend.h"

namespace VYNTRX {

std::unique_ptr<BackendKind> xnnpackBackendKind(const std::vector<char>& bytes);  // XnnBackend.cpp
#if VYN_OPENCV_BACKEND
std::unique_ptr<BackendKind> openCvBackendKind(const std::vector<char>& bytes);  // OpenCvBackend.cpp
#else
namespace {

// The XNNPACK kind as the only one. A model must compile for XNNPACK
// when it is loaded (for its declared input shapes, an unknown extent
// taken as 1, as a new session's inputs are), or it is refused there with
// one line saying why and that nothing else will run it; the plan made
// then serves the first session when it asks for the same shapes.
class OnlyKind : public BackendKind {
 public:
  explicit OnlyKind(std::unique_ptr<BackendKind> kind) : kind_(std::move(kind)) {}
  const char* name() const override { return kind_->name(); }
  bool savesInnerTensors() const override { return kind_->savesInnerTensors(); }

  bool load(const OnnxInfo& info, std::string* error) override {
    if (!kind_->load(info, error)) return false;
    first_ = BackendRequest();
    for (const OnnxValue& v : info.inputs) {
      first_.inputNames.push_back(v.name);
      std::vector<int> shape;
      for (int64_t d : v.dims) shape.push_back(d > 0 ? static_cast<int>(d) : 1);
      first_.inputShapes.push_back(shape);
    }
    for (const OnnxValue& v : info.outputs) first_.outputs.push_back(v.name);
    // Only a model XNNPACK cannot express is refused here: one over a
    // session's budget or with invalid shapes at its declared inputs loads,
    // and its sessions meet the refusal as they would with OpenCV beside.
    std::string why;
    Refusal refusal = Refusal::kCannot;
    firstBackend_ = make(first_, &why, &refusal);
    if (!firstBackend_ && refusal == Refusal::kCannot) {
      *error = why;
      return false;
    }
    return true;
  }

  std::unique_ptr<Backend> make(const BackendRequest& request, std::string* why, Refusal* refusal) override {
    if (firstBackend_ && request.inputShapes == first_.inputShapes && request.outputs == first_.outputs &&
        request.threads == first_.threads)
      return std::move(firstBackend_);
    std::unique_ptr<Backend> b = kind_->make(request, why, refusal);
    if (!b && *refusal == Refusal::kCannot)
      *why = "the XNNPACK path cannot run this model (" + *why + ") and this runtime is built without OpenCV";
    return b;
  }

  void releaseLoadState() override {
    firstBackend_.reset();
    kind_->releaseLoadState();
  }

 private:
  std::unique_ptr<BackendKind> kind_;
  BackendRequest first_;  // threads 1, as the engine's sessions
  std::unique_ptr<Backend> firstBackend_;
};

}  // namespace
#endif

std::vector<std::unique_ptr<BackendKind>> backendKinds(const std::vector<char>& bytes) {
  std::vector<std::unique_ptr<BackendKind>> kinds;
#if VYN_OPENCV_BACKEND
  kinds.push_back(xnnpackBackendKind(bytes));
  kinds.push_back(openCvBackendKind(bytes));
#else
  kinds.push_back(std::unique_ptr<BackendKind>(new OnlyKind(xnnpackBackendKind(bytes))));
#endif
  return kinds;
}

}  // namespace VYNTRX
