#pragma once

namespace VYNTRX {

// Result of the runtime operations that can fail without a null result.
enum ErrorCode : int {
  NO_ERROR = 0,
  INVALID_VALUE = 1,       // a null or unknown session, tensor or argument
  COMPUTE_SIZE_ERROR = 2,  // the model rejected the input shape
  INPUT_DATA_ERROR = 3,    // the input tensor holds no data
  NOT_SUPPORT = 4,         // a format or mode this runtime does not handle
  OUT_OF_MEMORY = 5,
  RUN_FAILED = 6,          // the inference itself failed
};

}  // namespace VYNTRX
