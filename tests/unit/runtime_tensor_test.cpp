// Tensors (shapes, layouts, host copies) and the transform matrix.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/VYNTRX.h"

namespace {

using VYNTRX::Tensor;
using VYNTRX::CV::Matrix;

// A CAFFE tensor whose element at index i holds i.
std::unique_ptr<Tensor> counting(const std::vector<int>& shape) {
  // Floats hold whole numbers exactly up to 2^24, and the largest tensor built here has 24192
  // elements, so the tests can compare with exact equality. The shape must be valid, or the result
  // is empty.
  std::unique_ptr<Tensor> t(new Tensor(shape, Tensor::CAFFE));
  for (int i = 0; i < t->elementSize(); ++i) t->host<float>()[i] = static_cast<float>(i);
  return t;
}

TEST(RuntimeTensor, ShapeSizeAndNamedExtents) {
  Tensor caffe({2, 3, 4, 5}, Tensor::CAFFE);
  EXPECT_EQ(caffe.shape(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(caffe.elementSize(), 120);
  // Counted in bytes: 120 floats of 4 bytes each.
  EXPECT_EQ(caffe.size(), 480);
  EXPECT_EQ(caffe.getDimensionType(), Tensor::CAFFE);
  EXPECT_EQ(caffe.batch(), 2);
  EXPECT_EQ(caffe.channel(), 3);
  EXPECT_EQ(caffe.height(), 4);
  EXPECT_EQ(caffe.width(), 5);
  // An index outside the shape, on either side, gives 0 and is not an error.
  EXPECT_EQ(caffe.length(4), 0);
  EXPECT_EQ(caffe.length(-1), 0);
  // New memory must come zeroed, without the caller clearing it.
  for (int i = 0; i < caffe.elementSize(); ++i) ASSERT_EQ(caffe.host<float>()[i], 0.f);

  // The same extents in the other order: the named accessors follow the layout, so channel is now
  // the last index and height the second.
  Tensor tf({2, 4, 5, 3}, Tensor::TENSORFLOW);
  EXPECT_EQ(tf.channel(), 3);
  EXPECT_EQ(tf.height(), 4);
  EXPECT_EQ(tf.width(), 5);
}

TEST(RuntimeTensor, InvalidShapesGiveEmptyTensors) {
  for (const std::vector<int>& shape : {std::vector<int>{}, std::vector<int>{1, -3, 2}, std::vector<int>{1 << 20, 1 << 20}}) {
    // No dimensions, a negative extent and 2^40 elements, too many for an int, must each leave an
    // empty tensor with no memory behind it.
    Tensor t(shape);
    EXPECT_EQ(t.elementSize(), 0);
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(t.host<float>(), nullptr);
  }
  Tensor fromNull(static_cast<const Tensor*>(nullptr), Tensor::CAFFE, true);
  EXPECT_EQ(fromNull.elementSize(), 0);
  EXPECT_EQ(Tensor::createHostTensorFromDevice(nullptr), nullptr);
}

TEST(RuntimeTensor, HostCopyInOwnLayoutIsExact) {
  // Three dimensions, so the plain copy is also shown to work for shapes that are not batch,
  // channel, height and width.
  auto src = counting({1, 4032, 6});
  Tensor copy(src.get(), src->getDimensionType(), true);
  EXPECT_EQ(copy.shape(), src->shape());
  ASSERT_TRUE(src->copyToHostTensor(&copy));
  for (int i = 0; i < src->elementSize(); ++i) ASSERT_EQ(copy.host<float>()[i], static_cast<float>(i));
}

TEST(RuntimeTensor, LayoutConversionReordersChannels) {
  // (n, c, y, x) in CAFFE holds ((n*C + c)*H + y)*W + x; in TENSORFLOW it
  // must sit at ((n*H + y)*W + x)*C + c.
  const int N = 2, C = 3, H = 4, W = 5;
  // Four different extents make any mix-up of axes visible. The element at n = 0, c = 1, y = 0, x
  // = 0 holds (1 * 4) * 5 = 20 in CAFFE order and must turn up at index 1 of the other layout.
  auto caffe = counting({N, C, H, W});
  Tensor tf(caffe.get(), Tensor::TENSORFLOW, true);
  EXPECT_EQ(tf.shape(), (std::vector<int>{N, H, W, C}));
  ASSERT_TRUE(caffe->copyToHostTensor(&tf));
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          ASSERT_EQ(tf.host<float>()[((n * H + y) * W + x) * C + c],
                    static_cast<float>(((n * C + c) * H + y) * W + x));
  // And back again.
  Tensor back(&tf, Tensor::CAFFE, true);
  EXPECT_EQ(back.shape(), caffe->shape());
  // The way back restores the counting order, so both directions are each other's inverse.
  ASSERT_TRUE(tf.copyToHostTensor(&back));
  for (int i = 0; i < caffe->elementSize(); ++i) ASSERT_EQ(back.host<float>()[i], static_cast<float>(i));
}

TEST(RuntimeTensor, MismatchedCopyIsRefusedAndLeavesTarget) {
  auto src = counting({1, 2, 3, 4});
  // Holds 24 elements like the source but in another shape, so matching the element count alone
  // must not be enough.
  Tensor other({1, 2, 4, 3}, Tensor::CAFFE);
  // A marker that the source does not hold at this index, so even a partly made copy would show.
  other.host<float>()[0] = 42.f;
  EXPECT_FALSE(src->copyToHostTensor(&other));
  EXPECT_EQ(other.host<float>()[0], 42.f);
  EXPECT_FALSE(src->copyToHostTensor(nullptr));
  EXPECT_FALSE(other.copyFromHostTensor(nullptr));
}

TEST(RuntimeTensor, CopyAllocatesForATensorMadeWithoutMemory) {
  auto src = counting({1, 8});
  // With the last argument false the tensor has a shape but no memory until the copy allocates it.
  Tensor lazy(src.get(), Tensor::CAFFE, false);
  EXPECT_EQ(lazy.host<float>(), nullptr);
  ASSERT_TRUE(src->copyToHostTensor(&lazy));
  ASSERT_NE(lazy.host<float>(), nullptr);
  EXPECT_EQ(lazy.host<float>()[7], 7.f);
  // The factory hands over ownership, hence the unique_ptr, and fills the new tensor with the
  // source's data as well.
  std::unique_ptr<Tensor> viaFactory(Tensor::createHostTensorFromDevice(src.get()));
  ASSERT_NE(viaFactory, nullptr);
  EXPECT_EQ(viaFactory->host<float>()[5], 5.f);
}

// Matrices: set, pre and post compose as M' = T·M (post) and M' = M·T (pre).
TEST(RuntimeMatrix, ComposesScalesLikeTheEngineBuildsThem) {
  // Each case maps a point in network input coordinates back to the frame. For the landscape one,
  // x is 100 / 256 * 640 = 250 and y is 50 / 192 * 480 = 125.
  struct Case {
    const char* what;
    float sx, sy, px, py;  // setScale then postScale
    float x, y, wantX, wantY;
  } cases[] = {
      // Detection letterbox of a 640 x 480 frame: s = 2.5.
      {"landscape letterbox", 1.f / 256, 1.f / (480 / 2.5f), 640, 480, 100, 50, 250, 125},
      // Card letterbox of a 480 x 640 frame: scale 2.
      {"portrait card letterbox", 2.f / 480, 1.f / 320, 480, 640, 160, 319, 320, 638},
      // Landmark stretch of a 230 x 180 crop.
      {"stretch", 1.f / 112, 1.f / 112, 230, 180, 56, 112, 115, 180},
  };
  for (const Case& c : cases) {
    Matrix m;
    m.reset();
    m.setScale(c.sx, c.sy);
    // Applied after setScale, so the point is first normalised by sx and sy and then stretched to
    // the frame.
    m.postScale(c.px, c.py);
    const VYNTRX::CV::Point p = m.mapXY(c.x, c.y);
    EXPECT_NEAR(p.fX, c.wantX, 1e-3) << c.what;
    EXPECT_NEAR(p.fY, c.wantY, 1e-3) << c.what;
  }
}

TEST(RuntimeMatrix, OrderOfPreAndPostOperations) {
  Matrix post;
  post.setTranslate(10, 0);
  post.postScale(2, 2);  // translate, then scale: (x + 10) * 2
  EXPECT_FLOAT_EQ(post.mapXY(1, 0).fX, 22.f);
  Matrix pre;
  pre.setTranslate(10, 0);
  pre.preScale(2, 2);  // scale, then translate: 2x + 10
  EXPECT_FLOAT_EQ(pre.mapXY(1, 0).fX, 12.f);

  Matrix r;
  r.setRotate(90, 5, 5);  // about (5, 5): (6, 5) goes to (5, 6)
  EXPECT_NEAR(r.mapXY(6, 5).fX, 5.f, 1e-5);
  EXPECT_NEAR(r.mapXY(6, 5).fY, 6.f, 1e-5);

  Matrix inverse;
  ASSERT_TRUE(r.invert(&inverse));
  Matrix product;
  product.setConcat(r, inverse);
  // Indices 0, 4 and 8 are the diagonal of the row-major 3 x 3 matrix.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(product.get(k), (k % 4 == 0) ? 1.f : 0.f, 1e-6) << k;

  Matrix singular;
  // A zero x scale makes the determinant zero, so there is no inverse. The target gets a known
  // translation first, to show that a failed invert leaves it alone.
  singular.setScale(0, 1);
  inverse.setTranslate(3, 4);
  EXPECT_FALSE(singular.invert(&inverse));
  EXPECT_FLOAT_EQ(inverse.get(Matrix::kMTransX), 3.f);
  EXPECT_FALSE(r.invert(nullptr));

  Matrix id;
  EXPECT_TRUE(id.isIdentity());
  id.set(Matrix::kMTransY, 1);
  EXPECT_FALSE(id.isIdentity());
  // One past the last element reads as 0 and is not an error.
  EXPECT_EQ(id.get(9), 0.f);
}

}  // namespace
