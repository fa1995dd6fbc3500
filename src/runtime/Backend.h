#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/ErrorCode.h"
#include "runtime/OnnxInfo.h"
#include "runtime/Tensor.h"

// The backends a session runs on. Internal to the runtime: the interpreter
// (Interpreter.cpp) owns one BackendKind per way of running its model and
// gives each session a Backend made by one of them; it knows no backend by
// name. Adding a backend is a BackendKind and a Backend in a file of their
// own and one line in Backends.cpp.
namespace VYNTRX {

// What a session asks of a backend.
struct BackendRequest {
  std::vector<std::string> inputNames;
  std::vector<std::vector<int>> inputShapes;  // one per input, in the model's order
  std::vector<std::string> outputs;           // tensors to compute, in order
  int threads = 1;
};

// One session's way of computing its outputs from its inputs.
class Backend {
 public:
  virtual ~Backend() = default;
  // True when the backend was made for the request's input shapes only:
  // the session needs a new one when they change. A backend that takes any
  // shape checks the shapes when it runs.
  virtual bool fixedShapes() const = 0;
  // Whether the backend can also compute the model's inner tensor `name`,
  // and, for those it can, the tensors to compute from now on.
  virtual bool computes(const std::string& name) const = 0;
  virtual void setOutputs(const std::vector<std::string>& names) = 0;
  // Computes every output from `inputs` (one per model input, in order,
  // host memory). NO_ERROR, or an error code and a one-line reason.
  virtual ErrorCode run(const std::vector<const Tensor*>& inputs, std::string* why) = 0;
  // The latest successful run's outputs, in the requested order: the shape
  // each was computed in, and its elements copied out in that layout.
  virtual size_t outputCount() const = 0;
  virtual const std::vector<int>& outputShape(size_t k) const = 0;
  virtual void readOutput(size_t k, float* dst) const = 0;
  // A short description for the debug line.
  virtual std::string summary() const = 0;
};

// Why a kind made no backend for a request.
enum class Refusal {
  kCannot,         // this kind cannot express the model so; the next may
  kOverBudget,     // the request's tensors pass a session's memory budget: no kind may try
  kInvalidShapes,  // the model computes an invalid shape for these inputs (a window wider
                   // than its input, shape arithmetic that overflows): another kind may
                   // hold the session, but nothing may run until the shapes change
};

// One way of running a loaded model: makes the backends of its sessions.
class BackendKind {
 public:
  virtual ~BackendKind() = default;
  // The name the debug lines print ("XNNPACK path ..."); in lower case,
  // the value of VYNTRX_BACKEND that keeps every session on this kind.
  virtual const char* name() const = 0;
  // Called once when the model is loaded; false (the reason in `error`)
  // refuses the model.
  virtual bool load(const OnnxInfo& info, std::string* error) = 0;
  // Whether its sessions can compute inner tensors besides the outputs.
  virtual bool savesInnerTensors() const = 0;
  // A backend for `request`; null, with the reason in `why` and what kind
  // of refusal it is in `refusal`, when this kind cannot run the model so.
  virtual std::unique_ptr<Backend> make(const BackendRequest& request, std::string* why, Refusal* refusal) = 0;
  // Frees what load() kept for the first session, once that session exists.
  virtual void releaseLoadState() {}
};

// The kinds this runtime is built with, in order of preference, for the
// model in `bytes` (which outlive them). The last kind takes any input shape.
std::vector<std::unique_ptr<BackendKind>> backendKinds(const std::vector<char>& bytes);

}  // namespace VYNTRX
