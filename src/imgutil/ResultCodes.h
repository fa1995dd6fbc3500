// Result codes of the image utilities (see jimgutil.h).
#pragma once

namespace jimgutil {

constexpr int kOk = 0;
constexpr int kNullBuffer = -1;
constexpr int kSizeMismatch = -2;
constexpr int kOutputSizeMismatch = -3;
constexpr int kBadElementSize = -4;
constexpr int kBadAngle = -5;
constexpr int kOddDimension = -6;
constexpr int kNoScratch = -7;
constexpr int kKernelBadArgument = -8;

}  // namespace jimgutil
