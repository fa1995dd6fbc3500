// The umbrella header on its own: it must compile without OpenCV on the
// include path, and the numeric codes the engine passes must keep their
// meaning.
#include "runtime/VYNTRX.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace {

using VYNTRX::Tensor;
namespace CV = VYNTRX::CV;

// These checks run while compiling, so renumbering an enumerator stops the build before any test
// can start.
static_assert(Tensor::TENSORFLOW == 0 && Tensor::CAFFE == 1, "dimension type codes");
static_assert(CV::RGBA == 0 && CV::RGB == 1 && CV::BGR == 2 && CV::GRAY == 3 && CV::BGRA == 4 && CV::YUV_NV21 == 11,
              "image format codes are those of the engine's ImageFormat");
static_assert(CV::BILINEAR == 1 && CV::ZERO == 1, "filter and wrap codes");
static_assert(VYNTRX::Express::NHWC == 0, "dimension format 0");
// Covers copy construction only; copy assignment is not checked here.
static_assert(!std::is_copy_constructible<Tensor>::value, "tensors own their memory");
static_assert(!std::is_copy_constructible<VYNTRX::Interpreter>::value, "interpreters own their sessions");

#ifdef CV_VERSION
#error "the public headers must not pull in OpenCV"
#endif

TEST(RuntimeHeader, ConfigurationDefaults) {
  // Being const and without an initializer, this compiles only if the class supplies its own
  // defaults.
  const VYNTRX::ScheduleConfig schedule;
  EXPECT_EQ(schedule.type, VYNTRX::FORWARD_CPU);
  EXPECT_EQ(schedule.backupType, VYNTRX::FORWARD_CPU);
  EXPECT_EQ(schedule.backendConfig, nullptr);
  EXPECT_TRUE(schedule.saveTensors.empty());
  EXPECT_EQ(schedule.path.mode, VYNTRX::ScheduleConfig::Path::Op);

  // With mean 0 and normal 1, (v - mean) * normal leaves a sample as it is: 200 stays 200. All
  // four channels are checked, as a destination may carry alpha.
  const CV::ImageProcess::Config image;
  EXPECT_EQ(image.filterType, CV::NEAREST);
  EXPECT_EQ(image.wrap, CV::CLAMP_TO_EDGE);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(image.mean[c], 0.f);
    EXPECT_EQ(image.normal[c], 1.f);
  }
}

}  // namespace
