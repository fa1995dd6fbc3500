#include "runtime/PoseSolver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace VYNTRX {
namespace pose {
namespace {

// ---- small dense linear algebra (row-major, double) ------------------------

// Eigen decomposition of a symmetric n x n matrix by cyclic Jacobi rotations:
// values in descending order, vectors[i * n + j] the j-th element of the
// i-th eigenvector (the rows are the eigenvectors, as in an SVD's Vᵀ).
// Jacobi keeps every eigenvector accurate to the matrix's own rounding,
// which matters here because the starts are read off the smallest ones.
void symmetricEigen(std::vector<double> a, int n, double* values, double* vectors) {
  std::vector<double> v(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) v[i * n + i] = 1.0;
  double total = 0;
  for (double x : a) total += x * x;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    if (off <= total * 1e-34 || off == 0) break;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        if (std::fabs(apq) < DBL_MIN) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; ++k) {  // columns p and q of A J
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {  // rows p and q of Jᵀ (A J)
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {  // V J: the eigenvectors are V's columns
          const double vkp = v[k * n + p], vkq = v[k * n + q];
          v[k * n + p] = c * vkp - s * vkq;
          v[k * n + q] = s * vkp + c * vkq;
        }
      }
    }
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x * n + x] > a[y * n + y]; });
  for (int i = 0; i < n; ++i) {
    values[i] = a[order[i] * n + order[i]];
    for (int j = 0; j < n; ++j) vectors[i * n + j] = v[j * n + order[i]];
  }
}

double det3(const double m[9]) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

void cross(const double a[3], const double b[3], double out[3]) {
  const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void multiply3(const double a[9], const double b[9], double out[9]) {
  double m[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  std::copy(m, m + 9, out);
}

// The rotation nearest to M in the Frobenius norm, U Vᵀ of M = U S Vᵀ,
// from the eigenvectors of MᵀM (V) and U's columns M v / s, made
// orthonormal again. A rank-deficient M takes U's last column from the
// first two.
void nearestRotation(const double M[9], double R[9]) {
  std::vector<double> mtm(9, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) mtm[i * 3 + j] += M[k * 3 + i] * M[k * 3 + j];
  double w[3], vt[9];
  symmetricEigen(mtm, 3, w, vt);
  double u[3][3];
  const double top = std::sqrt(std::max(w[0], 0.0));
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 3; ++i) u[c][i] = M[i * 3] * vt[c * 3] + M[i * 3 + 1] * vt[c * 3 + 1] + M[i * 3 + 2] * vt[c * 3 + 2];
    // Gram-Schmidt against the columns before it.
    for (int b = 0; b < c; ++b) {
      const double d = u[c][0] * u[b][0] + u[c][1] * u[b][1] + u[c][2] * u[b][2];
      for (int i = 0; i < 3; ++i) u[c][i] -= d * u[b][i];
    }
    const double norm = std::sqrt(u[c][0] * u[c][0] + u[c][1] * u[c][1] + u[c][2] * u[c][2]);
    if (c == 2 && !(norm > 1e-12 * top)) {
      // M maps v3 to nothing: keep the orientation of M's column space.
      cross(u[0], u[1], u[2]);
      continue;
    }
    for (int i = 0; i < 3; ++i) u[c][i] = norm > 0 ? u[c][i] / norm : (i == c ? 1.0 : 0.0);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i * 3 + j] = u[0][i] * vt[j] + u[1][i] * vt[3 + j] + u[2][i] * vt[6 + j];
}

// Solution of the symmetric system A x = b through A's eigen
// decomposition, with directions of (nearly) zero curvature left out, as a
// least-squares solve by SVD does.
void solveSymmetric(const std::vector<double>& A, const double* b, int n, double* x) {
  std::vector<double> w(n), v(static_cast<size_t>(n) * n);
  symmetricEigen(A, n, w.data(), v.data());
  const double floor = std::fabs(w[0]) * n * DBL_EPSILON;
  for (int j = 0; j < n; ++j) x[j] = 0;
  for (int i = 0; i < n; ++i) {
    if (!(std::fabs(w[i]) > floor)) continue;
    double d = 0;
    for (int j = 0; j < n; ++j) d += v[i * n + j] * b[j];
    d /= w[i];
    for (int j = 0; j < n; ++j) x[j] += d * v[i * n + j];
  }
}

bool allFinite(const double* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// ---- camera model -----------------------------------------------------------

// Distortion of a normalised point (x, y) and, when d is not null, its
// derivatives d = {dxd/dx, dxd/dy, dyd/dx, dyd/dy}.
void distort(const Camera& c, double x, double y, double& xd, double& yd, double* d) {
  const double* k = c.k;
  const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
  const double radial = 1 + k[0] * r2 + k[1] * r4 + k[4] * r6;
  const double inverse = 1 / (1 + k[5] * r2 + k[6] * r4 + k[7] * r6);
  const double D = radial * inverse;
  xd = x * D + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
  yd = y * D + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
  if (d == nullptr) return;
  // dD/d(r2)
  const double dD = (k[0] + 2 * k[1] * r2 + 3 * k[4] * r4) * inverse -
                    radial * inverse * inverse * (k[5] + 2 * k[6] * r2 + 3 * k[7] * r4);
  d[0] = D + 2 * x * x * dD + 2 * k[2] * y + 6 * k[3] * x;
  d[1] = 2 * x * y * dD + 2 * k[2] * x + 2 * k[3] * y;
  d[2] = 2 * x * y * dD + 2 * k[2] * x + 2 * k[3] * y;
  d[3] = D + 2 * y * y * dD + 6 * k[2] * y + 2 * k[3] * x;
}

// Normalised, undistorted position of a pixel: five fixed-point steps that
// invert the distortion (none are needed without it).
void undistort(const Camera& c, double u, double v, double& x, double& y) {
  const double x0 = (u - c.cx) / c.fx, y0 = (v - c.cy) / c.fy;
  x = x0;
  y = y0;
  const double* k = c.k;
  for (int step = 0; step < 5; ++step) {
    const double r2 = x * x + y * y;
    const double inverse = (1 + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1 + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
    if (inverse < 0) {
      x = x0;
      y = y0;
      return;
    }
    const double dx = 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
    const double dy = k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
    x = (x0 - dx) * inverse;
    y = (y0 - dy) * inverse;
  }
}

// ---- closed-form starts -------------------------------------------------------

// Homography H (row major, H[8] = 1) taking the plane points src to dst by
// the normalised direct linear transform; false when it is degenerate.
bool homography(const std::vector<double>& src, const std::vector<double>& dst, size_t n, double H[9]) {
  // Each set is moved to its centroid and scaled per axis to a mean
  // absolute deviation of one, which keeps the 9 x 9 system well balanced.
  auto normaliser = [n](const std::vector<double>& p, double T[9]) {
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < n; ++i) {
      cx += p[i * 2];
      cy += p[i * 2 + 1];
    }
    cx /= n;
    cy /= n;
    for (size_t i = 0; i < n; ++i) {
      sx += std::fabs(p[i * 2] - cx);
      sy += std::fabs(p[i * 2 + 1] - cy);
    }
    if (!(sx > DBL_EPSILON) || !(sy > DBL_EPSILON)) return false;
    sx = n / sx;
    sy = n / sy;
    const double m[9] = {sx, 0, -cx * sx, 0, sy, -cy * sy, 0, 0, 1};
    std::copy(m, m + 9, T);
    return true;
  };
  double Ts[9], Td[9];
  if (!normaliser(src, Ts) || !normaliser(dst, Td)) return false;
  std::vector<double> LtL(81, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double X = Ts[0] * src[i * 2] + Ts[2], Y = Ts[4] * src[i * 2 + 1] + Ts[5];
    const double x = Td[0] * dst[i * 2] + Td[2], y = Td[4] * dst[i * 2 + 1] + Td[5];
    const double rows[2][9] = {{X, Y, 1, 0, 0, 0, -x * X, -x * Y, -x}, {0, 0, 0, X, Y, 1, -y * X, -y * Y, -y}};
    for (const auto& row : rows)
      for (int a = 0; a < 9; ++a)
        for (int b = 0; b < 9; ++b) LtL[a * 9 + b] += row[a] * row[b];
  }
  double w[9], vt[81];
  symmetricEigen(LtL, 9, w, vt);
  const double* h = vt + 8 * 9;  // the smallest eigenvalue's vector
  // H = Td⁻¹ H0 Ts
  const double TdInv[9] = {1 / Td[0], 0, -Td[2] / Td[0], 0, 1 / Td[4], -Td[5] / Td[4], 0, 0, 1};
  double tmp[9];
  multiply3(TdInv, h, tmp);
  multiply3(tmp, Ts, H);
  if (!(std::fabs(H[8]) > DBL_EPSILON * (std::fabs(H[0]) + std::fabs(H[4])))) return false;
  const double inverse = 1 / H[8];
  for (int i = 0; i < 9; ++i) H[i] *= inverse;
  return allFinite(H, 9);
}

// Start for object points in one plane: the plane is turned into z = 0 of
// its own frame, the homography from that plane to the normalised image
// gives the first two columns of the rotation and the translation.
void planarStart(const std::vector<double>& M, const std::vector<double>& mn, size_t n, const double mean[3],
                 const double planeFrame[9], double r[3], double t[3]) {
  double Rt[9];
  std::copy(planeFrame, planeFrame + 9, Rt);
  if (Rt[2] * Rt[2] + Rt[5] * Rt[5] < 1e-10) {  // already the plane z = const
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, Rt);
  }
  if (det3(Rt) < 0)
    for (double& x : Rt) x = -x;
  double Tt[3];
  for (int i = 0; i < 3; ++i) Tt[i] = -(Rt[i * 3] * mean[0] + Rt[i * 3 + 1] * mean[1] + Rt[i * 3 + 2] * mean[2]);
  std::vector<double> plane(n * 2);
  for (size_t i = 0; i < n; ++i) {
    const double* p = &M[i * 3];
    plane[i * 2] = Rt[0] * p[0] + Rt[1] * p[1] + Rt[2] * p[2] + Tt[0];
    plane[i * 2 + 1] = Rt[3] * p[0] + Rt[4] * p[1] + Rt[5] * p[2] + Tt[1];
  }
  double H[9];
  double R[9];
  if (homography(plane, mn, n, H)) {
    double h1[3] = {H[0], H[3], H[6]}, h2[3] = {H[1], H[4], H[7]}, h3[3];
    const double n1 = std::sqrt(h1[0] * h1[0] + h1[1] * h1[1] + h1[2] * h1[2]);
    const double n2 = std::sqrt(h2[0] * h2[0] + h2[1] * h2[1] + h2[2] * h2[2]);
    for (int i = 0; i < 3; ++i) {
      t[i] = H[i * 3 + 2] * 2 / std::max(n1 + n2, DBL_EPSILON);
      h1[i] /= std::max(n1, DBL_EPSILON);
      h2[i] /= std::max(n2, DBL_EPSILON);
    }
    cross(h1, h2, h3);
    double Hr[9] = {h1[0], h2[0], h3[0], h1[1], h2[1], h3[1], h1[2], h2[2], h3[2]};
    double rv[3];
    rotationVector(Hr, rv);
    rotationMatrix(rv, Hr);
    for (int i = 0; i < 3; ++i) t[i] += Hr[i * 3] * Tt[0] + Hr[i * 3 + 1] * Tt[1] + Hr[i * 3 + 2] * Tt[2];
    multiply3(Hr, Rt, R);
  } else {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, R);
    t[0] = t[1] = t[2] = 0;
  }
  rotationVector(R, r);
}

// Start for object points not in one plane: the 3 x 4 projection [R | t]
// up to scale as the null vector of the 2n x 12 linear system, its left
// 3 x 3 block made a rotation and the scale taken from it.
bool linearStart(const std::vector<double>& M, const std::vector<double>& mn, size_t n, double r[3], double t[3]) {
  std::vector<double> LtL(144, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double X = M[i * 3], Y = M[i * 3 + 1], Z = M[i * 3 + 2];
    const double x = -mn[i * 2], y = -mn[i * 2 + 1];
    const double rows[2][12] = {{X, Y, Z, 1, 0, 0, 0, 0, x * X, x * Y, x * Z, x},
                                {0, 0, 0, 0, X, Y, Z, 1, y * X, y * Y, y * Z, y}};
    for (const auto& row : rows)
      for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 12; ++b) LtL[a * 12 + b] += row[a] * row[b];
  }
  double w[12], vt[144];
  symmetricEigen(LtL, 12, w, vt);
  double P[12];
  std::copy(vt + 11 * 12, vt + 12 * 12, P);
  double RR[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
  double tt[3] = {P[3], P[7], P[11]};
  if (det3(RR) < 0) {  // the null vector's sign is free: the points lie in front
    for (double& x : RR) x = -x;
    for (double& x : tt) x = -x;
  }
  double scale = 0;
  for (double x : RR) scale += x * x;
  scale = std::sqrt(scale);
  if (!(scale > DBL_EPSILON)) return false;
  double R[9];
  nearestRotation(RR, R);
  const double ratio = std::sqrt(3.0) / scale;  // |R| = √3
  for (int i = 0; i < 3; ++i) t[i] = tt[i] * ratio;
  rotationVector(R, r);
  return true;
}

}  // namespace

// ---- rotations ------------------------------------------------------------------

void rotationMatrix(const double r[3], double R[9], double dR[27]) {
  const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (theta < DBL_EPSILON) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, R);
    if (dR != nullptr) {
      // d exp([r]x) / dr_i at r = 0 is the generator [e_i]x.
      const double g[27] = {0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0};
      std::copy(g, g + 27, dR);
    }
    return;
  }
  const double k[3] = {r[0] / theta, r[1] / theta, r[2] / theta};
  const double c = std::cos(theta), s = std::sin(theta), c1 = 1 - c;
  R[0] = c + c1 * k[0] * k[0];
  R[1] = c1 * k[0] * k[1] - s * k[2];
  R[2] = c1 * k[0] * k[2] + s * k[1];
  R[3] = c1 * k[1] * k[0] + s * k[2];
  R[4] = c + c1 * k[1] * k[1];
  R[5] = c1 * k[1] * k[2] - s * k[0];
  R[6] = c1 * k[2] * k[0] - s * k[1];
  R[7] = c1 * k[2] * k[1] + s * k[0];
  R[8] = c + c1 * k[2] * k[2];
  if (dR == nullptr) return;
  // dR/dr_i = (r_i [r]x + [r x (I - R) e_i]x) R / θ²  (Gallego and Yezzi's
  // compact form, exact away from θ = 0).
  const double theta2 = theta * theta;
  for (int i = 0; i < 3; ++i) {
    const double column[3] = {(i == 0 ? 1.0 : 0.0) - R[i], (i == 1 ? 1.0 : 0.0) - R[3 + i],
                              (i == 2 ? 1.0 : 0.0) - R[6 + i]};
    double w[3];
    cross(r, column, w);
    const double a[3] = {r[i] * r[0] + w[0], r[i] * r[1] + w[1], r[i] * r[2] + w[2]};
    const double skew[9] = {0, -a[2], a[1], a[2], 0, -a[0], -a[1], a[0], 0};
    multiply3(skew, R, dR + i * 9);
    for (int e = 0; e < 9; ++e) dR[i * 9 + e] /= theta2;
  }
}

void rotationVector(const double M[9], double r[3]) {
  double R[9];
  nearestRotation(M, R);
  double v[3] = {R[7] - R[5], R[2] - R[6], R[3] - R[1]};
  const double s = std::sqrt((v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * 0.25);
  const double c = std::min(1.0, std::max(-1.0, (R[0] + R[4] + R[8] - 1) * 0.5));
  const double theta = std::acos(c);
  if (s >= 1e-5) {
    const double scale = theta / (2 * s);
    for (int i = 0; i < 3; ++i) r[i] = v[i] * scale;
    return;
  }
  if (c > 0) {  // no rotation
    r[0] = r[1] = r[2] = 0;
    return;
  }
  // Half a turn: the axis from the diagonal of R = 2kkᵀ - I, its signs from
  // the off-diagonal elements (kx taken positive).
  v[0] = std::sqrt(std::max((R[0] + 1) * 0.5, 0.0));
  v[1] = std::sqrt(std::max((R[4] + 1) * 0.5, 0.0)) * (R[1] < 0 ? -1.0 : 1.0);
  v[2] = std::sqrt(std::max((R[8] + 1) * 0.5, 0.0)) * (R[2] < 0 ? -1.0 : 1.0);
  if (std::fabs(v[0]) < std::fabs(v[1]) && std::fabs(v[0]) < std::fabs(v[2]) && (R[5] > 0) != (v[1] * v[2] > 0))
    v[2] = -v[2];
  const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) r[i] = v[i] * theta / norm;
}

// ---- projection -----------------------------------------------------------------

void project(const double* object, size_t count, const double r[3], const double t[3], const Camera& camera,
             double* pixels, double* jacobian) {
  double R[9], dR[27];
  rotationMatrix(r, R, jacobian != nullptr ? dR : nullptr);
  for (size_t p = 0; p < count; ++p) {
    const double* X = object + p * 3;
    double Xc[3];
    for (int i = 0; i < 3; ++i) Xc[i] = R[i * 3] * X[0] + R[i * 3 + 1] * X[1] + R[i * 3 + 2] * X[2] + t[i];
    const double iz = Xc[2] != 0 ? 1 / Xc[2] : 1;
    const double x = Xc[0] * iz, y = Xc[1] * iz;
    double xd, yd, d[4];
    distort(camera, x, y, xd, yd, jacobian != nullptr ? d : nullptr);
    pixels[p * 2] = camera.fx * xd + camera.cx;
    pixels[p * 2 + 1] = camera.fy * yd + camera.cy;
    if (jacobian == nullptr) continue;
    // d(x, y)/dXc
    const double dx[3] = {iz, 0, -x * iz}, dy[3] = {0, iz, -y * iz};
    // du/dXc and dv/dXc through the distortion and the focal lengths.
    double du[3], dv[3];
    for (int i = 0; i < 3; ++i) {
      du[i] = camera.fx * (d[0] * dx[i] + d[1] * dy[i]);
      dv[i] = camera.fy * (d[2] * dx[i] + d[3] * dy[i]);
    }
    double* ju = jacobian + (p * 2) * 6;
    double* jv = jacobian + (p * 2 + 1) * 6;
    for (int k = 0; k < 3; ++k) {
      const double* D = dR + k * 9;
      double dXc[3];
      for (int i = 0; i < 3; ++i) dXc[i] = D[i * 3] * X[0] + D[i * 3 + 1] * X[1] + D[i * 3 + 2] * X[2];
      ju[k] = du[0] * dXc[0] + du[1] * dXc[1] + du[2] * dXc[2];
      jv[k] = dv[0] * dXc[0] + dv[1] * dXc[1] + dv[2] * dXc[2];
      ju[3 + k] = du[k];  // dXc/dt is the identity
      jv[3 + k] = dv[k];
    }
  }
}

// ---- the solver -------------------------------------------------------------------

bool solvePnPIterative(const double* object, const double* pixels, size_t count, const Camera& camera, double r[3],
                       double t[3]) {
  if (count < 4 || !std::isfinite(camera.fx) || !std::isfinite(camera.fy) || camera.fx == 0 || camera.fy == 0)
    return false;
  const std::vector<double> M(object, object + count * 3);
  std::vector<double> mn(count * 2);
  for (size_t i = 0; i < count; ++i) undistort(camera, pixels[i * 2], pixels[i * 2 + 1], mn[i * 2], mn[i * 2 + 1]);

  // The spread of the object points says whether they lie in one plane.
  double mean[3] = {0, 0, 0};
  for (size_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) mean[k] += M[i * 3 + k];
  for (double& m : mean) m /= count;
  std::vector<double> spread(9, 0.0);
  for (size_t i = 0; i < count; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) spread[a * 3 + b] += (M[i * 3 + a] - mean[a]) * (M[i * 3 + b] - mean[b]);
  double w[3], frame[9];
  symmetricEigen(spread, 3, w, frame);

  double param[6] = {0, 0, 0, 0, 0, 0};
  if (w[2] / w[1] < 1e-3) {
    planarStart(M, mn, count, mean, frame, param, param + 3);
  } else {
    if (count < 6 || !linearStart(M, mn, count, param, param + 3)) return false;
  }
  if (!allFinite(param, 6)) return false;

  // Levenberg-Marquardt on the six parameters: the damping multiplies the
  // diagonal of JᵀJ by 1 + λ, λ starts at 1e-3 and moves by factors of 10
  // (up after a step that raised the error, then tried again from the same
  // point; down after one that did not). It stops after 20 accepted steps
  // or when a step changes the parameters by less than FLT_EPSILON of
  // their norm.
  const int maxSteps = 20;
  const size_t rows = count * 2;
  std::vector<double> projected(rows), J(rows * 6);
  auto errorAt = [&](const double* p, double* jacobian) {
    project(object, count, p, p + 3, camera, projected.data(), jacobian);
    double sum = 0;
    for (size_t i = 0; i < rows; ++i) {
      projected[i] -= pixels[i];
      sum += projected[i] * projected[i];
    }
    return std::sqrt(sum);
  };
  int lambdaLog10 = -3;
  double previousError = errorAt(param, J.data());
  for (int steps = 0;;) {
    std::vector<double> JtJ(36, 0.0);
    double JtErr[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < rows; ++i)
      for (int a = 0; a < 6; ++a) {
        JtErr[a] += J[i * 6 + a] * projected[i];
        for (int b = 0; b < 6; ++b) JtJ[a * 6 + b] += J[i * 6 + a] * J[i * 6 + b];
      }
    double start[6];
    std::copy(param, param + 6, start);
    double error;
    for (;;) {
      std::vector<double> damped = JtJ;
      const double lambda = std::pow(10.0, lambdaLog10);
      for (int a = 0; a < 6; ++a) damped[a * 6 + a] *= 1 + lambda;
      double delta[6];
      solveSymmetric(damped, JtErr, 6, delta);
      for (int a = 0; a < 6; ++a) param[a] = start[a] - delta[a];
      error = errorAt(param, nullptr);
      // A step that raised the error is retried with more damping, up to a
      // limit past which it is taken as it is.
      if (!(error > previousError) || ++lambdaLog10 > 16) break;
    }
    lambdaLog10 = std::max(lambdaLog10 - 1, -16);
    double change = 0, size = 0;
    for (int a = 0; a < 6; ++a) {
      change += (param[a] - start[a]) * (param[a] - start[a]);
      size += start[a] * start[a];
    }
    if (++steps >= maxSteps || std::sqrt(change) / (std::sqrt(size) + DBL_EPSILON) < FLT_EPSILON) break;
    previousError = errorAt(param, J.data());
  }
  if (!allFinite(param, 6)) return false;
  std::copy(param, param + 3, r);
  std::copy(param + 3, param + 6, t);
  return true;
}

}  // namespace pose
}  // namespace VYNTRX
