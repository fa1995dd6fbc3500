#pragma once
// The perspective-n-point solver behind CV::solvePnP, in double precision
// and without any library: a closed-form start (a direct linear transform
// of the point pairs, or a plane homography when the object points lie in
// one plane) refined by Levenberg-Marquardt on the reprojection error in
// pixels. Its start, its damping schedule and its stopping rule are those
// of OpenCV's iterative solvePnP, so the two land on the same minimum with
// the same number of steps; the tests hold it to OpenCV's answers.
//
// Internal to the runtime: no symbol here is exported.
#include <cstddef>

namespace VYNTRX {
namespace pose {

// Pinhole camera with the distortion model of OpenCV: k1, k2, p1, p2
// [, k3 [, k4, k5, k6]]; missing coefficients are zero. Skew is not used.
struct Camera {
  double fx = 0, fy = 0, cx = 0, cy = 0;
  double k[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // k1 k2 p1 p2 k3 k4 k5 k6
};

// Rotation matrix R (row major) of a rotation vector r (axis times angle
// in radians). When dR is not null it receives dR/dr_i as three row-major
// 3 x 3 blocks, dR[i * 9 + k].
void rotationMatrix(const double r[3], double R[9], double dR[27] = nullptr);

// Rotation vector of a matrix that is close to a rotation: the matrix is
// first replaced by its nearest rotation (R = U Vᵀ of its SVD). The angle
// is in [0, π]; at π the sign follows the matrix's off-diagonal elements.
void rotationVector(const double M[9], double r[3]);

// Pixel positions of `count` object points (x, y, z each) under the pose
// (r, t). When jacobian is not null it receives, per point, two rows of six
// derivatives (u and v by r0 r1 r2 t0 t1 t2): jacobian[(2 * p + row) * 6 + j].
void project(const double* object, size_t count, const double r[3], const double t[3], const Camera& camera,
             double* pixels, double* jacobian = nullptr);

// Pose (rotation vector r, translation t) that maps object points to the
// camera frame, from count ≥ 4 pairs of object points (x, y, z) and pixel
// positions (u, v). False when the pairs fix no pose: fewer than six
// points not in one plane, fewer than four in one plane, a camera without
// focal length, or a start or result that is not finite.
bool solvePnPIterative(const double* object, const double* pixels, size_t count, const Camera& camera, double r[3],
                       double t[3]);

}  // namespace pose
}  // namespace VYNTRX
