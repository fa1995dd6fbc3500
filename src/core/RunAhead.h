#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "core/FaceGeometry.h"
#include "runtime/VYNTRX.h"

namespace facecore {

// One model run made ahead of its stage: the rectangle it was made for (the
// stage's crop, or PFLD's square), and the host copy of the output the
// stage reads, or the exception the run raised. A null output without an
// exception is an output that is missing or too short.
struct AheadRun {
  PixelRect key;
  std::unique_ptr<VYNTRX::Tensor> output;
  std::exception_ptr error;
};

// Runs `run` and gives what it returns or raises under key; raises nothing.
AheadRun runAhead(const PixelRect& key, const std::function<std::unique_ptr<VYNTRX::Tensor>()>& run) noexcept;

// The runs of one model for one frame, in the order its stage asks for
// them.
struct AheadQueue {
  std::vector<AheadRun> runs;
  size_t next = 0;

  // Runs `run` and records what it gives or raises under key.
  void record(const PixelRect& key, const std::function<std::unique_ptr<VYNTRX::Tensor>()>& run);
  // True when the last recorded run raised.
  bool lastFailed() const { return !runs.empty() && runs.back().error != nullptr; }
};

// The model runs of one frame made ahead of their stages, and the frame's
// brightness score.
struct FrameAhead {
  AheadQueue landmark;
  AheadQueue eye;
  AheadQueue pfld;
  AheadQueue occlusion;
  AheadQueue quality;
  bool brightnessReady = false;
  float brightness = 0.0f;
};

}  // namespace facecore
