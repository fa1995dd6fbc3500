// ImageProcess::convert: hand-computed samples, the matrices the engine
// builds, every format against a plain per-pixel reference of the sampling
// rule, NV21 against the engine's own NV21 conversion, and refusals.
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "imgutil/jimgutil.h"
#include "runtime/VYNTRX.h"

namespace {

using VYNTRX::Tensor;
namespace CV = VYNTRX::CV;
using CV::ImageProcess;
using CV::Matrix;

std::unique_ptr<ImageProcess> makeProcess(CV::ImageFormat src, CV::ImageFormat dst, CV::Filter filter = CV::BILINEAR,
                                          CV::Wrap wrap = CV::ZERO, const float* mean = nullptr,
                                          const float* normal = nullptr) {
  ImageProcess::Config c;
  c.filterType = filter;
  c.sourceFormat = src;
  c.destFormat = dst;
  c.wrap = wrap;
  for (int k = 0; k < 4; ++k) {
    c.mean[k] = mean ? mean[k] : 0.f;
    c.normal[k] = normal ? normal[k] : 1.f;
  }
  return std::unique_ptr<ImageProcess>(ImageProcess::create(c));
}

// Value of channel c at tensor pixel (x, y) of a 1 x C x H x W tensor.
float at(const Tensor& t, int c, int x, int y) {
  return t.host<float>()[(static_cast<size_t>(c) * t.length(2) + y) * t.length(3) + x];
}

// A 3 x 2 RGB image; red holds the values below, green red + 1, blue red + 2.
//   row 0:  0 100 200
//   row 1: 50 150 250
std::vector<uint8_t> smallImage() {
  const int red[6] = {0, 100, 200, 50, 150, 250};
  std::vector<uint8_t> px;
  for (int v : red) {
    px.push_back(static_cast<uint8_t>(v));
    px.push_back(static_cast<uint8_t>(v + 1));
    px.push_back(static_cast<uint8_t>(v + 2));
  }
  return px;
}

TEST(RuntimeImageProcess, BilinearSamplesAndZeroOutside) {
  const std::vector<uint8_t> img = smallImage();
  auto proc = makeProcess(CV::RGB, CV::RGB);
  ASSERT_NE(proc, nullptr);
  Matrix m;
  m.setScale(0.5f, 0.5f);  // tensor (x, y) samples (x/2, y/2)
  proc->setMatrix(m);
  Tensor t({1, 3, 5, 7});
  ASSERT_EQ(proc->convert(img.data(), 3, 2, 0, &t), VYNTRX::NO_ERROR);
  struct Sample {
    int x, y;
    float red;
  } samples[] = {
      {0, 0, 0},      // exactly pixel (0, 0)
      {1, 0, 50},     // (0.5, 0): halfway between 0 and 100
      {1, 1, 75},     // (0.5, 0.5): mean of 0, 100, 50, 150
      {3, 1, 175},    // (1.5, 0.5): mean of 100, 200, 150, 250
      {4, 2, 250},    // (2, 1): the last pixel, read without a neighbour past it
      {5, 0, 200},    // (2.5, 0): past the last column centre, still inside
      {5, 3, 250},    // (2.5, 1.5): the bottom-right pixel's own area
      {6, 0, 0},      // (3, 0): outside the 3-pixel-wide source
      {0, 4, 0},      // (0, 2): outside the 2-row source
  };
  for (const Sample& s : samples) {
    EXPECT_FLOAT_EQ(at(t, 0, s.x, s.y), s.red) << s.x << "," << s.y;
    const bool inside = s.x < 6 && s.y < 4;
    EXPECT_FLOAT_EQ(at(t, 1, s.x, s.y), inside ? s.red + 1 : 0.f) << s.x << "," << s.y;
    EXPECT_FLOAT_EQ(at(t, 2, s.x, s.y), inside ? s.red + 2 : 0.f) << s.x << "," << s.y;
  }
}

TEST(RuntimeImageProcess, MeanNormalAndChannelOrderOfEachModel) {
  // The settings each model is loaded with; one grey-free pixel (10, 120,
  // 240) converted as (v - mean) * normal in the destination's order.
  const float k255 = 1.f / 255, k128 = 1.f / 128, k1275 = 1.f / 127.5f;
  struct Model {
    const char* name;
    CV::ImageFormat dest;
    float mean[4], normal[4];
  } models[] = {
      {"detection", CV::RGB, {0, 0, 0, 0}, {k255, k255, k255, 1}},
      {"landmark", CV::RGB, {0, 0, 0, 0}, {1, 1, 1, 1}},
      {"eye state", CV::RGB, {127, 127, 127, 0}, {k128, k128, k128, 1}},
      {"occlusion", CV::RGB, {127.5f, 127.5f, 127.5f, 0}, {k128, k128, k128, 1}},
      {"quality", CV::RGB, {127.5f, 127.5f, 127.5f, 0}, {k1275, k1275, k1275, 1}},
      {"PFLD", CV::BGR, {127.5f, 127.5f, 127.5f, 0}, {k1275, k1275, k1275, 1}},
      {"card", CV::BGR, {104.04f, 113.985f, 119.85f, 0}, {0.013569f, 0.0143123f, 0.0141064f, 1}},
  };
  const uint8_t pixel[3] = {10, 120, 240};
  for (const Model& model : models) {
    auto proc = makeProcess(CV::RGB, model.dest, CV::BILINEAR, CV::ZERO, model.mean, model.normal);
    Tensor t({1, 3, 1, 1});
    ASSERT_EQ(proc->convert(pixel, 1, 1, 0, &t), VYNTRX::NO_ERROR) << model.name;
    for (int c = 0; c < 3; ++c) {
      const float v = model.dest == CV::BGR ? pixel[2 - c] : pixel[c];
      EXPECT_FLOAT_EQ(at(t, c, 0, 0), (v - model.mean[c]) * model.normal[c]) << model.name << " channel " << c;
    }
  }
}

// A W x H RGB frame whose red is x, green y and blue 7 (x, y < 256), so that
// a bilinear sample of red and green reads the sample point itself.
std::vector<uint8_t> rampImage(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 7;
    }
  return px;
}

TEST(RuntimeImageProcess, EngineMatricesSampleTheRegionTheySelect) {
  // Each case builds its matrix the way the engine does and checks that the
  // tensor pixel (x, y) reads the source point (a*x, b*y), zero outside.
  struct Case {
    const char* what;
    int srcW, srcH, side;       // source size, tensor side
    float setX, setY, postX, postY;  // setScale, postScale (0: none)
    float a, b;                 // the net scale
  };
  const float s = 250.f / 256;  // a 250 x 200 frame letterboxed into 256
  const Case cases[] = {
      {"face detection letterbox, wide frame", 250, 200, 256, 1.f / 256, 1.f / (200 / s), 250, 200, s, s},
      {"face detection letterbox, tall frame", 200, 250, 256, 1.f / (200 / s), 1.f / 256, 200, 250, s, s},
      {"card letterbox", 250, 200, 320, 1.f / 320, (250.f / 320) / 200, 250, 200, 250.f / 320, 250.f / 320},
      {"quality stretch", 200, 150, 112, 200.f / 112, 150.f / 112, 0, 0, 200.f / 112, 150.f / 112},
      {"occlusion letterbox", 200, 100, 112, 1.f / 112, 1.f / (100 / (200.f / 112)), 200, 100, 200.f / 112,
       200.f / 112},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> img = rampImage(c.srcW, c.srcH);
    Matrix m;
    m.reset();
    m.setScale(c.setX, c.setY);
    if (c.postX != 0) m.postScale(c.postX, c.postY);
    auto proc = makeProcess(CV::RGB, CV::RGB);
    proc->setMatrix(m);
    Tensor t({1, 3, c.side, c.side});
    ASSERT_EQ(proc->convert(img.data(), c.srcW, c.srcH, 0, &t), VYNTRX::NO_ERROR) << c.what;
    for (int y = 0; y < c.side; ++y) {
      for (int x = 0; x < c.side; ++x) {
        const float px = c.a * x, py = c.b * y;
        const bool inside = px < c.srcW && py < c.srcH;
        // Past the last column or row the sample reads that edge.
        const float wantX = inside ? std::min(px, static_cast<float>(c.srcW - 1)) : 0.f;
        const float wantY = inside ? std::min(py, static_cast<float>(c.srcH - 1)) : 0.f;
        ASSERT_NEAR(at(t, 0, x, y), wantX, 2e-3) << c.what << " at " << x << "," << y;
        ASSERT_NEAR(at(t, 1, x, y), wantY, 2e-3) << c.what << " at " << x << "," << y;
        ASSERT_FLOAT_EQ(at(t, 2, x, y), inside ? 7.f : 0.f) << c.what << " at " << x << "," << y;
      }
    }
  }
}

TEST(RuntimeImageProcess, LandmarkStretchReachesTheLastPixelAndNoFurther) {
  // reset; postScale(1/112); postScale(cw, ch): tensor pixel 111 maps to
  // 111 * cw / 112, which for a 56-pixel crop lies past the last pixel
  // centre (55.5) and must read pixel 55.
  const int cw = 56, ch = 200;
  const std::vector<uint8_t> img = rampImage(cw, ch);  // exactly cw*ch*3 bytes
  Matrix m;
  m.reset();
  m.postScale(1.f / 112, 1.f / 112);
  m.postScale(cw, ch);
  auto proc = makeProcess(CV::RGB, CV::RGB);
  proc->setMatrix(m);
  Tensor t({1, 3, 112, 112});
  ASSERT_EQ(proc->convert(img.data(), cw, ch, 0, &t), VYNTRX::NO_ERROR);
  EXPECT_FLOAT_EQ(at(t, 0, 111, 0), 55.f);
  EXPECT_NEAR(at(t, 1, 0, 111), 111.f * ch / 112, 1e-3);
  EXPECT_NEAR(at(t, 0, 110, 0), 110.f * cw / 112, 1e-3);
}

// --- Every format against a plain reference of the sampling rule ---------

struct Rgba {
  int c[5];  // red, green, blue, alpha, luma
};

// The sampling rule, written out once per pixel without any of the
// runtime's shortcuts.
class Reference {
 public:
  Reference(const std::vector<uint8_t>& src, int w, int h, CV::ImageFormat fmt) : src_(src), w_(w), h_(h), fmt_(fmt) {}

  Rgba pixel(int i, int j) const {
    Rgba p{};
    const uint8_t* q;
    switch (fmt_) {
      case CV::RGB: q = &src_[(j * w_ + i) * 3]; p = {{q[0], q[1], q[2], 255, 0}}; break;
      case CV::BGR: q = &src_[(j * w_ + i) * 3]; p = {{q[2], q[1], q[0], 255, 0}}; break;
      case CV::RGBA: q = &src_[(j * w_ + i) * 4]; p = {{q[0], q[1], q[2], q[3], 0}}; break;
      case CV::BGRA: q = &src_[(j * w_ + i) * 4]; p = {{q[2], q[1], q[0], q[3], 0}}; break;
      case CV::GRAY: q = &src_[j * w_ + i]; p = {{q[0], q[0], q[0], 255, 0}}; break;
      default: ADD_FAILURE() << "format"; break;
    }
    p.c[4] = (76 * p.c[0] + 150 * p.c[1] + 30 * p.c[2]) >> 8;
    return p;
  }

  // Component k sampled at (px, py), or nothing (outside: 0).
  float sample(float px, float py, int k, CV::Filter filter, CV::Wrap wrap) const {
    float x = px, y = py;
    if (!fold(&x, w_, wrap) || !fold(&y, h_, wrap)) return 0.f;
    if (filter == CV::NEAREST) {
      int i = static_cast<int>(std::floor(x + 0.5f)), j = static_cast<int>(std::floor(y + 0.5f));
      if (i >= w_) i = wrap == CV::REPEAT ? 0 : w_ - 1;
      if (j >= h_) j = wrap == CV::REPEAT ? 0 : h_ - 1;
      return static_cast<float>(pixel(i, j).c[k]);
    }
    const int i0 = static_cast<int>(std::floor(x)), j0 = static_cast<int>(std::floor(y));
    const int i1 = i0 + 1 < w_ ? i0 + 1 : (wrap == CV::REPEAT ? 0 : w_ - 1);
    const int j1 = j0 + 1 < h_ ? j0 + 1 : (wrap == CV::REPEAT ? 0 : h_ - 1);
    const float fx = x - i0, fy = y - j0;
    const float top = pixel(i0, j0).c[k] * (1 - fx) + pixel(i1, j0).c[k] * fx;
    const float bottom = pixel(i0, j1).c[k] * (1 - fx) + pixel(i1, j1).c[k] * fx;
    return top * (1 - fy) + bottom * fy;
  }

 private:
  static bool fold(float* p, int n, CV::Wrap wrap) {
    if (wrap == CV::ZERO) return *p >= 0 && *p < n;
    if (wrap == CV::CLAMP_TO_EDGE) {
      *p = std::min(std::max(*p, 0.f), static_cast<float>(n - 1));
      return true;
    }
    *p = std::fmod(*p, static_cast<float>(n));
    if (*p < 0) *p += n;
    if (*p >= n) *p = 0;
    return true;
  }

  const std::vector<uint8_t>& src_;
  int w_, h_;
  CV::ImageFormat fmt_;
};

int bytesPerPixel(CV::ImageFormat f) { return f == CV::GRAY ? 1 : (f == CV::RGBA || f == CV::BGRA) ? 4 : 3; }

std::vector<int> components(CV::ImageFormat f) {
  switch (f) {
    case CV::RGB: return {0, 1, 2};
    case CV::BGR: return {2, 1, 0};
    case CV::RGBA: return {0, 1, 2, 3};
    case CV::BGRA: return {2, 1, 0, 3};
    default: return {4};
  }
}

TEST(RuntimeImageProcess, EveryFormatMatrixWrapAndFilterFollowsTheSamplingRule) {
  const int W = 23, H = 17, OW = 19, OH = 13;
  std::mt19937 rng(7);
  const CV::ImageFormat sources[] = {CV::RGB, CV::BGR, CV::RGBA, CV::BGRA, CV::GRAY};
  const CV::ImageFormat dests[] = {CV::RGB, CV::BGR, CV::RGBA, CV::BGRA, CV::GRAY};
  std::vector<Matrix> matrices(4);
  matrices[0].setScale(1.3f, 0.9f);             // scale only: the separable path
  matrices[1].setScale(1.7f, 1.7f);             // reaches past the right and bottom
  matrices[1].postTranslate(-2.5f, 3.25f);      // and past the left
  matrices[2].setRotate(30, 9, 6);              // rotation: the general path
  matrices[3].setAll(1.1f, 0.2f, -1, 0.1f, 0.9f, 2, 0.001f, 0.002f, 1);  // perspective
  const float mean[4] = {10, 20, 30, 40}, normal[4] = {0.5f, 0.25f, 2, 1};
  for (CV::ImageFormat sf : sources) {
    std::vector<uint8_t> img(static_cast<size_t>(W) * H * bytesPerPixel(sf));
    for (uint8_t& b : img) b = static_cast<uint8_t>(rng());
    const Reference ref(img, W, H, sf);
    for (CV::ImageFormat df : dests) {
      const std::vector<int> comp = components(df);
      for (CV::Wrap wrap : {CV::ZERO, CV::CLAMP_TO_EDGE, CV::REPEAT}) {
        for (CV::Filter filter : {CV::NEAREST, CV::BILINEAR}) {
          auto proc = makeProcess(sf, df, filter, wrap, mean, normal);
          ASSERT_NE(proc, nullptr);
          for (size_t mi = 0; mi < matrices.size(); ++mi) {
            proc->setMatrix(matrices[mi]);
            Tensor t({1, static_cast<int>(comp.size()), OH, OW});
            ASSERT_EQ(proc->convert(img.data(), W, H, 0, &t), VYNTRX::NO_ERROR);
            for (int y = 0; y < OH; ++y)
              for (int x = 0; x < OW; ++x) {
                const CV::Point p = matrices[mi].mapXY(static_cast<float>(x), static_cast<float>(y));
                for (size_t c = 0; c < comp.size(); ++c) {
                  const float want = (ref.sample(p.fX, p.fY, comp[c], filter, wrap) - mean[c]) * normal[c];
                  ASSERT_NEAR(at(t, static_cast<int>(c), x, y), want, 2e-3)
                      << "source " << sf << " dest " << df << " wrap " << wrap << " filter " << filter
                      << " matrix " << mi << " at " << x << "," << y << " channel " << c;
                }
              }
          }
        }
      }
    }
  }
}

TEST(RuntimeImageProcess, ScaleOnlyShortcutMatchesTheGeneralPathBitForBit) {
  // Every entry of a matrix doubled maps each point to the same place (the
  // division by 2 is exact) but takes the general per-pixel path, so the two
  // tensors must agree to the last bit.
  const int W = 41, H = 29;
  std::mt19937 rng(5);
  std::vector<uint8_t> img(static_cast<size_t>(W) * H * 4);
  for (uint8_t& b : img) b = static_cast<uint8_t>(rng());
  const float mean[4] = {127.5f, 127.5f, 127.5f, 0}, normal[4] = {1 / 127.5f, 1 / 127.5f, 1 / 127.5f, 1};
  struct Case {
    CV::ImageFormat src, dst;
    float sx, sy, tx, ty;
  } cases[] = {{CV::RGB, CV::RGB, 2.5f, 2.5f, 0, 0},   {CV::BGRA, CV::BGR, 0.37f, 0.61f, -3.5f, 2.25f},
               {CV::RGB, CV::RGBA, 1.3f, 0.8f, 4, -1}, {CV::GRAY, CV::GRAY, 1.9f, 1.1f, 0.5f, 0.5f}};
  for (const Case& c : cases) {
    for (CV::Filter filter : {CV::NEAREST, CV::BILINEAR}) {
      auto proc = makeProcess(c.src, c.dst, filter, CV::ZERO, mean, normal);
      const int channels = c.dst == CV::GRAY ? 1 : (c.dst == CV::RGBA ? 4 : 3);
      Matrix m, doubled;
      m.setAll(c.sx, 0, c.tx, 0, c.sy, c.ty, 0, 0, 1);
      doubled.setAll(2 * c.sx, 0, 2 * c.tx, 0, 2 * c.sy, 2 * c.ty, 0, 0, 2);
      Tensor a({1, channels, 23, 31}), b({1, channels, 23, 31});
      proc->setMatrix(m);
      ASSERT_EQ(proc->convert(img.data(), W, H, 0, &a), VYNTRX::NO_ERROR);
      proc->setMatrix(doubled);
      ASSERT_EQ(proc->convert(img.data(), W, H, 0, &b), VYNTRX::NO_ERROR);
      for (int i = 0; i < a.elementSize(); ++i)
        ASSERT_EQ(a.host<float>()[i], b.host<float>()[i]) << "case " << (&c - cases) << " filter " << filter << " at " << i;
    }
  }
}

TEST(RuntimeImageProcess, ChannelsLastTensorAndBatchesGetTheSamePicture) {
  const std::vector<uint8_t> img = smallImage();
  auto proc = makeProcess(CV::RGB, CV::BGR);
  Tensor planar({2, 3, 2, 3}, Tensor::CAFFE);
  Tensor packed({1, 2, 3, 3}, Tensor::TENSORFLOW);
  ASSERT_EQ(proc->convert(img.data(), 3, 2, 0, &planar), VYNTRX::NO_ERROR);
  ASSERT_EQ(proc->convert(img.data(), 3, 2, 0, &packed), VYNTRX::NO_ERROR);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) {
        const float want = img[(y * 3 + x) * 3 + (2 - c)];
        EXPECT_EQ(planar.host<float>()[(c * 2 + y) * 3 + x], want);
        EXPECT_EQ(planar.host<float>()[18 + (c * 2 + y) * 3 + x], want);  // second batch
        EXPECT_EQ(packed.host<float>()[(y * 3 + x) * 3 + c], want);
      }
}

TEST(RuntimeImageProcess, RowStrideSkipsPadding) {
  // Two rows of three RGB pixels with 5 bytes of padding after each row;
  // the padding holds 255 and must never show up.
  const std::vector<uint8_t> packedImg = smallImage();
  std::vector<uint8_t> padded;
  for (int y = 0; y < 2; ++y) {
    padded.insert(padded.end(), packedImg.begin() + y * 9, packedImg.begin() + y * 9 + 9);
    padded.insert(padded.end(), y == 1 ? 0 : 5, 255);  // the last row ends at its last pixel
  }
  auto proc = makeProcess(CV::RGB, CV::RGB);
  Matrix m;
  m.setScale(0.5f, 0.5f);
  proc->setMatrix(m);
  Tensor a({1, 3, 4, 6}), b({1, 3, 4, 6});
  ASSERT_EQ(proc->convert(packedImg.data(), 3, 2, 0, &a), VYNTRX::NO_ERROR);
  ASSERT_EQ(proc->convert(padded.data(), 3, 2, 14, &b), VYNTRX::NO_ERROR);
  for (int i = 0; i < a.elementSize(); ++i) ASSERT_EQ(a.host<float>()[i], b.host<float>()[i]) << i;
}

TEST(RuntimeImageProcess, Nv21ReadsLikeTheEnginesRgbConversion) {
  const int W = 34, H = 26;
  std::mt19937 rng(11);
  std::vector<uint8_t> nv21(static_cast<size_t>(W) * H * 3 / 2);  // exactly the frame, nothing after it
  for (uint8_t& b : nv21) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
  ASSERT_EQ(jimgutil_NV212RGB(nv21.data(), static_cast<int>(nv21.size()), W, H, rgb.data(),
                              static_cast<int>(rgb.size())),
            0);
  std::vector<Matrix> matrices(3);
  matrices[1].setScale(0.73f, 1.31f);  // fractional points, past the bottom
  matrices[2].setRotate(-20, 17, 13);
  for (CV::ImageFormat dest : {CV::RGB, CV::BGR}) {
    auto fromNv21 = makeProcess(CV::YUV_NV21, dest);
    auto fromRgb = makeProcess(CV::RGB, dest);
    for (const Matrix& m : matrices) {
      fromNv21->setMatrix(m);
      fromRgb->setMatrix(m);
      Tensor a({1, 3, H, W}), b({1, 3, H, W});
      ASSERT_EQ(fromNv21->convert(nv21.data(), W, H, 0, &a), VYNTRX::NO_ERROR);
      ASSERT_EQ(fromRgb->convert(rgb.data(), W, H, 0, &b), VYNTRX::NO_ERROR);
      for (int i = 0; i < a.elementSize(); ++i) ASSERT_FLOAT_EQ(a.host<float>()[i], b.host<float>()[i]) << i;
    }
  }
}

TEST(RuntimeImageProcess, RefusesWhatItCannotDo) {
  ImageProcess::Config bad;
  bad.sourceFormat = static_cast<CV::ImageFormat>(9);
  EXPECT_EQ(ImageProcess::create(bad), nullptr);
  bad = ImageProcess::Config();
  bad.destFormat = CV::YUV_NV21;  // a source-only format
  EXPECT_EQ(ImageProcess::create(bad), nullptr);
  bad = ImageProcess::Config();
  bad.filterType = static_cast<CV::Filter>(2);
  EXPECT_EQ(ImageProcess::create(bad), nullptr);
  bad = ImageProcess::Config();
  bad.wrap = static_cast<CV::Wrap>(5);
  EXPECT_EQ(ImageProcess::create(bad), nullptr);

  const std::vector<uint8_t> img = smallImage();
  auto proc = makeProcess(CV::RGB, CV::RGB);
  auto nv21 = makeProcess(CV::YUV_NV21, CV::RGB);
  Tensor good({1, 3, 2, 2});
  Tensor fourChannels({1, 4, 2, 2});
  Tensor flat({12});
  Tensor empty(std::vector<int>{});
  good.host<float>()[0] = -5.f;
  struct Case {
    const char* what;
    const ImageProcess* p;
    const uint8_t* src;
    int w, h, stride;
    Tensor* dst;
  } cases[] = {
      {"null source", proc.get(), nullptr, 3, 2, 0, &good},
      {"null tensor", proc.get(), img.data(), 3, 2, 0, nullptr},
      {"zero width", proc.get(), img.data(), 0, 2, 0, &good},
      {"negative height", proc.get(), img.data(), 3, -2, 0, &good},
      {"stride shorter than a row", proc.get(), img.data(), 3, 2, 8, &good},
      {"negative stride", proc.get(), img.data(), 3, 2, -9, &good},
      {"channel count of another format", proc.get(), img.data(), 3, 2, 0, &fourChannels},
      {"tensor not four-dimensional", proc.get(), img.data(), 3, 2, 0, &flat},
      {"tensor without data", proc.get(), img.data(), 3, 2, 0, &empty},
      {"odd NV21 width", nv21.get(), img.data(), 3, 2, 0, &good},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.p->convert(c.src, c.w, c.h, c.stride, c.dst), VYNTRX::INVALID_VALUE) << c.what;
    EXPECT_EQ(good.host<float>()[0], -5.f) << c.what << " wrote into the tensor";
  }
}

}  // namespace
