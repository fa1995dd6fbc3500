#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/ErrorCode.h"
#include "runtime/Export.h"
#include "runtime/ScheduleConfig.h"
#include "runtime/Tensor.h"

namespace VYNTRX {

// One runnable instance of a model: its own network, input and output
// tensors. Created and owned by an Interpreter; opaque to callers.
class Session;

// A loaded model file (".trx", an ONNX model). Sessions made from it live
// until releaseSession or until the interpreter is destroyed.
//
// No function of this class throws or aborts: failures give null, false or
// an error code, with one line on the standard error stream.
class VYNTRX_PUBLIC Interpreter {
 public:
  // Loads the model at `file`. Null when the file is missing, empty,
  // unreadable or not a model this runtime can run.
  static std::shared_ptr<Interpreter> createFromFile(const char* file);
  // The same from a model held in memory (the bytes are copied).
  static std::shared_ptr<Interpreter> createFromBuffer(const void* buffer, size_t size);

  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // A new session; null when the configuration is invalid or the model
  // cannot be instantiated. The interpreter owns the session.
  Session* createSession(const ScheduleConfig& config);
  // Frees a session made by this interpreter; false for any other pointer.
  bool releaseSession(Session* session);

  // The input named `name`, or the model's first input for a null name.
  // Null for an unknown session or name. The tensor (CAFFE layout, host
  // memory) belongs to the session.
  Tensor* getSessionInput(const Session* session, const char* name = nullptr);
  // The output named `name`, or the model's first output for a null name;
  // also any tensor the session was configured to save. Null for an
  // unknown session or name. Its shape and data are those of the latest
  // successful run (empty before the first one); a failed run leaves them
  // as they were.
  Tensor* getSessionOutput(const Session* session, const char* name = nullptr);
  std::map<std::string, Tensor*> getSessionInputAll(const Session* session) const;
  std::map<std::string, Tensor*> getSessionOutputAll(const Session* session) const;

  // Gives an input tensor of a session a new shape (zeroed data). False,
  // leaving it unchanged, for a null tensor or an invalid shape.
  bool resizeTensor(Tensor* tensor, const std::vector<int>& dims);
  bool resizeTensor(Tensor* tensor, int batch, int channel, int height, int width);
  // Makes the session ready for its (possibly resized) inputs. The model is
  // shape-checked on every run, so this only validates the session.
  ErrorCode resizeSession(Session* session);

  // Runs the session on its current inputs, synchronously. NO_ERROR when
  // every output was computed; otherwise an error code and the outputs keep
  // their previous contents.
  ErrorCode runSession(Session* session) const;

  // The path or "<memory>" the model was loaded from.
  const std::string& modelName() const;

 private:
  struct Impl;
  explicit Interpreter(std::unique_ptr<Impl> impl);
  ErrorCode run(Session* session) const;
  // Loads model bytes; may throw std::bad_alloc, which the callers catch.
  static std::shared_ptr<Interpreter> fromBytes(std::vector<char> bytes, const std::string& name);
  std::unique_ptr<Impl> impl_;
};

}  // namespace VYNTRX
