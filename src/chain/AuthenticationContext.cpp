/*
 * Keeps the state of a verification run and passes its reports to the host. State reports read
 * analysisText and image when they are sent, so both must already hold the current frame's values.
 * Progress is cleared by reset, while release also gives up the best-frame memory.
 */
#include "chain/AuthenticationContext.h"

#include <utility>

void AuthenticationContext::reset() {
  eyeStateHistory.clear();
  mouthStateHistory.clear();
  blinkDone = false;
  shakeDone = false;
  shakeLeftDone = false;
  shakeRightDone = false;
  mouthDone = false;
  farImageSaved = false;
  closeImageSaved = false;
  mouthImageSaved = false;
  shakeLeftImageSaved = false;
  shakeRightImageSaved = false;
  colorLightFinished = false;
  colorLightRunning = false;
  distanceDone = false;
  farDone = false;
  nearDone = false;
  distanceFrameCount = 0;
  gateFrameCount = 0;
  strategyStarted = false;
  lastDistanceState = -1;
  lastColorLightState = -1;
  bestScore = 0;
  finished = false;
}

void AuthenticationContext::release() {
  reset();
  // Swapping with a temporary frees the buffer; clear() would keep its capacity.
  std::vector<unsigned char>().swap(dest);
}

void AuthenticationContext::setDest(const unsigned char* bytes, uint64_t size) {
  // The old buffer goes first, so bytes must not point into dest.
  std::vector<unsigned char>().swap(dest);
  if (bytes == nullptr || size == 0) return;
  dest.assign(bytes, bytes + size);
}

void AuthenticationContext::setFaceDetectionResult(FaceResult::DetectionResult result) {
  detectionResult = std::move(result);
}

void AuthenticationContext::reportState(int code) const { reportState(code, face); }

void AuthenticationContext::reportState(int code, const FaceResult::Face& reported) const {
  if (actionStateCallback) actionStateCallback(code, reported, analysisText, image.frameIndex);
}

void AuthenticationContext::reportEvent(int code) const {
  if (actionDoneCallback) actionDoneCallback(code);
}

void AuthenticationContext::reportEventAndState(int code) const {
  reportEvent(code);
  reportState(code);
}

uint64_t nv21ByteCount(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  // Widening before multiplying avoids 32-bit overflow; 1280 x 720 gives 1382400.
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u / 2u;
}
