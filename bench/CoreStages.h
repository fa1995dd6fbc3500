#pragma once
// The stages of the face analysis core as the benchmarks drive them: the
// model set and switch documents that ask for everything, the documents
// each stage starts from, the stage list in pipeline order and the timing
// loops of one stage and of a whole frame. Shared by bench_core (stand-in
// models, synthetic frame) and bench_realpack (real pack, photograph).
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/BaseCoreImpl.h"
#include "MedianReporter.h"

namespace corestages {

using nlohmann::json;
using Impl = BaseCore::BaseCoreImpl;

// Every model of the core.
inline json everyModel() {
  return {{"build_facedetection_model", true}, {"build_landmark_model", true},
          {"build_eyeblink_model", true},      {"build_facequality_model", true},
          {"build_facescore_model", true},     {"build_PFLD_model", true}};
}

// Every stage of a frame, as the face service asks for them.
inline json everyStage() {
  return {{"infer_facedetection_model", true}, {"infer_eyeblink_model", true},
          {"infer_facequality_model", true},   {"infer_facescore_model", true},
          {"infer_pose_estimation", true},     {"infer_brightness_analysis", true},
          {"infer_clarity_analysis", true},    {"shake_head_ratio", 0.3},
          {"open_mouth_distance", 2.2}};
}

// A packed RGB frame as the face path hands it to the core.
inline CorvaneImageStruct rgbImage(const std::vector<unsigned char>& pixels, int width, int height) {
  CorvaneImageStruct image;
  image.pixels = const_cast<unsigned char*>(pixels.data());
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.format = 1;
  return image;
}

// The pose stage reports each valid solve on standard output; the line is
// formatted but goes nowhere while a measure runs.
class QuietStdout {
 public:
  QuietStdout() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietStdout() { std::cout.rdbuf(saved_); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  std::ostringstream sink_;
  std::streambuf* saved_;
};

// The documents the stages start from: before detection, after detection,
// after the 98 points, and the whole frame's.
struct StageDocuments {
  json empty = {{"message", "Success"}};
  json detected, withLandmarks, complete;
};

inline StageDocuments documentsOf(Impl& core, const CorvaneImageStruct& image) {
  QuietStdout quiet;
  StageDocuments d;
  d.detected = d.empty;
  core.InferFaceDetection(image, d.detected);
  d.withLandmarks = d.detected;
  core.InferFaceLandmark(image, d.withLandmarks, 0.3f);
  d.complete = json();
  core.InferSingleImageFromBuffer(image, everyStage(), d.complete);
  return d;
}

inline int faceCount(const json& document) {
  const auto it = document.find("face_num");
  return it != document.end() && it->is_number_integer() ? it->get<int>() : 0;
}

using StageRun = std::function<bool(Impl&, const CorvaneImageStruct&, json&)>;

// One stage and the document it starts from.
struct StageEntry {
  const char* name;   // benchmark name
  const char* label;  // row of the table
  json StageDocuments::*start;
  StageRun run;
};

// In pipeline order.
inline const std::vector<StageEntry>& stages() {
  static const std::vector<StageEntry> list = {
      {"BM_StageDetection", "face detection", &StageDocuments::empty,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.InferFaceDetection(f, d); }},
      {"BM_StageLandmark", "98-point landmarks", &StageDocuments::detected,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.InferFaceLandmark(f, d, 0.3f); }},
      {"BM_StageEyeState", "eye state (two eyes)", &StageDocuments::withLandmarks,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.BlinkDetection(f, d); }},
      {"BM_StageOcclusion", "occlusion", &StageDocuments::detected,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.FaceOccDetection(f, d); }},
      {"BM_StageQualityScore", "quality score", &StageDocuments::detected,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.FaceQualityDetection(f, d); }},
      {"BM_StagePfld", "PFLD landmarks", &StageDocuments::detected,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.InferPFLDLandmark(f, d, 2); }},
      {"BM_StagePose", "head pose", &StageDocuments::withLandmarks,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.InferPoseEstimation(f, d); }},
      {"BM_StageBrightness", "brightness", &StageDocuments::detected,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.InferBrightness(f, d); }},
      {"BM_StageClarity", "clarity", &StageDocuments::detected,
       [](Impl& i, const CorvaneImageStruct& f, json& d) { return i.InferClarity(f, d); }},
  };
  return list;
}

// Times one stage on a fresh copy of the document it starts from; the copy
// is outside the measure.
inline void timeStage(benchmark::State& state, Impl& core, const CorvaneImageStruct& image,
                      const json& start, const StageRun& stage) {
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    json document = start;
    state.ResumeTiming();
    if (!stage(core, image, document)) state.SkipWithError("the stage failed");
    benchmark::DoNotOptimize(document);
  }
}

// Times the whole frame as the service asks for it, and its compact text.
inline void timeWholeFrame(benchmark::State& state, Impl& core, const CorvaneImageStruct& image,
                           const json& switches) {
  QuietStdout quiet;
  for (auto _ : state) {
    json document;
    if (!core.InferSingleImageFromBuffer(image, switches, document)) state.SkipWithError("the frame failed");
    benchmark::DoNotOptimize(document.dump());
  }
}

// The same on a core whose stages run side by side: its document must be
// the one of the core that runs them in turn, and its frames must really
// have run their models ahead.
inline void timeWholeFrameSideBySide(benchmark::State& state, Impl& inTurn, Impl& sideBySide,
                                     const CorvaneImageStruct& image, const json& switches) {
  {
    QuietStdout quiet;
    json a, b;
    inTurn.InferSingleImageFromBuffer(image, switches, a);
    sideBySide.InferSingleImageFromBuffer(image, switches, b);
    if (a != b) {
      state.SkipWithError("the documents of the two paths differ");
      return;
    }
  }
  const long before = sideBySide.framesRunAhead;
  timeWholeFrame(state, sideBySide, image, switches);
  if (sideBySide.framesRunAhead == before) state.SkipWithError("no frame ran its stages side by side");
}

// "ours ... peer ... ratio" for two medians of this run; nothing when one
// did not run.
inline void printRatio(const MedianReporter& reporter, const char* ours, const char* peer,
                       const char* unit = "us") {
  const double a = reporter.median(ours), b = reporter.median(peer);
  if (a < 0 || b <= 0) return;
  std::printf("%-22s %9.1f %s   %-22s %9.1f %s   ratio %.2f\n", ours, a, unit, peer, b, unit, a / b);
}

}  // namespace corestages
