#include "runtime/Interpreter.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <utility>

#include "runtime/Backend.h"
#include "runtime/ModelFile.h"
#include "runtime/ModelWeights.h"
#include "runtime/OnnxCheck.h"
#include "runtime/OnnxInfo.h"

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

// The starting shape of an input: its declared extents, 1 for symbolic ones.
std::vector<int> initialShape(const OnnxValue& v) {
  std::vector<int> shape;
  for (int64_t d : v.dims) shape.push_back(d > 0 ? static_cast<int>(d) : 1);
  return shape;
}

// VYNTRX_BACKEND=<name> keeps every session on the backend of that name
// (VYNTRX_BACKEND=opencv: the oracle the XNNPACK path is tested against;
// a name no backend has is ignored); VYNTRX_DEBUG=1 prints which path each
// session took. Neither changes a result.
std::string chosenBackend() {
  const char* e = std::getenv("VYNTRX_BACKEND");
  return e != nullptr ? std::string(e) : std::string();
}

// Whether a backend's name, in lower case, is `wanted`.
bool namedAs(const char* kind, const std::string& wanted) {
  std::string lower;
  for (const char* c = kind; *c != '\0'; ++c) lower += char(std::tolower(static_cast<unsigned char>(*c)));
  return lower == wanted;
}

bool debugPaths() {
  const char* e = std::getenv("VYNTRX_DEBUG");
  return e != nullptr && *e != '\0' && std::strcmp(e, "0") != 0;
}

void tellPath(const std::string& model, const std::string& what) {
  if (debugPaths()) std::fprintf(stderr, "VYNTRX: %s: %s\n", model.c_str(), what.c_str());
}

// Reads the model file and brings its weights into the form every reader
// takes (ModelWeights.h): a weights file is looked for beside the model.
bool readExpanded(const char* file, std::vector<char>* bytes, std::string* error) {
  if (!readModelFile(file, bytes, error)) return false;
  const char* slash = std::strrchr(file, '/');
  const std::string folder = slash == nullptr ? std::string(".") : std::string(file, slash == file ? 1 : slash - file);
  return expandModelWeights(bytes, folder, error);
}

// FNV-1a over the model's bytes: tells a file read again from the one
// loaded.
uint64_t digestOf(const std::vector<char>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

class Session {
 public:
  std::vector<std::pair<std::string, std::unique_ptr<Tensor>>> inputs;
  // Names of the outputs: the model's outputs, then saved tensors.
  std::vector<std::string> outputNames;
  std::vector<std::unique_ptr<Tensor>> outputs;
  // Declared output shapes (empty when not fully known), used to give an
  // output the model's own rank where a backend reports another.
  std::vector<std::vector<int>> declared;
  ScheduleConfig config;
  BackendConfig backend;
  // The backend the session runs on, the index of its kind, the kinds it
  // may run on (in order of preference), and the input shapes the last
  // choice was made for.
  std::unique_ptr<Backend> runner;
  size_t kind = 0;
  std::vector<size_t> allowed;
  std::vector<std::vector<int>> tried;
  // Non-empty while the current input shapes make the model compute an
  // invalid shape (Refusal::kInvalidShapes): runs are refused until they
  // change.
  std::string invalidShapes;

  std::vector<std::vector<int>> inputShapes() const {
    std::vector<std::vector<int>> shapes;
    for (const auto& in : inputs) shapes.push_back(in.second->shape());
    return shapes;
  }

  BackendRequest request() const {
    BackendRequest r;
    for (const auto& in : inputs) r.inputNames.push_back(in.first);
    r.inputShapes = inputShapes();
    r.outputs = outputNames;
    r.threads = config.numThread;
    return r;
  }
};

struct Interpreter::Impl {
  std::string name;
  std::vector<char> bytes;
  // A model read from a file drops its bytes once a session is made (each
  // backend keeps what it packed from them) and reads the file again when
  // another plan is needed (a new session, new input shapes); the file must
  // then hold the same bytes. Empty for a model given in memory, which
  // keeps them.
  std::string file;
  uint64_t digest = 0;

  void dropBytes() {
    if (!file.empty()) std::vector<char>().swap(bytes);
  }

  bool ensureBytes(std::string* why) {
    if (!bytes.empty()) return true;
    std::vector<char> again;
    OnnxInfo info2;
    OnnxGraph graph;
    std::string error;
    if (!readExpanded(file.c_str(), &again, &error)) {
      *why = "cannot read the model file again (" + error + ")";
      return false;
    }
    if (digestOf(again) != digest ||
        !readOnnxInfo(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &info2, &error) ||
        !readOnnxGraph(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &graph) ||
        !checkOnnxGraph(graph, &info2, &error)) {
      *why = "the model file changed since it was loaded";
      return false;
    }
    bytes.swap(again);  // in place: the kinds hold a reference to it
    return true;
  }
  OnnxInfo info;
  std::vector<std::unique_ptr<BackendKind>> kinds;  // in order of preference
  std::vector<std::unique_ptr<Session>> sessions;

  // Gives a session the first of the kinds `from` that can run it, with the
  // reason the earlier ones could not in `why`. False when none can, or
  // when one refuses for every kind (a session beyond the memory budget,
  // then told in `overBudget`).
  bool choose(Session* s, const std::vector<size_t>& from, std::string* why, bool* overBudget = nullptr) {
    s->invalidShapes.clear();
    if (from.empty() || !ensureBytes(why)) return false;
    for (size_t k : from) {
      std::string reason;
      Refusal refusal = Refusal::kCannot;
      std::unique_ptr<Backend> b = kinds[k]->make(s->request(), &reason, &refusal);
      if (b) {
        s->runner = std::move(b);
        s->kind = k;
        return true;
      }
      *why = reason;
      if (refusal == Refusal::kOverBudget) {
        if (overBudget != nullptr) *overBudget = true;
        return false;
      }
      if (refusal == Refusal::kInvalidShapes && s->invalidShapes.empty()) s->invalidShapes = reason;
    }
    return false;
  }

  // The debug line of a session's (new) path: the backend's own summary
  // when the session runs on its first choice, else why it does not.
  void tell(const Session& s, const std::string& when, const std::string& why) const {
    const bool first = s.kind == 0;
    tellPath(name, std::string(kinds[s.kind]->name()) + " path" + when + " (" + (first ? s.runner->summary() : why) +
                       ")");
  }

  // Keeps a session's backend in step with its input shapes: a backend made
  // for other shapes is replaced, and a session on a later choice tries the
  // earlier ones again (it stays where it is when none of them can run it).
  bool follow(Session* s) {
    const std::vector<std::vector<int>> shapes = s->inputShapes();
    const bool fixed = s->runner->fixedShapes();
    if (shapes == s->tried || (!fixed && s->kind == s->allowed.front())) return true;
    s->tried = shapes;
    std::vector<size_t> earlier;
    for (size_t k : s->allowed) {
      if (k == s->kind && !fixed) break;
      earlier.push_back(k);
    }
    std::string why;
    bool overBudget = false;
    if (choose(s, earlier, &why, &overBudget)) {
      tell(*s, " for new input shapes", why);
      dropBytes();
      return true;
    }
    // Over the memory budget for these shapes: no backend runs them, not
    // even the one the session is on.
    if (!fixed && !overBudget) return true;
    complain("cannot run session", why);
    return false;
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
    // float16 and external weights become float32 held in the model before
    // anything reads it.
    std::vector<char> bytes;
    std::string error;
    if (!readExpanded(file, &bytes, &error)) {
      complain(std::string("cannot load model ") + file, error);
      return nullptr;
    }
    const uint64_t digest = digestOf(bytes);
    std::shared_ptr<Interpreter> net = fromBytes(std::move(bytes), file);
    if (net) {
      net->impl_->file = file;
      net->impl_->digest = digest;
    }
    return net;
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
    std::vector<char> bytes(p, p + size);
    std::string error;
    if (!expandModelWeights(&bytes, std::string(), &error)) {
      complain("cannot load model <memory>", error);
      return nullptr;
    }
    return fromBytes(std::move(bytes), "<memory>");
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
  // The whole graph is checked before any backend sees it: OpenCV's
  // importer and the lowering trust names, kinds and extents, and crash
  // when they lie.
  {
    OnnxGraph graph;
    if (!readOnnxGraph(reinterpret_cast<const uint8_t*>(impl->bytes.data()), impl->bytes.size(), &graph)) {
      complain(what, "the model's graph cannot be read");
      return nullptr;
    }
    if (!checkOnnxGraph(graph, &impl->info, &error)) {
      complain(what, error);
      return nullptr;
    }
  }
#if defined(__GLIBC__)
  // The checked graph held a copy of every weight in small blocks, which
  // glibc keeps in the process unless asked to return them.
  malloc_trim(0);
#endif
  impl->kinds = backendKinds(impl->bytes);
  for (const auto& kind : impl->kinds) {
    if (!kind->load(impl->info, &error)) {
      complain(what, error);
      return nullptr;
    }
  }
  return std::shared_ptr<Interpreter>(new Interpreter(std::move(impl)));
}

namespace {

bool validSchedule(const ScheduleConfig& config) {
  const BackendConfig* b = config.backendConfig;
  const bool backendOk = b == nullptr || (b->memory >= BackendConfig::Memory_Normal &&
                                          b->memory <= BackendConfig::Memory_Low &&
                                          b->power >= BackendConfig::Power_Normal &&
                                          b->power <= BackendConfig::Power_Low &&
                                          b->precision >= BackendConfig::Precision_Normal &&
                                          b->precision <= BackendConfig::Precision_Low);
  return config.numThread >= 1 && config.type >= FORWARD_CPU && config.type <= FORWARD_VULKAN &&
         config.backupType >= FORWARD_CPU && config.backupType <= FORWARD_VULKAN && backendOk;
}

// A model output's declared shape, empty when not every extent is known.
std::vector<int> declaredShape(const OnnxValue& v) {
  std::vector<int> declared;
  for (int64_t d : v.dims) {
    if (d <= 0) return std::vector<int>();
    declared.push_back(static_cast<int>(d));
  }
  return declared;
}

void addOutput(Session* s, const std::string& name, std::vector<int> declared) {
  for (const std::string& known : s->outputNames)
    if (known == name) return;
  s->outputNames.push_back(name);
  s->outputs.emplace_back(new Tensor(std::vector<int>(), Tensor::CAFFE));
  s->declared.push_back(std::move(declared));
}

}  // namespace

Session* Interpreter::createSession(const ScheduleConfig& config) {
  try {
    if (!validSchedule(config)) {
      complain("cannot create session", "invalid schedule configuration");
      return nullptr;
    }
    std::unique_ptr<Session> s(new Session);
    s->config = config;
    s->config.backendConfig = nullptr;  // the caller's object may not outlive this call
    if (config.backendConfig != nullptr) s->backend = *config.backendConfig;
    for (const OnnxValue& v : impl_->info.inputs)
      s->inputs.emplace_back(v.name, std::unique_ptr<Tensor>(new Tensor(initialShape(v), Tensor::CAFFE)));
    for (const OnnxValue& v : impl_->info.outputs) addOutput(s.get(), v.name, declaredShape(v));
    // The kinds the session may run on: the one VYNTRX_BACKEND names, and
    // of those the ones that can save inner tensors when it is to save some.
    std::vector<std::string> extra = config.saveTensors;
    extra.insert(extra.end(), config.path.outputs.begin(), config.path.outputs.end());
    const std::string chosen = chosenBackend();
    std::string why;
    for (size_t k = 0; k < impl_->kinds.size(); ++k)
      if (namedAs(impl_->kinds[k]->name(), chosen)) s->allowed.push_back(k);
    if (!s->allowed.empty()) {
      why = "VYNTRX_BACKEND=" + chosen;
    } else {
      for (size_t k = 0; k < impl_->kinds.size(); ++k) s->allowed.push_back(k);
    }
    if (!extra.empty()) {
      std::vector<size_t> saving;
      for (size_t k : s->allowed)
        if (impl_->kinds[k]->savesInnerTensors()) saving.push_back(k);
      if (saving != s->allowed && why.empty()) why = "inner tensors to save";
      s->allowed = saving;
    }
    s->tried = s->inputShapes();
    std::string reason;
    if (s->allowed.empty() || !impl_->choose(s.get(), s->allowed, &reason)) {
      complain("cannot create session", s->allowed.empty() ? "no backend can save inner tensors" : reason);
      return nullptr;
    }
    impl_->tell(*s, "", why.empty() ? reason : why);
    for (const auto& kind : impl_->kinds) kind->releaseLoadState();  // its weights are not needed twice
    impl_->dropBytes();
    // Extra tensors are kept only when the network knows them; an unknown
    // name is reported and skipped rather than failing every later run.
    const size_t before = s->outputNames.size();
    for (const std::string& name : extra) {
      if (!s->runner->computes(name)) {
        complain("session ignores tensor to save", "no tensor named \"" + name + "\"");
        continue;
      }
      addOutput(s.get(), name, {});
    }
    if (s->outputNames.size() != before) s->runner->setOutputs(s->outputNames);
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
  std::vector<const Tensor*> inputs;
  for (auto& in : s->inputs) {
    if (in.second->elementSize() == 0 || in.second->host<float>() == nullptr) {
      complain("cannot run session", "input \"" + in.first + "\" holds no data");
      return INPUT_DATA_ERROR;
    }
    inputs.push_back(in.second.get());
  }
  if (!impl_->follow(s)) return RUN_FAILED;
  if (!s->invalidShapes.empty()) {
    // No backend may size its buffers from such a shape (OpenCV would
    // from a negative or wrapped extent).
    complain("cannot run session", "for these input shapes: " + s->invalidShapes);
    return COMPUTE_SIZE_ERROR;
  }
  Backend& b = *s->runner;
  std::string why;
  const ErrorCode code = b.run(inputs, &why);
  if (code != NO_ERROR) {
    complain("run failed in " + impl_->name, why);
    return code;
  }
  if (b.outputCount() != s->outputs.size()) {
    complain("run failed in " + impl_->name, "the backend returned the wrong number of outputs");
    return RUN_FAILED;
  }
  // Every output's shape is settled before any output tensor changes, so a
  // failure leaves all of them as the previous run left them: the declared
  // shape when its element count matches the computed one (a backend may
  // report another rank), else the computed shape.
  std::vector<std::vector<int>> shapes(s->outputs.size());
  for (size_t k = 0; k < shapes.size(); ++k) {
    int64_t count = 1, declaredCount = 1;
    for (int d : b.outputShape(k)) count *= d;
    for (int d : s->declared[k]) declaredCount *= d;
    shapes[k] = !s->declared[k].empty() && declaredCount == count ? s->declared[k] : b.outputShape(k);
  }
  for (size_t k = 0; k < shapes.size(); ++k) {
    Tensor& out = *s->outputs[k];
    if (out.shape() != shapes[k] && !out.reshape(shapes[k])) {
      complain("run failed in " + impl_->name, "out of memory for output \"" + s->outputNames[k] + "\"");
      return OUT_OF_MEMORY;
    }
    if (out.elementSize() > 0) b.readOutput(k, out.host<float>());
  }
  return NO_ERROR;
}

const std::string& Interpreter::modelName() const { return impl_->name; }

}  // namespace VYNTRX
