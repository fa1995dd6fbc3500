// The face analysis core on one 640 x 480 RGB frame holding one face.
//
// Brightness and clarity against the same computation written with OpenCV
// on one thread: grey conversion to float, Sobel (or the 8-neighbour
// Laplacian), magnitude, mean and variance. Both sides are checked to agree
// before anything is timed.
//
// Every stage of the frame on the stand-in models (VYN_MODELS, or the build
// tree's models), each on the document the stages before it leave, so the
// time is the core's own work around tiny models: sampling the inputs,
// crops, landmark mapping, JSON. One more measure times the JSON building,
// the dump and every crop of the frame together, to set beside one
// brightness pass. The whole frame is timed twice: the stages in turn and
// side by side on the core's threads, and so are the stages after detection
// on a face handed in (the figure that real models, finding no face in
// this frame, can give).
//
// The program prints a table of the medians of this run and the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Machine.h"
#include "core/BaseCoreImpl.h"
#include "core/FaceGeometry.h"
#include "core/ImageOps.h"
#include "core/ImageQuality.h"
#include "core/StageSupport.h"
#include "CoreStages.h"
#include "MedianReporter.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kFaceLeft = 220, kFaceTop = 140, kFaceSide = 200;

// A frame with soft block edges and a little noise: brightness and clarity
// both land inside their scales, not on a bound.
std::vector<unsigned char> makeFrame() {
  std::vector<unsigned char> frame(static_cast<size_t>(kWidth) * kHeight * 3);
  uint32_t state = 12345u;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        const int base = ((x / 24 + y / 16) % 3) * 12 + 90 + 10 * c;
        frame[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
            static_cast<unsigned char>(base + ((state >> 29) & 7));
      }
  return frame;
}

const std::vector<unsigned char>& frame() {
  static const std::vector<unsigned char> f = makeFrame();
  return f;
}

const std::vector<unsigned char>& faceCrop() {
  static const std::vector<unsigned char> crop =
      cropImage(frame().data(), kWidth, kHeight, 3, kFaceLeft, kFaceTop, kFaceLeft + kFaceSide,
                kFaceTop + kFaceSide);
  return crop;
}

// The peer: the same measures with OpenCV. Byte 0 weighs 0.114 and byte 2
// 0.299, which is OpenCV's BGR order.
cv::Mat greyOf(const unsigned char* pixels, int width, int height) {
  const cv::Mat bytes(height, width, CV_8UC3, const_cast<unsigned char*>(pixels));
  cv::Mat floats, grey;
  bytes.convertTo(floats, CV_32F);
  cv::cvtColor(floats, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

float openCvBrightness(const unsigned char* pixels, int width, int height) {
  const cv::Mat grey = greyOf(pixels, width, height);
  const float mean = static_cast<float>(cv::mean(grey)[0]);
  cv::Mat gx, gy, magnitude;
  cv::Sobel(grey, gx, CV_32F, 1, 0, 3);
  cv::Sobel(grey, gy, CV_32F, 0, 1, 3);
  cv::magnitude(gx, gy, magnitude);
  const float edge = static_cast<float>(cv::mean(magnitude(cv::Rect(1, 1, width - 2, height - 2)))[0]);
  const float sharpness = 99.0f / (1.0f + std::exp((edge - 20.0f) / -10.0f)) + 1.0f;
  float exposure = 1.0f;
  if (mean >= 40.0f && mean <= 120.0f) exposure = (mean - 40.0f) * 99.0f / 80.0f + 1.0f;
  if (mean > 120.0f && mean <= 210.0f) exposure = (210.0f - mean) * 99.0f / 90.0f + 1.0f;
  float score = (sharpness + exposure) * 0.5f;
  if ((mean < 70.0f || mean > 180.0f) && edge < 15.0f) score *= 0.6f;
  return std::min(std::max(score, 1.0f), 100.0f);
}

float openCvClarity(const unsigned char* pixels, int width, int height) {
  const cv::Mat grey = greyOf(pixels, width, height);
  const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, 1, 1, 1, -8, 1, 1, 1, 1);
  cv::Mat laplacian;
  cv::filter2D(grey, laplacian, CV_32F, kernel);
  const cv::Mat inner = cv::abs(laplacian(cv::Rect(1, 1, width - 2, height - 2)));
  cv::Scalar mean, deviation;
  cv::meanStdDev(inner, mean, deviation);
  const float variance = static_cast<float>(deviation[0] * deviation[0]);
  return std::min(std::max(99.0f / (1.0f + std::exp((variance - 100.0f) / -100.0f)) + 1.0f, 1.0f),
                  100.0f);
}

void BM_Brightness(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(calculateRelativeBrightnessScore(frame().data(), kWidth, kHeight, 3));
  }
}

void BM_BrightnessOpenCV(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(openCvBrightness(frame().data(), kWidth, kHeight));
}

void BM_Clarity(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(calculateClarity(faceCrop().data(), kFaceSide, kFaceSide, 3));
  }
}

void BM_ClarityOpenCV(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(openCvClarity(faceCrop().data(), kFaceSide, kFaceSide));
}

BENCHMARK(BM_Brightness)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_BrightnessOpenCV)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_Clarity)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_ClarityOpenCV)->Unit(benchmark::kMicrosecond)->Repetitions(9);

// --- The stages of one frame --------------------------------------------------

using corestages::Impl;
using corestages::json;
using corestages::QuietStdout;
using corestages::StageDocuments;
using corestages::StageEntry;
using corestages::everyStage;

std::string modelDir() {
  const char* env = std::getenv("VYN_MODELS");
  return env != nullptr ? env : VYN_DEFAULT_MODELS;
}

CorvaneImageStruct frameImage() { return corestages::rgbImage(frame(), kWidth, kHeight); }

struct Models {
  Impl impl;
  bool built = false;
  // The same models in a core whose stages run side by side.
  Impl parallel;
  bool parallelBuilt = false;
  // The same, with the two eyes' runs one after the other.
  Impl eyesInTurn;
  bool eyesInTurnBuilt = false;
  StageDocuments documents;
};

Models& models() {
  static Models* m = [] {
    auto* models = new Models;
    models->built = models->impl.Build(modelDir().c_str(), 1, corestages::everyModel());
    models->parallel.parallelStages = true;
    models->parallelBuilt = models->parallel.Build(modelDir().c_str(), 1, corestages::everyModel());
    models->eyesInTurn.parallelStages = true;
    models->eyesInTurn.eyesSideBySide = false;
    models->eyesInTurnBuilt = models->eyesInTurn.Build(modelDir().c_str(), 1, corestages::everyModel());
    if (models->built) models->documents = corestages::documentsOf(models->impl, frameImage());
    return models;
  }();
  return *m;
}

// Times one stage on a fresh copy of the document it starts from.
void runStage(benchmark::State& state, const StageEntry& stage) {
  Models& m = models();
  if (!m.built || corestages::faceCount(m.documents.detected) != 1) {
    state.SkipWithError("the stand-in models did not load or found no face");
    return;
  }
  corestages::timeStage(state, m.impl, frameImage(), m.documents.*stage.start, stage.run);
}

// The whole frame as the service asks for it, and its compact text.
void BM_WholeFrame(benchmark::State& state) {
  Models& m = models();
  if (!m.built) {
    state.SkipWithError("the stand-in models did not load");
    return;
  }
  corestages::timeWholeFrame(state, m.impl, frameImage(), everyStage());
}

// The whole frame with the stages after detection side by side on the
// core's threads; the document must be the one of the stages in turn.
void BM_WholeFrameParallel(benchmark::State& state) {
  Models& m = models();
  if (!m.built || !m.parallelBuilt) {
    state.SkipWithError("the stand-in models did not load");
    return;
  }
  corestages::timeWholeFrameSideBySide(state, m.impl, m.parallel, frameImage(), everyStage());
}

// The same with the eyes' runs in turn on the calling thread: the peer of
// the eyes side by side.
void BM_WholeFrameParallelEyesInTurn(benchmark::State& state) {
  Models& m = models();
  if (!m.built || !m.eyesInTurnBuilt) {
    state.SkipWithError("the stand-in models did not load");
    return;
  }
  corestages::timeWholeFrameSideBySide(state, m.impl, m.eyesInTurn, frameImage(), everyStage());
}

// Every stage after detection on a face handed in (detection off), in turn
// and side by side: runs on any model set, also on real models that find no
// face in the synthetic frame.
void runHandedInFace(benchmark::State& state, bool sideBySide) {
  Models& m = models();
  Impl& core = sideBySide ? m.parallel : m.impl;
  if (!(sideBySide ? m.parallelBuilt : m.built)) {
    state.SkipWithError("the models did not load");
    return;
  }
  QuietStdout quiet;
  const CorvaneImageStruct image = frameImage();
  json switches = everyStage();
  switches.erase("infer_facedetection_model");
  const json start = {{"face_num", 1},
                      {"face_list", json::array({{{"location",
                                                   {{"left", kFaceLeft}, {"top", kFaceTop},
                                                    {"width", kFaceSide}, {"height", kFaceSide}}}}})}};
  const long before = core.framesRunAhead;
  for (auto _ : state) {
    json document = start;
    core.InferSingleImageFromBuffer(image, switches, document);
    benchmark::DoNotOptimize(document.dump());
  }
  if (sideBySide && core.framesRunAhead == before) state.SkipWithError("no frame ran its stages side by side");
}

void BM_HandedInFace(benchmark::State& state) { runHandedInFace(state, false); }
void BM_HandedInFaceParallel(benchmark::State& state) { runHandedInFace(state, true); }

// The core's own bookkeeping of the frame: the detection members, the two
// point lists, the other members, the compact text, and every crop (the
// landmark square, the padded PFLD square, both eyes, the face box twice
// and once more for clarity).
void BM_JsonDumpAndCrops(benchmark::State& state) {
  Models& m = models();
  if (!m.built || !m.documents.complete.contains("face_list")) {
    state.SkipWithError("the stand-in models did not load or found no face");
    return;
  }
  const json& face = m.documents.complete["face_list"][0];
  const facecore::FaceBox box = facecore::readBox(face["location"]);
  PointList landmarks, pfldPoints;
  for (const json& p : face["landmark72"]) landmarks.emplace_back(p[0].get<int>(), p[1].get<int>());
  for (const json& p : face["landmarkPFLD"]) pfldPoints.emplace_back(p[0].get<int>(), p[1].get<int>());
  const facecore::PixelRect faceRect = facecore::clipRect(
      {box.left, box.top, box.left + box.width, box.top + box.height}, kWidth, kHeight);
  const facecore::PixelRect landmarkRect =
      facecore::clipRect(facecore::landmarkSquare(box), kWidth, kHeight);
  const facecore::PixelRect pfldSquare = facecore::pfldSquare(box);
  const facecore::PixelRect pfldRect = facecore::clipRect(pfldSquare, kWidth, kHeight);
  const facecore::PixelRect eyes[2] = {
      facecore::clipRect(facecore::eyeSquare(landmarks[60].first, landmarks[62].second, landmarks[64].first,
                                             landmarks[66].second),
                         kWidth, kHeight),
      facecore::clipRect(facecore::eyeSquare(landmarks[68].first, landmarks[70].second, landmarks[72].first,
                                             landmarks[74].second),
                         kWidth, kHeight)};
  const unsigned char* px = frame().data();
  auto crop = [px](const facecore::PixelRect& r) {
    return cropImage(px, kWidth, kHeight, 3, r.x0, r.y0, r.x1, r.y1);
  };
  for (auto _ : state) {
    json document = {{"message", "Success"}, {"face_num", 1}};
    json entry;
    entry["location"] = {{"left", box.left}, {"top", box.top}, {"width", box.width}, {"height", box.height}};
    entry["face_probability"] = face["face_probability"].get<double>();
    entry["face_ratio"] = face["face_ratio"].get<double>();
    document["face_list"].push_back(std::move(entry));
    json& out = document["face_list"][0];
    out["landmark72"] = facecore::pointsToJson(landmarks);
    out["shake_head"] = facecore::shakeHeadDecision(landmarks, 0.3f);
    out["landmarkPFLD"] = facecore::pointsToJson(pfldPoints);
    out["open_mouth"] = facecore::openMouthDecision(pfldPoints, 2);
    out["righteyeopen"] = true;
    out["lefteyeopen"] = true;
    for (const char* key : {"occlusion", "quality_score", "brightness", "clarity"}) out["quality"][key] = 0.5;
    for (const char* key : {"pitch", "yaw", "roll"}) out["pose"][key] = 1.5;
    benchmark::DoNotOptimize(document.dump());

    benchmark::DoNotOptimize(crop(landmarkRect));
    const auto pfldCrop = crop(pfldRect);
    benchmark::DoNotOptimize(padImage(pfldCrop.data(), pfldRect.width(), pfldRect.height(), 3,
                                      std::max(-pfldSquare.y0, 0), std::max(pfldSquare.y1 - kHeight, 0),
                                      std::max(-pfldSquare.x0, 0), std::max(pfldSquare.x1 - kWidth, 0)));
    for (const auto& eye : eyes) benchmark::DoNotOptimize(crop(eye));
    for (int k = 0; k < 3; ++k) benchmark::DoNotOptimize(crop(faceRect));
  }
}

BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_WholeFrameParallel)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_WholeFrameParallelEyesInTurn)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_HandedInFace)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_HandedInFaceParallel)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_JsonDumpAndCrops)->Unit(benchmark::kMicrosecond)->Repetitions(9);


bool agree(const char* what, float ours, float peer) {
  const float difference = std::fabs(ours - peer);
  const bool ok = difference <= 1e-4f * std::fabs(peer);
  std::printf("%-10s ours %.6f  OpenCV %.6f  difference %.2e%s\n", what, ours, peer, difference,
              ok ? "" : "  DISAGREE");
  return ok;
}

void printTable(const MedianReporter& reporter) {
  std::printf("\n%-24s %12s\n", "stage (one face)", "median us");
  double sum = 0;
  for (const StageEntry& stage : corestages::stages()) {
    const auto it = reporter.medians.find(stage.name);
    if (it == reporter.medians.end()) continue;
    sum += it->second;
    std::printf("%-24s %12.1f\n", stage.label, it->second);
  }
  std::printf("%-24s %12.1f\n", "sum of the stages", sum);
  const auto whole = reporter.medians.find("BM_WholeFrame");
  if (whole != reporter.medians.end()) {
    std::printf("%-24s %12.1f\n", "whole frame and dump", whole->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  const bool brightnessAgrees =
      agree("brightness", calculateRelativeBrightnessScore(frame().data(), kWidth, kHeight, 3),
            openCvBrightness(frame().data(), kWidth, kHeight));
  const bool clarityAgrees = agree("clarity", calculateClarity(faceCrop().data(), kFaceSide, kFaceSide, 3),
                                   openCvClarity(faceCrop().data(), kFaceSide, kFaceSide));
  if (!brightnessAgrees || !clarityAgrees) return 1;

  benchmark::Initialize(&argc, argv);
  for (const StageEntry& stage : corestages::stages()) {
    benchmark::RegisterBenchmark(stage.name, [&stage](benchmark::State& state) { runStage(state, stage); })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(9);
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(reporter);
  std::printf("\n");
  corestages::printRatio(reporter, "BM_Brightness", "BM_BrightnessOpenCV");
  corestages::printRatio(reporter, "BM_Clarity", "BM_ClarityOpenCV");
  corestages::printRatio(reporter, "BM_JsonDumpAndCrops", "BM_Brightness");
  corestages::printRatio(reporter, "BM_WholeFrameParallel", "BM_WholeFrame");
  corestages::printRatio(reporter, "BM_WholeFrameParallel", "BM_WholeFrameParallelEyesInTurn");
  corestages::printRatio(reporter, "BM_HandedInFaceParallel", "BM_HandedInFace");
  benchmark::Shutdown();
  return 0;
}
