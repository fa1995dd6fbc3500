// Interpreter::createFromFile on arbitrary bytes written to a file: a model
// file that is corrupt, truncated or not a model at all must give null, never
// a crash, an abort or an exception. A file that does load is then used the
// way the cores use their models: a session with the cores' settings, the
// input resized to a model input shape, one run, the outputs looked up and
// copied to the host.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "runtime/VYNTRX.h"

namespace {

// The model bytes live in an anonymous in-memory file, reached by path.
class ModelFile {
 public:
  ModelFile() : fd_(memfd_create("vyn-fuzz-model", 0)) {
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const char* write(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    return path_.c_str();
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ModelFile file;
  const char* path = file.write(data, size);

  std::shared_ptr<VYNTRX::Interpreter> interpreter = VYNTRX::Interpreter::createFromFile(path);
  if (!interpreter) return 0;

  VYNTRX::BackendConfig backend;
  backend.power = VYNTRX::BackendConfig::Power_Low;
  VYNTRX::ScheduleConfig schedule;
  schedule.numThread = 1;
  schedule.backendConfig = &backend;
  VYNTRX::Session* session = interpreter->createSession(schedule);
  if (session == nullptr) return 0;
  VYNTRX::Tensor* input = interpreter->getSessionInput(session, nullptr);
  if (input == nullptr) return 0;
  // The face models take 112 x 112 (some 128 or 256), the card model 320.
  const int side = size % 2 == 0 ? 112 : 32;
  if (!interpreter->resizeTensor(input, {1, 3, side, side})) return 0;
  if (interpreter->resizeSession(session) != VYNTRX::NO_ERROR) return 0;
  float* values = input->host<float>();
  FUZZ_CHECK(values != nullptr);
  for (int i = 0; i < input->elementSize(); ++i) values[i] = static_cast<float>(i % 251) / 251.0f;
  if (interpreter->runSession(session) != VYNTRX::NO_ERROR) return 0;

  for (const char* name : {static_cast<const char*>(nullptr), "output0", "landmarks", "eye_state", "output",
                           "quality_score", "hm", "cls", "wh", "no such output"}) {
    const VYNTRX::Tensor* output = interpreter->getSessionOutput(session, name);
    if (output == nullptr) continue;
    std::unique_ptr<VYNTRX::Tensor> host(new VYNTRX::Tensor(output, output->getDimensionType(), true));
    FUZZ_CHECK(output->copyToHostTensor(host.get()));
    FUZZ_CHECK(host->elementSize() == output->elementSize());
  }
  return 0;
}
