#include "runtime/ImageProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace VYNTRX {
namespace CV {
namespace {

// Byte layout of a source pixel format: bytes per pixel of the packed image
// (1 for the luma plane of a YUV frame) and the byte offset of red, green,
// blue and alpha inside a pixel (-1: absent, alpha then reads 255).
struct SourceLayout {
  int bpp = 0;
  bool yuv = false;
  bool vuOrder = false;  // NV21 stores V before U
  int offset[4] = {-1, -1, -1, -1};
};

bool sourceLayout(ImageFormat f, SourceLayout* s) {
  auto set = [s](int bpp, int r, int g, int b, int a) {
    s->bpp = bpp;
    s->offset[0] = r, s->offset[1] = g, s->offset[2] = b, s->offset[3] = a;
  };
  switch (f) {
    case RGBA: set(4, 0, 1, 2, 3); return true;
    case RGB: set(3, 0, 1, 2, -1); return true;
    case BGR: set(3, 2, 1, 0, -1); return true;
    case GRAY: set(1, 0, 0, 0, -1); return true;
    case BGRA: set(4, 2, 1, 0, 3); return true;
    case YUV_NV21:
    case YUV_NV12:
      set(1, -1, -1, -1, -1);
      s->yuv = true;
      s->vuOrder = f == YUV_NV21;
      return true;
  }
  return false;
}

// Components a destination channel carries.
enum Component { kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3, kLuma = 4 };

// Channel count of a destination format and the component of each channel;
// 0 for a format that cannot be a destination.
int destComponents(ImageFormat f, int comp[4]) {
  switch (f) {
    case RGBA: comp[0] = kRed, comp[1] = kGreen, comp[2] = kBlue, comp[3] = kAlpha; return 4;
    case RGB: comp[0] = kRed, comp[1] = kGreen, comp[2] = kBlue; return 3;
    case BGR: comp[0] = kBlue, comp[1] = kGreen, comp[2] = kRed; return 3;
    case GRAY: comp[0] = kLuma; return 1;
    case BGRA: comp[0] = kBlue, comp[1] = kGreen, comp[2] = kRed, comp[3] = kAlpha; return 4;
    default: return 0;
  }
}

inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// One source pixel as red, green, blue, alpha bytes. The YUV arithmetic is
// the engine's own NV21-to-RGB conversion, so a frame converted here reads
// exactly like the RGB image the engine would make of it.
struct Pixel {
  int c[5];  // red, green, blue, alpha, luma
};

struct Source {
  const uint8_t* data;
  int width, height;
  size_t stride;
  SourceLayout layout;

  Pixel at(int i, int j) const {
    Pixel p;
    if (layout.yuv) {
      const int y = data[static_cast<size_t>(j) * stride + static_cast<size_t>(i)];
      const uint8_t* pair = data + stride * static_cast<size_t>(height) +
                            stride * static_cast<size_t>(j / 2) + static_cast<size_t>(i & ~1);
      const int v = (layout.vuOrder ? pair[0] : pair[1]) - 128;
      const int u = (layout.vuOrder ? pair[1] : pair[0]) - 128;
      p.c[kRed] = clampByte(y + ((443 * v) >> 8));
      p.c[kGreen] = clampByte(y - ((179 * u + 86 * v) >> 8));
      p.c[kBlue] = clampByte(y + ((351 * u) >> 8));
      p.c[kAlpha] = 255;
    } else {
      const uint8_t* px = data + static_cast<size_t>(j) * stride + static_cast<size_t>(i) * layout.bpp;
      for (int k = 0; k < 4; ++k) p.c[k] = layout.offset[k] < 0 ? 255 : px[layout.offset[k]];
    }
    // Grey weights of the engine's image utilities; they sum to 256, so a
    // grey source reads back unchanged.
    p.c[kLuma] = (76 * p.c[kRed] + 150 * p.c[kGreen] + 30 * p.c[kBlue]) >> 8;
    return p;
  }
};

// Where one coordinate of a sample point falls: the two neighbouring source
// indices and the weight of the second. inside is false when the point
// reads the constant 0 (wrap ZERO, or a non-finite point).
struct Axis {
  bool inside = false;
  int i0 = 0, i1 = 0;
  float w = 0.f;
};

Axis axisAt(float p, int n, Wrap wrap, Filter filter) {
  Axis a;
  if (!std::isfinite(p)) return a;
  switch (wrap) {
    case ZERO:
      if (p < 0.f || p >= static_cast<float>(n)) return a;
      break;
    case CLAMP_TO_EDGE:
      p = p < 0.f ? 0.f : (p > static_cast<float>(n - 1) ? static_cast<float>(n - 1) : p);
      break;
    case REPEAT:
      p = std::fmod(p, static_cast<float>(n));
      if (p < 0.f) p += static_cast<float>(n);
      if (!(p < static_cast<float>(n))) p = 0.f;  // fmod rounding can land on n
      break;
  }
  a.inside = true;
  const int last = n - 1;
  if (filter == NEAREST) {
    int i = static_cast<int>(std::floor(p + 0.5f));
    if (i > last) i = wrap == REPEAT ? 0 : last;
    a.i0 = a.i1 = i;
    return a;
  }
  a.i0 = static_cast<int>(std::floor(p));
  if (a.i0 > last) a.i0 = last;  // p < n, but guard the float-to-int step
  a.w = p - static_cast<float>(a.i0);
  a.i1 = a.i0 + 1;
  if (a.i1 > last) a.i1 = wrap == REPEAT ? 0 : last;
  return a;
}

inline float lerp(float a, float b, float w) { return a + (b - a) * w; }

// Everything a conversion needs once the arguments are checked.
struct Job {
  Source src;
  int channels;
  int comp[4];
  float mean[4], normal[4];
  float outside[4];  // (0 − mean) × normal: what a point outside writes
  float* dst;
  int ow, oh;
  size_t chanStep, pixStep;  // element steps between channels and between pixels
  Filter filter;
  Wrap wrap;
  Matrix matrix;
};

inline void writeOutside(const Job& job, size_t p) {
  for (int c = 0; c < job.channels; ++c) job.dst[c * job.chanStep + p * job.pixStep] = job.outside[c];
}

// Any matrix, any source: each tensor pixel maps its point and blends the
// four neighbouring pixels decoded to components.
void convertGeneral(const Job& job) {
  for (int y = 0; y < job.oh; ++y) {
    for (int x = 0; x < job.ow; ++x) {
      const size_t p = static_cast<size_t>(y) * job.ow + x;
      const Point pt = job.matrix.mapXY(static_cast<float>(x), static_cast<float>(y));
      const Axis ax = axisAt(pt.fX, job.src.width, job.wrap, job.filter);
      const Axis ay = axisAt(pt.fY, job.src.height, job.wrap, job.filter);
      if (!ax.inside || !ay.inside) {
        writeOutside(job, p);
        continue;
      }
      const Pixel a = job.src.at(ax.i0, ay.i0), b = job.src.at(ax.i1, ay.i0);
      const Pixel c = job.src.at(ax.i0, ay.i1), d = job.src.at(ax.i1, ay.i1);
      for (int k = 0; k < job.channels; ++k) {
        const int m = job.comp[k];
        // Down first, then across: the order of the separable path below.
        const float left = lerp(static_cast<float>(a.c[m]), static_cast<float>(c.c[m]), ay.w);
        const float right = lerp(static_cast<float>(b.c[m]), static_cast<float>(d.c[m]), ay.w);
        const float v = lerp(left, right, ax.w);
        job.dst[k * job.chanStep + p * job.pixStep] = (v - job.mean[k]) * job.normal[k];
      }
    }
  }
}

// A column of the separable path: offsets of its two neighbours into the
// blended row, and the weight of the second.
struct Column {
  int inside;
  int off0, off1;
  float w;
};

// out[k] = top[k] + (bottom[k] − top[k]) × w, the vertical half of a
// bilinear sample for a whole row of bytes. On x86-64 a second copy for AVX2
// is picked at load time; other targets build the portable loop only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void blendRows(const uint8_t* top, const uint8_t* bottom, float w, float* out, int n) {
  if (w == 0.f) {
    for (int k = 0; k < n; ++k) out[k] = top[k];
    return;
  }
  for (int k = 0; k < n; ++k) {
    const float a = top[k];
    out[k] = a + (static_cast<float>(bottom[k]) - a) * w;
  }
}

// Four floats in one register (SSE on x86-64, NEON on ARM64).
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Scale-and-translate matrices over packed sources whose destination
// channels are plain bytes of the pixel. Each tensor row first blends its two
// source rows into one float row (contiguous, so it vectorises), then every
// tensor pixel blends the four floats at each of its two neighbours at once,
// one lane per byte of the source pixel, and the lanes go to their planes.
// The arithmetic is that of convertGeneral, down first and then across, so
// both paths agree exactly.
// LANES: every destination channel reads its own lane of the source pixel,
// so the mean and normal apply per lane, four at once.
template <int C, bool PLANAR, bool LANES>
void convertSeparable(const Job& job, const int* byteOffset, const std::vector<Column>& cols, int spanStart,
                      int spanBytes) {
  const float a = job.matrix.get(Matrix::kMScaleY), t = job.matrix.get(Matrix::kMTransY);
  const size_t plane = static_cast<size_t>(job.ow) * job.oh;
  // lane[c] is the lane destination channel c reads; a grey source feeds
  // one lane to several channels, an alpha the source lacks reads 255.
  int lane[C];
  float mean[C], normal[C], outside[C], opaque[C];
  for (int c = 0; c < C; ++c) {
    lane[c] = byteOffset[c];
    mean[c] = job.mean[c], normal[c] = job.normal[c], outside[c] = job.outside[c];
    opaque[c] = (255.f - job.mean[c]) * job.normal[c];
  }
  Float4 laneMean = {0, 0, 0, 0}, laneNormal = {1, 1, 1, 1};
  if (LANES)
    for (int c = 0; c < C; ++c) laneMean[lane[c]] = mean[c], laneNormal[lane[c]] = normal[c];
  // Four floats of slack: a pixel's lanes are read as one four-float load.
  std::vector<float> row(static_cast<size_t>(spanBytes) + 4);
  float* const blended = row.data();
  for (int y = 0; y < job.oh; ++y) {
    const Axis ay = axisAt(a * static_cast<float>(y) + t, job.src.height, job.wrap, job.filter);
    float* rowOut = job.dst + static_cast<size_t>(y) * job.ow * (PLANAR ? 1 : C);
    if (ay.inside) {
      const uint8_t* r0 = job.src.data + static_cast<size_t>(ay.i0) * job.src.stride + spanStart;
      const uint8_t* r1 = job.src.data + static_cast<size_t>(ay.i1) * job.src.stride + spanStart;
      blendRows(r0, r1, ay.w, blended, spanBytes);
    }
    for (int x = 0; x < job.ow; ++x) {
      const Column& col = cols[static_cast<size_t>(x)];
      float value[4];
      if (!ay.inside || !col.inside) {
        for (int c = 0; c < C; ++c) rowOut[PLANAR ? c * plane + x : x * C + c] = outside[c];
        continue;
      }
      const Float4 p0 = load4(blended + col.off0);
      const Float4 v = p0 + (load4(blended + col.off1) - p0) * col.w;
      if (LANES) {
        const Float4 r = (v - laneMean) * laneNormal;
        std::memcpy(value, &r, sizeof value);
        for (int c = 0; c < C; ++c) rowOut[PLANAR ? c * plane + x : x * C + c] = value[lane[c]];
      } else {
        std::memcpy(value, &v, sizeof value);
        for (int c = 0; c < C; ++c)
          rowOut[PLANAR ? c * plane + x : x * C + c] =
              lane[c] < 0 ? opaque[c] : (value[lane[c]] - mean[c]) * normal[c];
      }
    }
  }
}

template <int C>
void dispatchLayout(const Job& job, const int* off, const std::vector<Column>& cols, int start, int bytes) {
  bool lanes = true;
  for (int c = 0; c < C; ++c)
    for (int k = 0; k < c; ++k) lanes = lanes && off[c] >= 0 && off[c] != off[k];
  lanes = lanes && off[0] >= 0;
  if (job.pixStep == 1) {
    if (lanes)
      convertSeparable<C, true, true>(job, off, cols, start, bytes);
    else
      convertSeparable<C, true, false>(job, off, cols, start, bytes);
  } else {
    convertSeparable<C, false, false>(job, off, cols, start, bytes);
  }
}

// True when the separable path handled the job.
bool trySeparable(const Job& job) {
  const Matrix& m = job.matrix;
  if (m.get(Matrix::kMSkewX) != 0.f || m.get(Matrix::kMSkewY) != 0.f || m.get(Matrix::kMPersp0) != 0.f ||
      m.get(Matrix::kMPersp1) != 0.f || m.get(Matrix::kMPersp2) != 1.f)
    return false;
  if (job.src.layout.yuv) return false;
  int off[4];
  for (int c = 0; c < job.channels; ++c) {
    const int k = job.comp[c];
    if (k == kLuma) {
      if (job.src.layout.bpp != 1) return false;  // grey of a colour source: decoded path
      off[c] = 0;
    } else {
      off[c] = job.src.layout.offset[k];
    }
  }
  std::vector<Column> cols(static_cast<size_t>(job.ow));
  const float s = m.get(Matrix::kMScaleX), t = m.get(Matrix::kMTransX);
  const int bpp = job.src.layout.bpp;
  // Only the source columns some tensor pixel reads are blended per row.
  int first = job.src.width, last = -1;
  for (int x = 0; x < job.ow; ++x) {
    const Axis ax = axisAt(s * static_cast<float>(x) + t, job.src.width, job.wrap, job.filter);
    cols[static_cast<size_t>(x)] = {ax.inside ? 1 : 0, ax.i0, ax.i1, ax.w};
    if (ax.inside) {
      first = std::min(first, std::min(ax.i0, ax.i1));
      last = std::max(last, std::max(ax.i0, ax.i1));
    }
  }
  if (last < 0) first = last = 0;  // nothing inside: every pixel reads the constant
  for (Column& c : cols) c.off0 = (c.off0 - first) * bpp, c.off1 = (c.off1 - first) * bpp;
  const int start = first * bpp, bytes = (last - first + 1) * bpp;
  switch (job.channels) {
    case 1: dispatchLayout<1>(job, off, cols, start, bytes); break;
    case 3: dispatchLayout<3>(job, off, cols, start, bytes); break;
    default: dispatchLayout<4>(job, off, cols, start, bytes); break;
  }
  return true;
}

bool validConfig(const ImageProcess::Config& c) {
  SourceLayout s;
  int comp[4];
  return sourceLayout(c.sourceFormat, &s) && destComponents(c.destFormat, comp) > 0 &&
         (c.filterType == NEAREST || c.filterType == BILINEAR) &&
         (c.wrap == CLAMP_TO_EDGE || c.wrap == ZERO || c.wrap == REPEAT);
}

}  // namespace

ImageProcess* ImageProcess::create(const Config& config, const Tensor* /*dstTensor*/) {
  if (!validConfig(config)) return nullptr;
  return new (std::nothrow) ImageProcess(config);
}

void ImageProcess::destroy(ImageProcess* process) { delete process; }

ImageProcess::ImageProcess(const Config& config) : config_(config) { matrix_.reset(); }

ImageProcess::~ImageProcess() = default;

void ImageProcess::setMatrix(const Matrix& matrix) { matrix_ = matrix; }

ErrorCode ImageProcess::convert(const uint8_t* source, int iw, int ih, int stride, float* dest, int ow,
                                int oh) const {
  if (source == nullptr || dest == nullptr || iw <= 0 || ih <= 0 || ow <= 0 || oh <= 0 || stride < 0)
    return INVALID_VALUE;
  SourceLayout layout;
  Job job;
  if (!sourceLayout(config_.sourceFormat, &layout)) return NOT_SUPPORT;
  job.channels = destComponents(config_.destFormat, job.comp);
  if (job.channels == 0) return NOT_SUPPORT;
  // A 4:2:0 frame covers its pixels with whole 2 × 2 chroma blocks only.
  if (layout.yuv && ((iw & 1) || (ih & 1))) return INVALID_VALUE;
  const int64_t rowBytes = int64_t(iw) * layout.bpp;
  const int64_t rowStride = stride == 0 ? rowBytes : stride;
  if (rowStride < rowBytes || rowStride * ih > (int64_t(1) << 31)) return INVALID_VALUE;
  if (int64_t(ow) * oh > (int64_t(1) << 28)) return INVALID_VALUE;

  job.src = {source, iw, ih, static_cast<size_t>(rowStride), layout};
  for (int c = 0; c < 4; ++c) {
    job.mean[c] = config_.mean[c];
    job.normal[c] = config_.normal[c];
    job.outside[c] = (0.f - config_.mean[c]) * config_.normal[c];
  }
  job.dst = dest;
  job.ow = ow, job.oh = oh;
  job.chanStep = static_cast<size_t>(ow) * oh;
  job.pixStep = 1;
  job.filter = config_.filterType;
  job.wrap = config_.wrap;
  job.matrix = matrix_;
  try {
    if (!trySeparable(job)) convertGeneral(job);
  } catch (...) {  // the separable path's column and row buffers
    return OUT_OF_MEMORY;
  }
  return NO_ERROR;
}

ErrorCode ImageProcess::convert(const uint8_t* source, int iw, int ih, int stride, Tensor* dest) const {
  if (dest == nullptr || dest->host<float>() == nullptr || dest->dimensions() != 4) return INVALID_VALUE;
  int comp[4];
  const int channels = destComponents(config_.destFormat, comp);
  if (channels == 0) return NOT_SUPPORT;
  const bool planar = dest->getDimensionType() != Tensor::TENSORFLOW;
  const int batch = dest->length(0);
  const int c = planar ? dest->length(1) : dest->length(3);
  const int oh = planar ? dest->length(2) : dest->length(1);
  const int ow = planar ? dest->length(3) : dest->length(2);
  if (c != channels || batch < 1) return INVALID_VALUE;
  ErrorCode code;
  if (planar) {
    code = convert(source, iw, ih, stride, dest->host<float>(), ow, oh);
  } else {
    // Interleaved: sample into planes first, then interleave. Simple and
    // rare; the models here all take channels-first input.
    std::vector<float> planes;
    try {
      planes.resize(static_cast<size_t>(channels) * ow * oh);
    } catch (...) {
      return OUT_OF_MEMORY;
    }
    code = convert(source, iw, ih, stride, planes.data(), ow, oh);
    if (code == NO_ERROR) {
      const size_t plane = static_cast<size_t>(ow) * oh;
      float* out = dest->host<float>();
      for (size_t p = 0; p < plane; ++p)
        for (int k = 0; k < channels; ++k) out[p * channels + k] = planes[k * plane + p];
    }
  }
  if (code != NO_ERROR) return code;
  const size_t image = static_cast<size_t>(dest->elementSize()) / static_cast<size_t>(batch);
  float* base = dest->host<float>();
  for (int b = 1; b < batch; ++b) std::memcpy(base + b * image, base, image * sizeof(float));
  return NO_ERROR;
}

}  // namespace CV
}  // namespace VYNTRX
