#pragma once
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/BaseCore.h"
#include "core/FaceGeometry.h"
#include "core/RunAhead.h"
#include "core/StagePool.h"
#include "runtime/VYNTRX.h"

// One model of the core: the interpreter (owning its session), the session,
// the session's input tensor (borrowed) and the image processor that fills
// it. Empty (all null) until the model loads.
struct ModelSlot {
  std::shared_ptr<VYNTRX::Interpreter> interpreter;
  VYNTRX::Session* session = nullptr;
  VYNTRX::Tensor* input = nullptr;
  std::shared_ptr<VYNTRX::CV::ImageProcess> process;
  // The processor's settings, kept to make processors for frames whose
  // channel count does not fit the configured source format.
  VYNTRX::CV::ImageProcess::Config processConfig;
  std::map<int, std::shared_ptr<VYNTRX::CV::ImageProcess>> packedProcesses;

  bool loaded() const { return interpreter && session && input && process; }
};

// A detection candidate: corners in frame pixels, score, area ratio.
using Candidate = std::array<float, 6>;
enum CandidateField { kX1 = 0, kY1 = 1, kX2 = 2, kY2 = 3, kScore = 4, kRatio = 5 };

class BaseCore::BaseCoreImpl {
 public:
  bool Build(const char* modelDir, ImageFormat format, nlohmann::json modelSet);
  bool InferSingleImageFromBuffer(CorvaneImageStruct image, nlohmann::json switches,
                                  nlohmann::json& document);

  // Stages. Each reads its faces from the document and writes its members
  // into the same entries; false when the stage failed (its report is in
  // "message" and "success", or on standard error for a missing output).
  bool InferFaceDetection(CorvaneImageStruct image, nlohmann::json& document);
  bool InferFaceLandmark(CorvaneImageStruct image, nlohmann::json& document, float shakeRatio);
  bool InferPFLDLandmark(CorvaneImageStruct image, nlohmann::json& document, int mouthThreshold);
  bool BlinkDetection(CorvaneImageStruct image, nlohmann::json& document);
  bool FaceOccDetection(CorvaneImageStruct image, nlohmann::json& document);
  bool FaceQualityDetection(CorvaneImageStruct image, nlohmann::json& document);
  // Raises what it meets: the pipeline reports it.
  bool InferPoseEstimation(CorvaneImageStruct image, nlohmann::json& document);
  bool InferBrightness(CorvaneImageStruct image, nlohmann::json& document);
  bool InferClarity(CorvaneImageStruct image, nlohmann::json& document);

  // Model runs ahead of the stages, on the pool's threads. Each reads the
  // faces from the document as detection left it (a copy no stage writes)
  // and records into its own queue; none writes the document or standard
  // error. The eye runs follow the landmark runs on the same thread.
  void PrefetchLandmarksAndEyes(CorvaneImageStruct image, const nlohmann::json& detected, bool eyes,
                                facecore::FrameAhead& ahead);
  // Eye runs for the faces 0 .. n-1 whose points are given. With a second
  // eye-state session and the pool, every second run goes to a worker on
  // that session while the calling thread runs the others on eyeBlink.
  void PrefetchEyes(CorvaneImageStruct image, const std::vector<PointList>& facePoints,
                    facecore::AheadQueue& queue);
  void PrefetchPFLD(CorvaneImageStruct image, const nlohmann::json& detected,
                    facecore::FrameAhead& ahead);
  void PrefetchOcclusion(CorvaneImageStruct image, const nlohmann::json& detected,
                         facecore::FrameAhead& ahead);
  void PrefetchQuality(CorvaneImageStruct image, const nlohmann::json& detected,
                       facecore::FrameAhead& ahead);

  // Detection steps. setFrame stores the frame size and the scale from
  // detector input pixels to frame pixels (the longer side spans 256).
  void setFrame(int width, int height);
  // Appends the rows of count floats (6 a row, at most rowCount rows) whose
  // objectness is above the score threshold.
  void generateBBox(std::vector<Candidate>& candidates, const float* values, size_t count) const;
  // Sorts and suppresses the candidates and writes "face_num" and
  // "face_list". Kind 1 keeps the best of each overlapping group; another
  // kind writes a line on standard error and leaves the document alone.
  // Only the kMaxCandidates best-scoring candidates take part, so the
  // quadratic suppression has a fixed worst case whatever the model answers.
  bool nms(std::vector<Candidate>& candidates, nlohmann::json& document, int kind) const;

  // Bounds on what a detector may answer. The model in use gives 4032 rows
  // and a few dozen candidates; an output of more rows than kMaxDetectorRows
  // is refused as improperly sized, and suppression keeps to the
  // kMaxCandidates highest scores (at most kMaxCandidates^2 / 2 overlaps).
  static constexpr int64_t kMaxDetectorRows = 65536;
  static constexpr size_t kMaxCandidates = 2048;

  // Detection parameters.
  int inputWidth = 256;
  int inputHeight = 256;
  int rowCount = 4032;
  float scoreThreshold = 0.25f;
  float iouThreshold = 0.45f;

  // Per-frame detection scratch.
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  float scale = 0.0f;

  const std::vector<std::string> modelSetKeys = {
      "build_facedetection_model", "build_facequality_model", "build_eyeblink_model",
      "build_facescore_model",     "build_PFLD_model",        "build_landmark_model"};
  const std::vector<std::string> stageKeys = {"infer_facedetection_model", "infer_eyeblink_model",
                                              "infer_facequality_model", "infer_facescore_model"};

  // Names of the models that loaded, each with the value true.
  nlohmann::json loadedModels = nlohmann::json::object();

  ModelSlot detection;
  ModelSlot landmark;
  ModelSlot eyeBlink;
  ModelSlot faceOcc;
  ModelSlot faceQuality;
  ModelSlot pfld;
  // A second session of the eye-state model, on the interpreter of
  // eyeBlink, for the eye runs made ahead on a worker: a session runs on
  // one thread at a time. Made by PrepareSecondEyeSession on the first
  // frame that runs eyes ahead; emptied when the eye model is loaded again.
  ModelSlot eyeBlinkSecond;
  bool secondEyeSessionTried = false;
  // Makes eyeBlinkSecond, once for each load of the eye model; false when
  // there is none.
  bool PrepareSecondEyeSession();

  // Stages that do not depend on each other run side by side when this is
  // on and the frame asks for two or more of them; the document is the one
  // the stages in turn give.
  bool parallelStages = false;
  // Whether the eye runs made ahead use both eye-state sessions; off, they
  // run one after the other on the calling thread.
  bool eyesSideBySide = true;
  // The current frame's runs made ahead; null outside a parallel frame, and
  // then every stage runs its models itself.
  facecore::FrameAhead* ahead = nullptr;
  // Frames whose models ran ahead.
  long framesRunAhead = 0;
  // Created on the first parallel frame; declared last so that its workers
  // are joined before the models go.
  std::unique_ptr<StagePool> pool;
};

// Divides the tensor's elements by 255 in place.
void normalizeTensorInPlace(VYNTRX::Tensor* tensor);
