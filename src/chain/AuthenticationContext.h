#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/CorvaneImageStruct.h"
#include "records/FaceResult.h"

class VarnelFaceDetectionService;
class BaseCore;

// The one mutable record of a liveness verification run. Handlers and
// strategies hold no data of their own: the run's progress, the current
// frame's results and the two report callables all live here. Only the
// host's calling thread touches it.
class AuthenticationContext {
 public:
  // State report: code, face, message (the frame's analysis text), frame index.
  using StateCallback = std::function<void(int, FaceResult::Face, std::string, int)>;
  // Event report: code.
  using DoneCallback = std::function<void(int)>;

  AuthenticationContext() = default;
  AuthenticationContext(const AuthenticationContext&) = delete;
  AuthenticationContext& operator=(const AuthenticationContext&) = delete;

  // Starts a new run: histories emptied, progress flags, counters,
  // bestScore and finished cleared, the two last-state codes back to -1.
  // The best-frame copy, the last face, frame, result, text, switches,
  // callables and service stay.
  void reset();
  // reset(), then frees the best-frame copy.
  void release();
  // Replaces the best-frame copy with size bytes from bytes. A null source
  // or a size of 0 leaves it empty.
  void setDest(const unsigned char* bytes, uint64_t size);
  void setFaceDetectionResult(FaceResult::DetectionResult result);

  // Reports through the callables; without an installed callable nothing
  // happens. A state report carries face (the accepted face unless given),
  // a copy of analysisText and the current frame's index.
  void reportState(int code) const;
  void reportState(int code, const FaceResult::Face& reported) const;
  void reportEvent(int code) const;
  // An event, then a state with the accepted face, both with this code.
  void reportEventAndState(int code) const;

  // Newest first, at most two entries each.
  std::deque<uint8_t> eyeStateHistory;    // righteyeopen * 2 + lefteyeopen
  std::deque<uint8_t> mouthStateHistory;  // open_mouth
  bool blinkDone = false;
  bool shakeDone = false;
  bool shakeLeftDone = false;
  bool shakeRightDone = false;
  bool mouthDone = false;
  bool farImageSaved = false;
  bool closeImageSaved = false;
  bool mouthImageSaved = false;
  bool shakeLeftImageSaved = false;
  bool shakeRightImageSaved = false;
  bool colorLightFinished = false;
  bool colorLightRunning = false;
  bool distanceDone = false;
  bool farDone = false;
  bool nearDone = false;
  int32_t distanceFrameCount = 0;  // consecutive frames inside the distance band
  int32_t gateFrameCount = 0;      // consecutive frames that passed the gate's geometry
  bool strategyStarted = false;    // a face passed the gate since the last reset
  std::string analysisText;        // the frame's analysis document, compact
  int32_t lastDistanceState = -1;
  int32_t lastColorLightState = -1;
  VarnelFaceDetectionService* service = nullptr;  // not owned
  BaseCore* core = nullptr;  // the service's analysis core, not owned
  // The frame being processed; its buffers are valid only during its call.
  CorvaneImageStruct image{};
  FaceResult::Face face;  // the face the gate accepted last
  nlohmann::json coreConfig;
  float bestScore = 0;
  std::vector<unsigned char> dest;  // NV21 bytes of the best frame, or empty
  StateCallback actionStateCallback;
  DoneCallback actionDoneCallback;
  FaceResult::DetectionResult detectionResult;
  bool finished = false;
};

// Bytes of an NV21 frame of width x height (width * height * 3 / 2),
// computed in 64 bits; 0 unless both dimensions are positive.
uint64_t nv21ByteCount(int32_t width, int32_t height);
