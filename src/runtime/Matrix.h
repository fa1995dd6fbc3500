#pragma once
#include "runtime/Export.h"

namespace VYNTRX {
namespace CV {

struct Point {
  float fX = 0.f;
  float fY = 0.f;
};

// A 3 × 3 projective transform of the plane, row major:
//   | scaleX skewX  transX |
//   | skewY  scaleY transY |
//   | persp0 persp1 persp2 |
// ImageProcess uses it to map a destination (tensor) pixel to the source
// point it samples. "pre" operations apply before the current transform
// (M = M·T), "post" operations after it (M = T·M); set operations replace
// it. Angles are in degrees.
class VYNTRX_PUBLIC Matrix {
 public:
  enum Index {
    kMScaleX = 0,
    kMSkewX = 1,
    kMTransX = 2,
    kMSkewY = 3,
    kMScaleY = 4,
    kMTransY = 5,
    kMPersp0 = 6,
    kMPersp1 = 7,
    kMPersp2 = 8,
  };

  Matrix() { reset(); }

  // Back to the identity.
  void reset();
  void setIdentity() { reset(); }
  bool isIdentity() const;

  void setScale(float sx, float sy);
  void setScale(float sx, float sy, float px, float py);  // about (px, py)
  void setTranslate(float dx, float dy);
  void setRotate(float degrees);
  void setRotate(float degrees, float px, float py);
  // All nine entries, row major.
  void setAll(float scaleX, float skewX, float transX, float skewY, float scaleY, float transY,
              float persp0, float persp1, float persp2);

  void preScale(float sx, float sy);
  void preTranslate(float dx, float dy);
  void preRotate(float degrees);
  void preConcat(const Matrix& other);  // M = M·other

  void postScale(float sx, float sy);
  void postScale(float sx, float sy, float px, float py);
  void postTranslate(float dx, float dy);
  void postRotate(float degrees);
  void postConcat(const Matrix& other);  // M = other·M

  // This matrix is a·b.
  void setConcat(const Matrix& a, const Matrix& b);

  // The inverse into `inverse` (may be this); false, leaving it unchanged,
  // for a singular matrix.
  bool invert(Matrix* inverse) const;

  // The point (x, y) maps to.
  Point mapXY(float x, float y) const;

  float get(int index) const { return (index >= 0 && index < 9) ? m_[index] : 0.f; }
  void set(int index, float value);
  float operator[](int index) const { return get(index); }

 private:
  float m_[9];
};

}  // namespace CV
}  // namespace VYNTRX
