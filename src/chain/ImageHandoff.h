#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/CorvaneImageStruct.h"

class AuthenticationContext;
class ImageHandoff;

// Kinds of still image handed to the host (the host frame's image tag).
namespace ImageKind {
constexpr int32_t BEST_FRAME = 1;
constexpr int32_t FAR = 2;
constexpr int32_t NEAR = 3;
constexpr int32_t OPEN_MOUTH = 4;
constexpr int32_t TURN_LEFT = 5;
constexpr int32_t TURN_RIGHT = 6;
constexpr int32_t BLINK = 7;
}  // namespace ImageKind

// One still image on its way to the host. The job owns its NV21 copy:
// image.frameData points into nv21, which holds
// image.frameWidth * image.frameHeight * 3 / 2 bytes; image.pixels is null
// (the upright frame is not carried).
struct SaveImageJob {
  SaveImageJob() = default;
  SaveImageJob(const SaveImageJob&) = delete;
  SaveImageJob& operator=(const SaveImageJob&) = delete;

  CorvaneImageStruct image{};
  std::shared_ptr<ImageHandoff> bridge;  // the receiver installed when the job was made
  int32_t imageTag = 0;
  bool detachWhenDone = false;  // true: runs on a worker thread of its own
  std::vector<unsigned char> nv21;
};

// The host side of the image hand-off, implemented by the host bridge.
// With no receiver installed, no job is made.
class ImageHandoff {
 public:
  virtual ~ImageHandoff() = default;

  // Delivers one image to the host. For a job with detachWhenDone set this
  // runs on a new detached thread made for the job alone, and must leave
  // that thread detached from the JVM before returning; otherwise it runs
  // on the frame thread, which stays attached, and the host has the image
  // when it returns. The job and its bytes are valid only during the call;
  // the caller frees them afterwards. Each job holds a reference to its
  // receiver, so a receiver replaced while workers run lives until the
  // last of them is done. An exception thrown here is swallowed and the
  // image is lost.
  virtual void deliver(const SaveImageJob& job) = 0;
};

// Installs the receiver of the image hand-offs (null: none). Called by the
// host bridge when it is configured and released.
void setImageHandoff(std::shared_ptr<ImageHandoff> receiver);
std::shared_ptr<ImageHandoff> currentImageHandoff();

// The action hand-off: the current frame's NV21 bytes, copied now, go to
// the host on a new detached thread; the caller does not wait. guard (null
// for none) makes it happen once per run: when it is already set nothing
// happens, otherwise it is set, with or without a receiver. A frame without
// NV21 bytes or with non-positive dimensions yields no job.
void handOffFrame(AuthenticationContext* context, int32_t kind, bool* guard);

// The best-frame hand-off: the kept best frame, described by the current
// frame's width, height and rotation, goes to the host on this thread
// before the call returns. No job is made when the kept copy does not hold
// exactly the bytes those dimensions need.
void handOffBestFrame(AuthenticationContext* context);
