// The backends of this runtime, in order of preference: XNNPACK where it
// can express the model for the session's input shapes, OpenCV's DNN module
// for everything else (and as the oracle the XNNPACK path is tested
// against). A build that leaves a backend out drops its line here and its
// file from the runtime's sources.
#include "runtime/Backend.h"

namespace VYNTRX {

std::unique_ptr<BackendKind> xnnpackBackendKind(const std::vector<char>& bytes);  // XnnBackend.cpp
std::unique_ptr<BackendKind> openCvBackendKind(const std::vector<char>& bytes);   // OpenCvBackend.cpp

std::vector<std::unique_ptr<BackendKind>> backendKinds(const std::vector<char>& bytes) {
  std::vector<std::unique_ptr<BackendKind>> kinds;
  kinds.push_back(xnnpackBackendKind(bytes));
  kinds.push_back(openCvBackendKind(bytes));
  return kinds;
}

}  // namespace VYNTRX
