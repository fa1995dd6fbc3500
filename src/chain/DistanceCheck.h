#pragma once
#include "chain/DetectionStrategy.h"

// The distance actions judge the accepted face's face_ratio against the
// far band [minFarThreshold, maxFarThreshold] and the near band
// [minNearThreshold, maxNearThreshold] of the configuration, read on every
// frame. A phase completes after enough consecutive in-band frames on which
// the action runs (six far, four near) and hands one frame to the host.

// "faceFarNearLiveness": move away (far phase), then come close (near
// phase, whose lower bound is relaxed by 0.08).
class DistanceCheck : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
  void handleFarAction(float ratio, AuthenticationContext* context);
  void handleNearAction(float ratio, AuthenticationContext* context);
  // The far image when ratio lies in the far band, else the near image when
  // it lies in [minNearThreshold, maxNearThreshold), else nothing.
  void saveFaceImage(float ratio, AuthenticationContext* context);
  void saveFarImage(AuthenticationContext* context);
  void saveCloseImage(AuthenticationContext* context);
};

// "faceFarAwayLiveness": the far phase alone.
class FarAwayCheck : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
  void saveFarImage(AuthenticationContext* context);
};

// "faceCloseAwayLiveness": the near phase alone, without the relaxed bound.
class CloseAwayCheck : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
  void saveCloseImage(AuthenticationContext* context);
};
