#pragma once
#include <string>
#include <vector>

#include "runtime/Export.h"

namespace VYNTRX {

// Where a session would like to run. Every session of this runtime runs on
// the CPU; the other values are accepted and recorded.
enum ForwardType : int {
  FORWARD_CPU = 0,
  FORWARD_METAL = 1,
  FORWARD_CUDA = 2,
  FORWARD_OPENCL = 3,
  FORWARD_AUTO = 4,
  FORWARD_NN = 5,
  FORWARD_OPENGL = 6,
  FORWARD_VULKAN = 7,
};

// Tuning hints for a session's backend. They are validated and recorded;
// none of them changes a result.
struct VYNTRX_PUBLIC BackendConfig {
  enum MemoryMode : int { Memory_Normal = 0, Memory_High = 1, Memory_Low = 2 };
  enum PowerMode : int { Power_Normal = 0, Power_High = 1, Power_Low = 2 };
  enum PrecisionMode : int { Precision_Normal = 0, Precision_High = 1, Precision_Low = 2 };

  MemoryMode memory = Memory_Normal;
  PowerMode power = Power_Normal;
  PrecisionMode precision = Precision_Normal;
};

// How a session is built: its backend and which tensors besides the model's
// outputs stay readable after a run.
struct VYNTRX_PUBLIC ScheduleConfig {
  // Names of inner tensors to keep readable through getSessionOutput.
  std::vector<std::string> saveTensors;

  ForwardType type = FORWARD_CPU;
  // Threads a run of the session may use (at least 1). The inference
  // engine's process-wide count is set for the run and restored after it.
  int numThread = 4;

  // Extra inputs / outputs by name (mode Op: layer names, Tensor: tensor
  // names; both are tensor names in an ONNX model). Outputs listed here are
  // computed and readable like saveTensors.
  struct Path {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    enum Mode : int { Op = 0, Tensor = 1 };
    Mode mode = Op;
  };
  Path path;

  ForwardType backupType = FORWARD_CPU;

  // Optional; read only while createSession runs, so it may point to a
  // local object. Null means the defaults.
  BackendConfig* backendConfig = nullptr;
};

}  // namespace VYNTRX
