#pragma once

// The inference runtime's public interface. Consumers include this header
// only; nothing here depends on the inference engine underneath.
#include "runtime/ErrorCode.h"
#include "runtime/Export.h"
#include "runtime/Express.h"
#include "runtime/ImageProcess.h"
#include "runtime/Interpreter.h"
#include "runtime/Matrix.h"
#include "runtime/ScheduleConfig.h"
#include "runtime/Tensor.h"
