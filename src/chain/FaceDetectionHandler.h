#pragma once
#include "chain/AuthenticationHandler.h"

// The face gate: lets a frame through only when one usable face (close
// enough, far enough, inside the frame and, unless a single-turn action is
// configured, facing the camera) has been good for four frames in a row.
// On a passing frame it copies that face into the context, where every
// later handler and strategy reads it.
class FaceDetectionHandler : public AuthenticationHandler {
 public:
  bool handleRequest(AuthenticationContext* context) override;
};
