#pragma once
#include <cstdint>
#include <utility>
#include <vector>

// Landmark points in pixels of the analysed frame, in model output order.
using PointList = std::vector<std::pair<int, int>>;

namespace facecore {

// Float to int conversions for values that come out of a model: the plain
// casts are undefined for NaN and for values outside the int range, so
// these saturate (NaN gives 0).
int truncToInt(float value);  // toward zero
int roundToInt(float value);  // to nearest, halves away from zero

// Face box as detection writes it under "location".
struct FaceBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Columns x0 .. x1-1 and rows y0 .. y1-1 of the frame.
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The part of rect that lies inside a width x height frame; empty when they
// do not overlap.
PixelRect clipRect(const PixelRect& rect, int width, int height);

// Square of the 98-point landmark model: side 0.9 * the longer box side,
// 0.4 * side above the box centre and 0.6 * side below it.
PixelRect landmarkSquare(const FaceBox& box);

// Square of the PFLD model: side 1.2 * the longer box side, centred on the
// box centre.
PixelRect pfldSquare(const FaceBox& box);

// Square around one eye from its corner columns (a, c) and lid rows (b, d):
// side sqrt(1.15 * dx^2), centred between the corners and between the lids.
PixelRect eyeSquare(int a, int b, int c, int d);

// Head turn from points 3, 29 (contour) and 54 (nose): 1 when the nose is
// nearer point 3 by the ratio, 2 when nearer point 29, otherwise 0. Needs at
// least 98 points.
int shakeHeadDecision(const PointList& points, float ratio);

// Mouth opening (y94 - y90) / (x91 - x85) strictly above threshold. Needs
// at least 98 points.
bool openMouthDecision(const PointList& points, int threshold);

}  // namespace facecore

// Maps count normalised model points (u, v pairs at values) into the frame:
// (round(u * width + left), round(v * height + top)), the products and sums
// as fused float multiply-adds. points is cleared first.
void processLandmarks(const float* values, int count, int width, int height, int left, int top,
                      PointList& points);

// Maps count normalised points of a side x side padded square whose frame
// crop starts at (left, top) after padLeft, padTop zero columns and rows:
// (round(u * side + left - padLeft), round(v * side + top - padTop)).
void processLandmarks_PFLD(const float* values, int count, int size, int left, int top,
                           int padLeft, int padTop, PointList& points);
