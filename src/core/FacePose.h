#pragma once
#include <cstddef>

#include "core/FaceGeometry.h"

// Head angles in degrees: pitch about x, yaw about y, roll about z.
struct HeadPose {
  float pitch = 0.0f;
  float yaw = 0.0f;
  float roll = 0.0f;
};

// Fits a six-point 3-D face model to landmarks 54, 16, 60, 72, 76 and 82
// with the runtime's perspective-n-point solver and falls back to a
// geometric estimate when the solver gives nothing usable. Needs 98 points
// with points 96, 97, 54, 76, 82 and 16 inside 0 .. 9999; otherwise (0, 0, 0).
// The two int arguments are not used.
HeadPose calculateFacePose(const PointList& points, int, int);

namespace facecore {

// The points calculateFacePose accepts.
bool facePoseInputValid(const PointList& points);

// Angles from the solver's rotation vector (count elements at rotation, or
// null): Rodrigues matrix, Euler angles, degrees wrapped to -90 .. 90,
// scaled by 0.8 and clamped (roll to -45 .. 45). Falls back to
// fallbackFacePose when the vector is missing or (near) zero or the angles
// are all zero. Writes the solver's success line to standard output.
HeadPose poseFromRotationVector(const float* rotation, size_t count, const PointList& points);

// Geometric estimate from the eye points 96 and 97, eye corners 60 and 72,
// nose 54, mouth corners 76 and 82 and chin 16. Returns current unchanged
// when the chin lies on the eye line or the eyes coincide.
HeadPose fallbackFacePose(const PointList& points, HeadPose current);

// Radians to degrees the way the pose is computed: float radians times 180,
// divided by pi in double precision, narrowed to float.
float toDegrees(float radians);

}  // namespace facecore
