/*
 * Builds, combines, inverts and applies plane transforms stored as nine row-major floats. The pre
 * and post operations make a temporary matrix and pass it to preConcat or postConcat, which share
 * one multiply and differ only in operand order. mapXY then applies the accumulated product to the
 * column vector (x, y, 1), so the rightmost factor acts first.
 */
#include "runtime/Matrix.h"

#include <cmath>

namespace VYNTRX {
namespace CV {
namespace {

constexpr double kPi = 3.14159265358979323846;

// out = a·b for row-major 3 × 3 arrays; out may alias either input.
void multiply(const float* a, const float* b, float* out) {
  // The product is gathered here first because preConcat and postConcat pass m_ as both an input
  // and the output; writing in place would overwrite entries that later sums still read.
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  for (int k = 0; k < 9; ++k) out[k] = r[k];
}

Matrix scaleMatrix(float sx, float sy) {
  Matrix m;
  m.setScale(sx, sy);
  return m;
}

Matrix translateMatrix(float dx, float dy) {
  Matrix m;
  m.setTranslate(dx, dy);
  return m;
}

Matrix rotateMatrix(float degrees) {
  Matrix m;
  m.setRotate(degrees);
  return m;
}

}  // namespace

void Matrix::reset() {
  setAll(1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f);
}

// Compares exactly, with no tolerance: setRotate(360) leaves a tiny nonzero sine, so the result
// does not count as identity.
bool Matrix::isIdentity() const {
  static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k)
    if (m_[k] != kIdentity[k]) return false;
  return true;
}

void Matrix::setScale(float sx, float sy) { setAll(sx, 0.f, 0.f, 0.f, sy, 0.f, 0.f, 0.f, 1.f); }

void Matrix::setScale(float sx, float sy, float px, float py) {
  // The translation keeps the pivot fixed: with sx = 2 and px = 10 it is -10, so x = 10 maps to 20
  // - 10 = 10.
  setAll(sx, 0.f, px - sx * px, 0.f, sy, py - sy * py, 0.f, 0.f, 1.f);
}

void Matrix::setTranslate(float dx, float dy) { setAll(1.f, 0.f, dx, 0.f, 1.f, dy, 0.f, 0.f, 1.f); }

void Matrix::setRotate(float degrees) {
  const double rad = degrees * kPi / 180.0;
  const float c = static_cast<float>(std::cos(rad));
  const float s = static_cast<float>(std::sin(rad));
  setAll(c, -s, 0.f, s, c, 0.f, 0.f, 0.f, 1.f);
}

void Matrix::setRotate(float degrees, float px, float py) {
  // Moves the pivot to the origin, turns, then moves it back; the first call also discards the old
  // contents. For 90 degrees about (1, 0), the point (2, 0) goes to (1, 0), (0, 1), then (1, 1),
  // up to rounding.
  setTranslate(-px, -py);
  postRotate(degrees);
  postTranslate(px, py);
}

void Matrix::setAll(float scaleX, float skewX, float transX, float skewY, float scaleY, float transY,
                    float persp0, float persp1, float persp2) {
  m_[kMScaleX] = scaleX;
  m_[kMSkewX] = skewX;
  m_[kMTransX] = transX;
  m_[kMSkewY] = skewY;
  m_[kMScaleY] = scaleY;
  m_[kMTransY] = transY;
  m_[kMPersp0] = persp0;
  m_[kMPersp1] = persp1;
  m_[kMPersp2] = persp2;
}

void Matrix::preScale(float sx, float sy) { preConcat(scaleMatrix(sx, sy)); }
void Matrix::preTranslate(float dx, float dy) { preConcat(translateMatrix(dx, dy)); }
void Matrix::preRotate(float degrees) { preConcat(rotateMatrix(degrees)); }
void Matrix::preConcat(const Matrix& other) { multiply(m_, other.m_, m_); }

void Matrix::postScale(float sx, float sy) { postConcat(scaleMatrix(sx, sy)); }

void Matrix::postScale(float sx, float sy, float px, float py) {
  Matrix s;
  s.setScale(sx, sy, px, py);
  postConcat(s);
}

void Matrix::postTranslate(float dx, float dy) { postConcat(translateMatrix(dx, dy)); }
void Matrix::postRotate(float degrees) { postConcat(rotateMatrix(degrees)); }
// Order matters: after setScale(2, 2), postTranslate(3, 0) sends x = 1 to 5, while preTranslate(3,
// 0) sends it to 8.
void Matrix::postConcat(const Matrix& other) { multiply(other.m_, m_, m_); }

void Matrix::setConcat(const Matrix& a, const Matrix& b) { multiply(a.m_, b.m_, m_); }

bool Matrix::invert(Matrix* inverse) const {
  if (inverse == nullptr) return false;
  // Copying every entry before setAll lets `inverse` be this matrix.
  const double a = m_[0], b = m_[1], c = m_[2], d = m_[3], e = m_[4], f = m_[5], g = m_[6], h = m_[7],
               i = m_[8];
  // Cofactors of the first row, used for the determinant and again as the first column of the
  // inverse.
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double k = 1.0 / det;
  inverse->setAll(static_cast<float>(A * k), static_cast<float>(-(b * i - c * h) * k),
                  static_cast<float>((b * f - c * e) * k), static_cast<float>(B * k),
                  static_cast<float>((a * i - c * g) * k), static_cast<float>(-(a * f - c * d) * k),
                  static_cast<float>(C * k), static_cast<float>(-(a * h - b * g) * k),
                  static_cast<float>((a * e - b * d) * k));
  return true;
}

Point Matrix::mapXY(float x, float y) const {
  const float u = m_[0] * x + m_[1] * y + m_[2];
  const float v = m_[3] * x + m_[4] * y + m_[5];
  // Affine matrices skip the perspective divide, since w would be 1.
  if (m_[6] == 0.f && m_[7] == 0.f && m_[8] == 1.f) return {u, v};
  const float w = m_[6] * x + m_[7] * y + m_[8];
  return {u / w, v / w};  // w == 0 gives a non-finite point, which samples as outside
}

void Matrix::set(int index, float value) {
  if (index >= 0 && index < 9) m_[index] = value;
}

}  // namespace CV
}  // namespace VYNTRX
