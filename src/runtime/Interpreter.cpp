#include "runtime/Interpreter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "runtime/ModelFile.h"
#include "runtime/OnnxCheck.h"
#include "runtime/OnnxInfo.h"
#include "runtime/Quiet.h"
#include "runtime/XnnPlan.h"

namespace VYNTRX {
namespace {

// One diagnostic line on stderr: the reason is cut at its first line break.
// Safe inside catch blocks: it allocates nothing and cannot throw.
void complain(const char* what, const char* why) noexcept {
  const char* end = why;
  while (*end != '\0' && *end != '\n' && *end != '\r') ++end;
  std::fprintf(stderr, "VYNTRX: %s: %.*s\n", what, static_cast<int>(end - why), why);
}

void complain(const std::string& what, const std::string& why) { complain(what.c_str(), why.c_str()); }

// Builds an OpenCV network from model bytes; an empty net on failure, with
// the reason in `error`. OpenCV throws and logs on bad models: both are kept
// inside.
cv::dnn::Net parseNet(const std::vector<char>& bytes, std::string* error) {
  try {
    QuietOpenCV quiet;
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    if (net.empty()) {
      *error = "the model has no layers";
      return cv::dnn::Net();
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
  } catch (const std::exception& e) {
    *error = oneLine(e.what());
  } catch (...) {
    *error = "unknown failure while reading the model";
  }
  return cv::dnn::Net();
}

// The starting shape of an input: its declared extents, 1 for symbolic ones.
std::vector<int> initialShape(const OnnxValue& v) {
  std::vector<int> shape;
  for (int64_t d : v.dims) shape.push_back(d > 0 ? static_cast<int>(d) : 1);
  return shape;
}

// The network layer that computes the ONNX tensor `name`, or "" when there
// is none. OpenCV names a graph output's layer after the output and every
// other layer "onnx_node_output_0!" followed by the node's first output.
std::string layerOf(const cv::dnn::Net& net, const std::string& name) {
  if (name.empty()) return std::string();
  if (net.getLayerId(name) >= 0) return name;
  const std::string inner = "onnx_node_output_0!" + name;
  if (net.getLayerId(inner) >= 0) return inner;
  return std::string();
}

// Runs OpenCV with the session's thread count while it lives. OpenCV's
// count is process-wide, so the previous one comes back afterwards.
class ThreadCount {
 public:
  explicit ThreadCount(int n) : previous_(cv::getNumThreads()) {
    if (n != previous_) cv::setNumThreads(n);
  }
  ~ThreadCount() {
    if (cv::getNumThreads() != previous_) cv::setNumThreads(previous_);
  }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int previous_;
};

// VYNTRX_BACKEND=opencv keeps every session on OpenCV (the oracle the
// XNNPACK path is tested against); VYNTRX_DEBUG=1 prints which path each
// session took. Neither changes a result.
bool openCvOnly() {
  const char* e = std::getenv("VYNTRX_BACKEND");
  return e != nullptr && std::strcmp(e, "opencv") == 0;
}

bool debugPaths() {
  const char* e = std::getenv("VYNTRX_DEBUG");
  return e != nullptr && *e != '\0' && std::strcmp(e, "0") != 0;
}

void tellPath(const std::string& model, const std::string& what) {
  if (debugPaths()) std::fprintf(stderr, "VYNTRX: %s: %s\n", model.c_str(), what.c_str());
}

}  // namespace

class Session {
 public:
  cv::dnn::Net net;
  std::vector<std::pair<std::string, std::unique_ptr<Tensor>>> inputs;
  // Names of the outputs: the model's outputs, then saved tensors; and the
  // network layer computing each, forwarded on every run.
  std::vector<std::string> outputNames;
  std::vector<std::string> layerNames;
  std::vector<std::unique_ptr<Tensor>> outputs;
  // Declared output shapes (empty when not fully known), used to give an
  // output the model's own rank where OpenCV reports another.
  std::vector<std::vector<int>> declared;
  ScheduleConfig config;
  BackendConfig backend;
  // The compiled XNNPACK plan; null when the session runs on `net`.
  std::unique_ptr<XnnPlan> xnn;
  // Whether the session may run on XNNPACK at all, and the input shapes
  // the last compilation was tried for.
  bool xnnAllowed = false;
  std::vector<std::vector<int>> tried;

  std::vector<std::vector<int>> inputShapes() const {
    std::vector<std::vector<int>> shapes;
    for (const auto& in : inputs) shapes.push_back(in.second->shape());
    return shapes;
  }
};

struct Interpreter::Impl {
  std::string name;
  std::vector<char> bytes;
  OnnxInfo info;
  cv::dnn::Net spare;  // the net parsed while loading, used by the first session
  std::vector<std::unique_ptr<Session>> sessions;
  std::unique_ptr<OnnxGraph> graph;  // read on first use; null when unreadable
  bool graphRead = false;
  // Why no session of this model may run on OpenCV; empty when it may.
  std::string notForOpenCv;

  const OnnxGraph* readGraph() {
    if (!graphRead) {
      graphRead = true;
      graph.reset(new OnnxGraph);
      if (!readOnnxGraph(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), graph.get())) graph.reset();
      if (graph) pruneDeadNodes(graph.get());
    }
    return graph.get();
  }

  // The OpenCV network of a session: the one parsed at load if still
  // unused, else a new one; empty, with the reason, for a model OpenCV
  // would compute otherwise than ONNX defines.
  cv::dnn::Net openCvNet(std::string* error) {
    if (!notForOpenCv.empty()) {
      *error = "cannot run on OpenCV: " + notForOpenCv;
      return cv::dnn::Net();
    }
    if (!spare.empty()) {
      cv::dnn::Net net = spare;
      spare = cv::dnn::Net();
      return net;
    }
    return parseNet(bytes, error);
  }

  // A plan for the session's current input shapes, or null with the reason.
  std::unique_ptr<XnnPlan> compile(const Session& s, std::string* why) {
    const OnnxGraph* g = readGraph();
    if (g == nullptr) {
      *why = "graph not readable";
      return nullptr;
    }
    std::unique_ptr<XnnPlan> plan = XnnPlan::compile(*g, s.inputShapes(), s.config.numThread, why);
    // The graph holds a copy of every weight; it is read again from the
    // model bytes when a session needs another plan.
    graph.reset();
    graphRead = false;
#if defined(__GLIBC__)
    // Compiling freed a copy or two of every weight in small blocks, which
    // glibc keeps in the process unless asked to return them.
    malloc_trim(0);
#endif
    return plan;
  }

  // Moves a session onto OpenCV; false when the network cannot be made.
  bool toOpenCv(Session* s, std::string* why) {
    s->xnn.reset();
    s->net = openCvNet(why);
    if (s->net.empty()) return false;
    for (size_t k = 0; k < s->outputNames.size(); ++k) s->layerNames[k] = layerOf(s->net, s->outputNames[k]);
    return true;
  }

  // Keeps a session's plan in step with its input shapes: a plan for other
  // shapes is compiled anew, or the session moves to OpenCV.
  bool follow(Session* s) {
    const std::vector<std::vector<int>> shapes = s->inputShapes();
    if (!s->xnnAllowed || shapes == s->tried) return true;
    s->tried = shapes;
    std::string why;
    std::unique_ptr<XnnPlan> plan = compile(*s, &why);
    if (plan) {
      tellPath(name, "XNNPACK path for new input shapes (" + plan->summary() + ")");
      s->xnn = std::move(plan);
      s->net = cv::dnn::Net();
      return true;
    }
    if (!s->xnn) return true;  // stays on OpenCV
    tellPath(name, "OpenCV path for new input shapes (" + why + ")");
    std::string error;
    if (!toOpenCv(s, &error)) {
      complain("cannot run session", error);
      return false;
    }
    return true;
  }

  Session* find(const Session* s) const {
    if (s == nullptr) return nullptr;
    for (const auto& own : sessions)
      if (own.get() == s) return own.get();
    return nullptr;
  }
};

Interpreter::Interpreter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Interpreter::~Interpreter() = default;

std::shared_ptr<Interpreter> Interpreter::createFromFile(const char* file) {
  if (file == nullptr || *file == '\0') {
    complain("cannot load model", "no file name given");
    return nullptr;
  }
  try {
    std::vector<char> bytes;
    std::string error;
    if (!readModelFile(file, &bytes, &error)) {
      complain(std::string("cannot load model ") + file, error);
      return nullptr;
    }
    return fromBytes(std::move(bytes), file);
  } catch (const std::exception& e) {
    complain("cannot load model", e.what());
  } catch (...) {
    complain("cannot load model", "unknown failure");
  }
  return nullptr;
}

std::shared_ptr<Interpreter> Interpreter::createFromBuffer(const void* buffer, size_t size) {
  if (buffer == nullptr || size == 0) {
    complain("cannot load model", "empty buffer");
    return nullptr;
  }
  try {
    const char* p = static_cast<const char*>(buffer);
    return fromBytes(std::vector<char>(p, p + size), "<memory>");
  } catch (const std::exception& e) {
    complain("cannot load model", e.what());
  } catch (...) {
    complain("cannot load model", "unknown failure");
  }
  return nullptr;
}

std::shared_ptr<Interpreter> Interpreter::fromBytes(std::vector<char> bytes, const std::string& name) {
  const std::string what = "cannot load model " + name;
  std::unique_ptr<Impl> impl(new Impl);
  impl->name = name;
  impl->bytes = std::move(bytes);
  std::string error;
  if (!readOnnxInfo(reinterpret_cast<const uint8_t*>(impl->bytes.data()), impl->bytes.size(), &impl->info,
                    &error)) {
    complain(what, error);
    return nullptr;
  }
  // The whole graph is checked before OpenCV's importer sees any of it: the
  // importer trusts names, kinds and extents, and crashes when they lie.
  // The checked graph serves the first session's compilation.
  impl->graph.reset(new OnnxGraph);
  impl->graphRead = true;
  if (!readOnnxGraph(reinterpret_cast<const uint8_t*>(impl->bytes.data()), impl->bytes.size(), impl->graph.get())) {
    complain(what, "the model's graph cannot be read");
    return nullptr;
  }
  OnnxCheckResult checked;
  if (!checkOnnxGraph(*impl->graph, &checked, &error)) {
    complain(what, error);
    return nullptr;
  }
  pruneDeadNodes(impl->graph.get());
  impl->notForOpenCv = checked.notForOpenCv;
  if (!impl->notForOpenCv.empty()) return std::shared_ptr<Interpreter>(new Interpreter(std::move(impl)));
  impl->spare = parseNet(impl->bytes, &error);
  if (impl->spare.empty()) {
    complain(what, error);
    return nullptr;
  }
  for (const OnnxValue& v : impl->info.outputs) {
    if (layerOf(impl->spare, v.name).empty()) {
      complain(what, "the network does not compute output \"" + v.name + "\"");
      return nullptr;
    }
  }
  return std::shared_ptr<Interpreter>(new Interpreter(std::move(impl)));
}

Session* Interpreter::createSession(const ScheduleConfig& config) {
  try {
    const BackendConfig* b = config.backendConfig;
    const bool backendOk = b == nullptr || (b->memory >= BackendConfig::Memory_Normal &&
                                            b->memory <= BackendConfig::Memory_Low &&
                                            b->power >= BackendConfig::Power_Normal &&
                                            b->power <= BackendConfig::Power_Low &&
                                            b->precision >= BackendConfig::Precision_Normal &&
                                            b->precision <= BackendConfig::Precision_Low);
    if (config.numThread < 1 || config.type < FORWARD_CPU || config.type > FORWARD_VULKAN ||
        config.backupType < FORWARD_CPU || config.backupType > FORWARD_VULKAN || !backendOk) {
      complain("cannot create session", "invalid schedule configuration");
      return nullptr;
    }
    std::unique_ptr<Session> s(new Session);
    s->config = config;
    s->config.backendConfig = nullptr;  // the caller's object may not outlive this call
    if (config.backendConfig != nullptr) s->backend = *config.backendConfig;
    for (const OnnxValue& v : impl_->info.inputs)
      s->inputs.emplace_back(v.name, std::unique_ptr<Tensor>(new Tensor(initialShape(v), Tensor::CAFFE)));
    // XNNPACK when it can express the whole model; tensors to save from
    // inside the network keep a session on OpenCV.
    std::string why = "VYNTRX_BACKEND=opencv";
    if (!openCvOnly()) {
      if (config.saveTensors.empty() && config.path.outputs.empty()) {
        s->xnnAllowed = true;
        s->tried = s->inputShapes();
        s->xnn = impl_->compile(*s, &why);
      } else {
        why = "inner tensors to save";
      }
    }
    if (s->xnn) {
      impl_->spare = cv::dnn::Net();  // its weights are not needed twice
      tellPath(impl_->name, "XNNPACK path (" + s->xnn->summary() + ")");
    } else {
      tellPath(impl_->name, "OpenCV path (" + why + ")");
      std::string error;
      s->net = impl_->openCvNet(&error);
      if (s->net.empty()) {
        complain("cannot create session", error);
        return nullptr;
      }
    }
    auto addOutput = [&s](const std::string& name, std::vector<int> declared, const std::string& layer) {
      for (const std::string& known : s->outputNames)
        if (known == name) return;
      s->outputNames.push_back(name);
      s->layerNames.push_back(layer);
      s->outputs.emplace_back(new Tensor(std::vector<int>(), Tensor::CAFFE));
      s->declared.push_back(std::move(declared));
    };
    for (const OnnxValue& v : impl_->info.outputs) {
      std::vector<int> declared;
      for (int64_t d : v.dims) {
        if (d <= 0) {
          declared.clear();
          break;
        }
        declared.push_back(static_cast<int>(d));
      }
      addOutput(v.name, std::move(declared), s->xnn ? std::string() : layerOf(s->net, v.name));
    }
    // Extra tensors are kept only when the network knows them; an unknown
    // name is reported and skipped rather than failing every later run.
    std::vector<std::string> extra = config.saveTensors;
    extra.insert(extra.end(), config.path.outputs.begin(), config.path.outputs.end());
    for (const std::string& name : extra) {
      const std::string layer = layerOf(s->net, name);
      if (layer.empty()) {
        complain("session ignores tensor to save", "no tensor named \"" + name + "\"");
        continue;
      }
      addOutput(name, {}, layer);
    }
    impl_->sessions.push_back(std::move(s));
    return impl_->sessions.back().get();
  } catch (const std::exception& e) {
    complain("cannot create session", e.what());
  } catch (...) {
    complain("cannot create session", "unknown failure");
  }
  return nullptr;
}

bool Interpreter::releaseSession(Session* session) {
  for (auto it = impl_->sessions.begin(); it != impl_->sessions.end(); ++it) {
    if (it->get() == session) {
      impl_->sessions.erase(it);
      return true;
    }
  }
  return false;
}

Tensor* Interpreter::getSessionInput(const Session* session, const char* name) {
  Session* s = impl_->find(session);
  if (s == nullptr || s->inputs.empty()) return nullptr;
  if (name == nullptr) return s->inputs.front().second.get();
  for (auto& in : s->inputs)
    if (in.first == name) return in.second.get();
  return nullptr;
}

Tensor* Interpreter::getSessionOutput(const Session* session, const char* name) {
  Session* s = impl_->find(session);
  if (s == nullptr || s->outputs.empty()) return nullptr;
  if (name == nullptr) return s->outputs.front().get();
  for (size_t k = 0; k < s->outputNames.size(); ++k)
    if (s->outputNames[k] == name) return s->outputs[k].get();
  return nullptr;
}

std::map<std::string, Tensor*> Interpreter::getSessionInputAll(const Session* session) const {
  try {
    std::map<std::string, Tensor*> all;
    if (Session* s = impl_->find(session))
      for (auto& in : s->inputs) all[in.first] = in.second.get();
    return all;
  } catch (...) {
    return std::map<std::string, Tensor*>();
  }
}

std::map<std::string, Tensor*> Interpreter::getSessionOutputAll(const Session* session) const {
  try {
    std::map<std::string, Tensor*> all;
    if (Session* s = impl_->find(session))
      for (size_t k = 0; k < s->outputNames.size(); ++k) all[s->outputNames[k]] = s->outputs[k].get();
    return all;
  } catch (...) {
    return std::map<std::string, Tensor*>();
  }
}

bool Interpreter::resizeTensor(Tensor* tensor, const std::vector<int>& dims) {
  if (tensor == nullptr || dims.empty()) {
    complain("cannot resize tensor", tensor == nullptr ? "null tensor" : "empty shape");
    return false;
  }
  for (int d : dims) {
    if (d < 1) {
      complain("cannot resize tensor", "extents must be positive");
      return false;
    }
  }
  if (!tensor->reshape(dims)) {
    complain("cannot resize tensor", "shape too large");
    return false;
  }
  return true;
}

bool Interpreter::resizeTensor(Tensor* tensor, int batch, int channel, int height, int width) {
  return resizeTensor(tensor, std::vector<int>{batch, channel, height, width});
}

ErrorCode Interpreter::resizeSession(Session* session) {
  Session* s = impl_->find(session);
  if (s == nullptr) return INVALID_VALUE;
  for (auto& in : s->inputs)
    if (in.second->elementSize() == 0) return INPUT_DATA_ERROR;
  try {
    if (!impl_->follow(s)) return RUN_FAILED;
  } catch (...) {
    complain("cannot resize session", "out of memory");
    return OUT_OF_MEMORY;
  }
  return NO_ERROR;
}

ErrorCode Interpreter::runSession(Session* session) const {
  try {
    return run(session);
  } catch (...) {  // only allocation failures reach here
    complain("cannot run session", "out of memory");
    return OUT_OF_MEMORY;
  }
}

ErrorCode Interpreter::run(Session* session) const {
  Session* s = impl_->find(session);
  if (s == nullptr) {
    complain("cannot run session", "unknown session");
    return INVALID_VALUE;
  }
  for (auto& in : s->inputs) {
    if (in.second->elementSize() == 0 || in.second->host<float>() == nullptr) {
      complain("cannot run session", "input \"" + in.first + "\" holds no data");
      return INPUT_DATA_ERROR;
    }
  }
  if (!impl_->follow(s)) return RUN_FAILED;
  if (s->xnn) {
    XnnPlan& plan = *s->xnn;
    std::vector<const float*> inputs;
    for (auto& in : s->inputs) inputs.push_back(in.second->host<float>());
    if (!plan.run(inputs) || plan.outputCount() != s->outputs.size()) {
      complain("run failed in " + impl_->name, "XNNPACK failed");
      return RUN_FAILED;
    }
    // As on OpenCV: the declared shape when its count matches.
    std::vector<std::vector<int>> shapes(plan.outputCount());
    for (size_t k = 0; k < shapes.size(); ++k) {
      int64_t count = 1, declaredCount = 1;
      for (int d : plan.outputShape(k)) count *= d;
      for (int d : s->declared[k]) declaredCount *= d;
      shapes[k] = !s->declared[k].empty() && declaredCount == count ? s->declared[k] : plan.outputShape(k);
    }
    for (size_t k = 0; k < shapes.size(); ++k) {
      Tensor& out = *s->outputs[k];
      if (out.shape() != shapes[k] && !out.reshape(shapes[k])) {
        complain("run failed in " + impl_->name, "out of memory for output \"" + s->outputNames[k] + "\"");
        return OUT_OF_MEMORY;
      }
      if (out.elementSize() > 0) plan.readOutput(k, out.host<float>());
    }
    return NO_ERROR;
  }
  std::vector<cv::Mat> results;
  try {
    QuietOpenCV quiet;
    ThreadCount threads(s->config.numThread);
    for (auto& in : s->inputs) {
      const Tensor& t = *in.second;
      // A view of the tensor's memory; the network copies it on setInput.
      const cv::Mat blob(t.dimensions(), t.shape().data(), CV_32F, t.host<float>());
      s->net.setInput(blob, in.first);
    }
    s->net.forward(results, s->layerNames);
  } catch (const cv::Exception& e) {
    complain("run failed in " + impl_->name, oneLine(e.what()));
    return COMPUTE_SIZE_ERROR;  // OpenCV refuses inputs its layers cannot take
  } catch (const std::exception& e) {
    complain("run failed in " + impl_->name, oneLine(e.what()));
    return RUN_FAILED;
  } catch (...) {
    complain("run failed in " + impl_->name, "unknown failure");
    return RUN_FAILED;
  }
  if (results.size() != s->outputNames.size()) {
    complain("run failed in " + impl_->name, "the network returned the wrong number of outputs");
    return RUN_FAILED;
  }
  // Shapes and types are checked for every output before any output tensor
  // changes, so a failure leaves all of them as the previous run left them.
  std::vector<std::vector<int>> shapes(results.size());
  for (size_t k = 0; k < results.size(); ++k) {
    cv::Mat& m = results[k];
    if (m.depth() != CV_32F) m.convertTo(m, CV_32F);
    if (!m.isContinuous()) m = m.clone();
    int64_t declaredCount = 1;
    for (int d : s->declared[k]) declaredCount *= d;
    if (!s->declared[k].empty() && declaredCount == static_cast<int64_t>(m.total()))
      shapes[k] = s->declared[k];
    else
      shapes[k].assign(m.size.p, m.size.p + m.dims);
  }
  for (size_t k = 0; k < results.size(); ++k) {
    Tensor& out = *s->outputs[k];
    if (out.shape() != shapes[k] && !out.reshape(shapes[k])) {
      complain("run failed in " + impl_->name, "out of memory for output \"" + s->outputNames[k] + "\"");
      return OUT_OF_MEMORY;
    }
    if (out.elementSize() > 0)
      std::memcpy(out.host<float>(), results[k].ptr<float>(), static_cast<size_t>(out.size()));
  }
  return NO_ERROR;
}

const std::string& Interpreter::modelName() const { return impl_->name; }

}  // namespace VYNTRX
