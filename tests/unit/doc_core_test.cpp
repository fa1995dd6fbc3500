// The card core over the runtime and the steered stand-in model (see
// doc.cmake): white frames hold one upright card, black ones none, blue
// ones two, red ones an upside-down card.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doc/BaseCore.h"
#include "doc/BaseCoreImpl.h"
#include "doc/CardResult.h"
#include "doc/DocUtils.h"

using nlohmann::json;

namespace {

// The build passes the directory of the test models as a macro; steer and noheads are its
// subdirectories, and nowhere is a name that must not exist.
const std::string kModels = VYN_DOC_MODELS;

struct Rgb {
  unsigned char r, g, b;
};

std::vector<unsigned char> paint(int width, int height, Rgb c) {
  std::vector<unsigned char> px(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = c.r;
    px[i + 1] = c.g;
    px[i + 2] = c.b;
  }
  return px;
}

// The struct borrows the pixels: px must outlive it and must not be resized meanwhile. The sizes
// are passed on unchecked, which lets a test pair a real buffer with a width of 0.
doc::CorvaneImageStruct image(std::vector<unsigned char>& px, int width, int height) {
  doc::CorvaneImageStruct im;
  im.pixels = px.data();
  im.width = width;
  im.height = height;
  im.channels = 3;
  return im;
}

const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kBlue{0, 0, 203}, kRed{255, 64, 17};

TEST(DocCore, FramesSteerTheModel) {
  doc::BaseCore core;
  ASSERT_TRUE(core.Build((kModels + "/steer").c_str(), 1));
  struct Case {
    const char* what;
    Rgb colour;
    int width, height;
    int cards;
    int angle;
  };
  const Case cases[] = {
      {"white landscape", kWhite, 640, 480, 1, 0}, {"white portrait", kWhite, 480, 640, 1, 0},
      {"black", kBlack, 640, 480, 0, 0},           {"blue", kBlue, 640, 480, 2, 0},
      {"red", kRed, 480, 640, 1, 1},
  };
  for (const Case& c : cases) {
    auto px = paint(c.width, c.height, c.colour);
    json document;
    ASSERT_TRUE(core.InferSingleImageFromBuffer(image(px, c.width, c.height), document)) << c.what;
    const auto info = CardResult::CardInfo::fromJson(document);
    ASSERT_EQ(info.card_num, c.cards) << c.what << " " << document.dump();
    if (c.cards == 0) {
      // Without cards the document holds the count and no card_list at all, and there is nothing
      // to index.
      EXPECT_EQ(document, (json{{"card_num", 0}})) << c.what;
      continue;
    }
    // Blue frames score card B higher, so it comes first: centre cell
    // (60, 50), corners 40 input pixels away: (484, 404) -/+ 84.
    const bool bFirst = c.cards == 2;
    // A cell spans 4 input pixels and its centre lies 2 in: 60 * 4 + 2 = 242, times the scale 2 is
    // 484. The half-size is 40 * 2 * 1.05 = 84.
    if (bFirst) {
      const CardResult::Card& b = info.card_list[0];
      EXPECT_NEAR(b.p1.x, 400, 1);
      EXPECT_NEAR(b.p1.y, 320, 1);
      EXPECT_NEAR(b.p3.x, 568, 1);
      EXPECT_NEAR(b.p3.y, 488, 1);
      EXPECT_GT(b.score, info.card_list[1].score);
    }
    const CardResult::Card& a = info.card_list[bFirst ? 1 : 0];
    EXPECT_EQ(a.angle, c.angle) << c.what;
    // Card A: centre cell (30, 30) is input (122, 122), corners 100 input
    // pixels away, scale 2, enlarged by 5 %: 244 -/+ 210.
    EXPECT_NEAR(a.p1.x, 34, 1) << c.what;
    EXPECT_NEAR(a.p1.y, 34, 1) << c.what;
    EXPECT_NEAR(a.p2.x, 454, 1) << c.what;
    EXPECT_NEAR(a.p3.y, 454, 1) << c.what;
    EXPECT_NEAR(a.p4.x, 34, 1) << c.what;
  }
}

// The transform maps input coordinates to image coordinates with one factor for both axes, the
// longer side over 320. A 640 x 480 frame thus fills 240 of the 320 input rows, and the card keeps
// its proportions.
TEST(DocCore, InputSpansTheLongerSide) {
  struct Case {
    int width, height;
    float scale;
  };
  for (const Case& c : {Case{640, 480, 2.0f}, Case{480, 640, 2.0f}, Case{1280, 720, 4.0f}}) {
    const auto m = doc::cardInputTransform(c.width, c.height, 320);
    const auto p = m.mapXY(100, 50);
    EXPECT_FLOAT_EQ(p.fX, 100 * c.scale);
    EXPECT_FLOAT_EQ(p.fY, 50 * c.scale);
  }
  doc::BaseCore::BaseCoreImpl impl;
  ASSERT_TRUE(impl.Build((kModels + "/steer").c_str(), 1));
  auto px = paint(640, 480, kWhite);
  json document;
  ASSERT_TRUE(impl.InferCardDetection(image(px, 640, 480), document));
  EXPECT_EQ(impl.scale(), 2.0f);
  EXPECT_EQ(impl.inputWidth(), 320);
}

// A refused inference must leave the caller's document as it was, so each case starts from a
// marker object and expects it back.
TEST(DocCore, WithoutAModelNothingIsTouched) {
  const json sentinel = {{"untouched", true}};
  auto px = paint(640, 480, kWhite);
  struct Case {
    const char* what;
    std::string dir;  // empty: no Build at all
  };
  const Case cases[] = {{"never built", ""},
                        {"missing model", kModels + "/nowhere"},
                        {"heads missing", kModels + "/noheads"}};
  for (const Case& c : cases) {
    doc::BaseCore core;
    if (!c.dir.empty()) {
      testing::internal::CaptureStderr();
      const bool built = core.Build(c.dir.c_str(), 1);
      testing::internal::GetCapturedStderr();
      // A model without the expected heads may fail in Build or later in the inference; the test
      // asks just that the return value and IsBuilt agree.
      EXPECT_EQ(built, core.IsBuilt()) << c.what;
    }
    json document = sentinel;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(core.InferSingleImageFromBuffer(image(px, 640, 480), document)) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(document, sentinel) << c.what;
  }
  doc::BaseCore core;
  EXPECT_FALSE(core.Build(nullptr, 1));
  EXPECT_FALSE(core.IsBuilt());
}

TEST(DocCore, MissingHeadsAreReported) {
  doc::BaseCore core;
  testing::internal::CaptureStderr();
  const bool built = core.Build((kModels + "/noheads").c_str(), 1);
  auto px = paint(640, 480, kWhite);
  json document;
  // The && skips inference when Build has already failed. Both outcomes are accepted, but a model
  // that was built has to explain the failed inference on stderr.
  const bool inferred = built && core.InferSingleImageFromBuffer(image(px, 640, 480), document);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(inferred);
  if (built) {
    EXPECT_NE(err.find("Error: Output tensors not found or improperly sized."), std::string::npos)
        << err;
  }
  EXPECT_TRUE(document.is_null());
}

// A failed Build does not fall back to the model loaded before: the core ends unbuilt and refuses
// images.
TEST(DocCore, FailedRebuildDropsTheModel) {
  doc::BaseCore core;
  ASSERT_TRUE(core.Build((kModels + "/steer").c_str(), 1));
  EXPECT_TRUE(core.IsBuilt());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(core.Build((kModels + "/nowhere").c_str(), 1));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(core.IsBuilt());
  auto px = paint(640, 480, kWhite);
  json document;
  EXPECT_FALSE(core.InferSingleImageFromBuffer(image(px, 640, 480), document));
  // A format the image processor cannot take is a failed Build as well.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(core.Build((kModels + "/steer").c_str(), 99));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(core.IsBuilt());
}

TEST(DocCore, ImagesWithoutPixelsOrSizeAreRefused) {
  doc::BaseCore core;
  ASSERT_TRUE(core.Build((kModels + "/steer").c_str(), 1));
  auto px = paint(4, 4, kWhite);
  const json sentinel = {{"card_num", 5}};
  // Each struct has one fault. The other two keep a valid pixel pointer, so the size alone must
  // lead to the refusal.
  doc::CorvaneImageStruct noPixels = image(px, 4, 4);
  noPixels.pixels = nullptr;
  doc::CorvaneImageStruct noWidth = image(px, 0, 4);
  doc::CorvaneImageStruct negative = image(px, 4, -4);
  for (const auto& im : {noPixels, noWidth, negative}) {
    json document = sentinel;
    EXPECT_FALSE(core.InferSingleImageFromBuffer(im, document));
    EXPECT_EQ(document, sentinel);
  }
}

// generateBBox on runtime host tensors in both layouts: one peak at cell
// (10, 20) with corners 2 cells from its centre.
TEST(DocCore, GenerateBBoxOnHostTensors) {
  doc::BaseCore::BaseCoreImpl impl;
  ASSERT_TRUE(impl.Build((kModels + "/steer").c_str(), 1));
  // No frame has passed through, so the scale is set by hand; 1 keeps the results in input pixels.
  impl.setScale(1.0f);
  const int n = 80, cell = 20 * n + 10;
  // Pairs of dx, dy for p1 to p4, subtracted from the centre: (2, 2) puts p1 up and to the left.
  // In input pixels 42 - 8.4 = 33.6, which is stored as 33.
  const float d[8] = {2, 2, -2, 2, -2, -2, 2, -2};
  for (auto layout : {VYNTRX::Tensor::CAFFE, VYNTRX::Tensor::TENSORFLOW}) {
    const bool last = layout == VYNTRX::Tensor::TENSORFLOW;
    auto shape = [&](int c) { return last ? std::vector<int>{1, n, n, c} : std::vector<int>{1, c, n, n}; };
    // Channels last puts the channels of a cell side by side, channels first puts whole planes one
    // after the other. Class 2 of cell 1610 is at 1610 * 4 + 2 = 6442 or at 2 * 6400 + 1610 =
    // 14410.
    auto index = [&](int c, int k) { return last ? cell * c + k : k * n * n + cell; };
    VYNTRX::Tensor hm(shape(1), layout), cls(shape(4), layout), wh(shape(8), layout);
    // -10 activates to about 0.00005, far under the score limit, so the one cell set to 3 is the
    // single candidate.
    for (int i = 0; i < n * n; ++i) hm.host<float>()[i] = -10.0f;
    hm.host<float>()[index(1, 0)] = 3.0f;
    cls.host<float>()[index(4, 2)] = 5.0f;
    for (int k = 0; k < 8; ++k) wh.host<float>()[index(8, k)] = d[k];
    json document;
    ASSERT_TRUE(impl.generateBBox(document, &hm, &cls, &wh)) << last;
    const auto info = CardResult::CardInfo::fromJson(document);
    ASSERT_EQ(info.card_num, 1) << last;
    EXPECT_EQ(info.card_list[0].angle, 2);
    // Centre (42, 82) in input pixels, corners 8 away, enlarged to 8.4.
    EXPECT_EQ(info.card_list[0].p1.x, 33);
    EXPECT_EQ(info.card_list[0].p1.y, 73);
    EXPECT_EQ(info.card_list[0].p3.x, 50);
    EXPECT_EQ(info.card_list[0].p3.y, 90);
  }
  // One tensor lacks dimensions, one has half the columns, and one call swaps the class and offset
  // heads, so their channel counts are wrong. None of them may touch the document.
  VYNTRX::Tensor flat({n * n}), cls({1, 4, n, n}), wh({1, 8, n, n}), small({1, 8, n, n / 2});
  json document = {{"kept", 1}};
  EXPECT_FALSE(impl.generateBBox(document, &flat, &cls, &wh));
  EXPECT_FALSE(impl.generateBBox(document, nullptr, &cls, &wh));
  VYNTRX::Tensor hm({1, 1, n, n});
  EXPECT_FALSE(impl.generateBBox(document, &hm, &cls, &small));
  EXPECT_FALSE(impl.generateBBox(document, &hm, &wh, &cls));
  EXPECT_EQ(document, (json{{"kept", 1}}));
}

}  // namespace

namespace {

TEST(DocCore, TensorUtilities) {
  VYNTRX::Tensor t({1, 3});
  float* v = t.host<float>();
  v[0] = 255.0f;
  v[1] = 51.0f;
  v[2] = -25.5f;
  // Divides by 255 in place, so v sees the new values; a null tensor is ignored.
  doc::normalizeTensorInPlace(&t);
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[1], 0.2f);
  EXPECT_FLOAT_EQ(v[2], -0.1f);
  doc::normalizeTensorInPlace(nullptr);

  testing::internal::CaptureStdout();
  doc::printTensorContent(&t, 50);  // never more than the tensor holds
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Tensor content (first 3 elements):\n1 0.2 -0.1\n");
  testing::internal::CaptureStderr();
  doc::printTensorContent(nullptr, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tensor is null.\n");

  const std::string path = testing::TempDir() + "doc_tensor.txt";
  doc::saveTensorToTxt2(&t, path);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1\n0.2\n-0.1\n");
  std::remove(path.c_str());
  testing::internal::CaptureStderr();
  // A file that cannot be opened is reported on stderr and the call returns normally.
  doc::saveTensorToTxt2(&t, "/nonexistent-dir/x.txt");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to open file /nonexistent-dir/x.txt\n");
}

}  // namespace
