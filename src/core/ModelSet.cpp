#include <iostream>
#include <stdexcept>
#include <string>

#include "core/BaseCoreImpl.h"

namespace {

using VYNTRX::BackendConfig;
using VYNTRX::CV::ImageProcess;

// How one model of the set is loaded.
struct ModelEntry {
  const char* key;           // model-set key
  const char* file;          // appended to the model directory
  const char* name;          // entry of the loaded-models object
  const char* buildMessage;  // standard-error prefix of a failed load
  int side;                  // input is 1 x 3 x side x side
  BackendConfig::PrecisionMode precision;
  VYNTRX::CV::ImageFormat destFormat;
  float mean[4];
  float normal[4];
  // Pointer to member naming the slot to fill, so one loop in Build serves every row.
  ModelSlot BaseCore::BaseCoreImpl::*slot;
};

constexpr float k255 = 1.0f / 255.0f;
constexpr float k128 = 1.0f / 128.0f;
constexpr float k127_5 = 1.0f / 127.5f;

// In load order.
const ModelEntry kModels[] = {
    {"build_facedetection_model", "/facedet_yolo.trx", "FaceDetection_model",
     "Exception during FaceDetection model build: ", 256, BackendConfig::Precision_Normal,
     VYNTRX::CV::RGB, {0.f, 0.f, 0.f, 0.f}, {k255, k255, k255, 1.f},
     &BaseCore::BaseCoreImpl::detection},
    // The landmark stage divides its input by 255 itself.
    {"build_landmark_model", "/landmark.trx", "FaceLandmark_model",
     "Exception during FaceLandmark model build: ", 112, BackendConfig::Precision_Normal,
     VYNTRX::CV::RGB, {0.f, 0.f, 0.f, 0.f}, {1.f, 1.f, 1.f, 1.f},
     &BaseCore::BaseCoreImpl::landmark},
    {"build_eyeblink_model", "/blink.trx", "EyeBlink_model",
     "Exception during EyeBlink model build: ", 128, BackendConfig::Precision_Normal,
     VYNTRX::CV::RGB, {127.f, 127.f, 127.f, 0.f}, {k128, k128, k128, 1.f},
     &BaseCore::BaseCoreImpl::eyeBlink},
    {"build_facequality_model", "/face_occ.trx", "FaceOcc_model",
     "Exception during FaceOcc model build: ", 112, BackendConfig::Precision_Low, VYNTRX::CV::RGB,
     {127.5f, 127.5f, 127.5f, 0.f}, {k128, k128, k128, 1.f}, &BaseCore::BaseCoreImpl::faceOcc},
    {"build_facescore_model", "/face_qualityscore.trx", "FaceQuality_model",
     "Exception during FaceQuality model build: ", 112, BackendConfig::Precision_Low,
     VYNTRX::CV::RGB, {127.5f, 127.5f, 127.5f, 0.f}, {k127_5, k127_5, k127_5, 1.f},
     &BaseCore::BaseCoreImpl::faceQuality},
    {"build_PFLD_model", "/PFLD_landmark.trx", "PFLDLandmark_model",
     "Exception during PFLD model build: ", 112, BackendConfig::Precision_Low, VYNTRX::CV::BGR,
     {127.5f, 127.5f, 127.5f, 0.f}, {k127_5, k127_5, k127_5, 1.f},
     &BaseCore::BaseCoreImpl::pfld},
};

// The runtime's source format for a configured code. Codes outside the
// range of the runtime's format enumeration are refused here, before they
// become an enumeration value.
VYNTRX::CV::ImageFormat sourceFormat(ImageFormat code) {
  // Reached only while a model is being loaded, so a bad code goes unnoticed when the set requests
  // nothing; otherwise a code of 16, say, makes Build return false.
  if (code < 0 || code > 15) {
    throw std::invalid_argument("unknown image format code " + std::to_string(code));
  }
  return static_cast<VYNTRX::CV::ImageFormat>(code);
}

// Makes the slot's session on its interpreter, with a 1 x 3 x side x side
// input. On failure the session made is released.
void openSession(ModelSlot& slot, const ModelEntry& entry, const std::string& path) {
  BackendConfig backend;
  backend.memory = BackendConfig::Memory_Normal;
  backend.power = BackendConfig::Power_Low;
  backend.precision = entry.precision;
  VYNTRX::ScheduleConfig schedule;
  schedule.type = VYNTRX::FORWARD_CPU;
  schedule.numThread = 1;
  schedule.backupType = VYNTRX::FORWARD_CPU;
  schedule.saveTensors.clear();
  schedule.path.inputs.clear();
  schedule.path.outputs.clear();
  schedule.path.mode = VYNTRX::ScheduleConfig::Path::Op;
  schedule.backendConfig = &backend;
  slot.session = slot.interpreter->createSession(schedule);
  if (slot.session == nullptr) throw std::runtime_error("cannot create a session for " + path);

  slot.input = slot.interpreter->getSessionInput(slot.session, nullptr);
  if (slot.input == nullptr || !slot.interpreter->resizeTensor(slot.input, {1, 3, entry.side, entry.side}) ||
      slot.interpreter->resizeSession(slot.session) != VYNTRX::NO_ERROR) {
    const bool noInput = slot.input == nullptr;
    slot.interpreter->releaseSession(slot.session);
    slot.session = nullptr;
    slot.input = nullptr;
    if (noInput) throw std::runtime_error(path + " has no input");
    throw std::runtime_error(path + " does not take a 1x3x" + std::to_string(entry.side) + "x" +
                             std::to_string(entry.side) + " input");
  }
}

ModelSlot loadModel(const ModelEntry& entry, const char* modelDir, ImageFormat format) {
  if (modelDir == nullptr) throw std::invalid_argument("no model directory");
  const std::string path = std::string(modelDir) + entry.file;

  ModelSlot slot;
  slot.interpreter = VYNTRX::Interpreter::createFromFile(path.c_str());
  if (!slot.interpreter) throw std::runtime_error("cannot open or parse " + path);
  openSession(slot, entry, path);

  ImageProcess::Config config;
  config.filterType = VYNTRX::CV::BILINEAR;
  config.sourceFormat = sourceFormat(format);
  config.destFormat = entry.destFormat;
  for (int c = 0; c < 4; ++c) {
    config.mean[c] = entry.mean[c];
    config.normal[c] = entry.normal[c];
  }
  config.wrap = VYNTRX::CV::ZERO;
  slot.process.reset(ImageProcess::create(config));
  if (!slot.process) {
    throw std::runtime_error("no image processor for source format " + std::to_string(format));
  }
  slot.processConfig = config;
  return slot;
}

const ModelEntry& entryOf(ModelSlot BaseCore::BaseCoreImpl::*slot) {
  for (const ModelEntry& entry : kModels) {
    if (entry.slot == slot) return entry;
  }
  throw std::logic_error("no model entry for the slot");
}

}  // namespace

bool BaseCore::BaseCoreImpl::Build(const char* modelDir, ImageFormat format,
                                   nlohmann::json modelSet) {
  inputWidth = 256;
  inputHeight = 256;
  rowCount = 4032;
  scoreThreshold = 0.25f;
  iouThreshold = 0.45f;

  validateAndSetJsonKeys(modelSet, modelSetKeys);

  for (const ModelEntry& entry : kModels) {
    if (modelSet[entry.key] != true) continue;
    ModelSlot& slot = this->*entry.slot;
    try {
      // The request replaces the slot: its previous model is released
      // whether or not the new one loads, so a slot never pairs one model's
      // interpreter with another's session.
      slot = ModelSlot{};
      if (entry.slot == &BaseCore::BaseCoreImpl::eyeBlink) {
        eyeBlinkSecond = ModelSlot{};
        secondEyeSessionTried = false;
      }
      loadedModels.erase(entry.name);
      slot = loadModel(entry, modelDir, format);
      loadedModels[entry.name] = true;
    } catch (const std::exception& e) {
      slot = ModelSlot{};
      std::cerr << entry.buildMessage << e.what() << std::endl;
      return false;
    }
  }
  return true;
}

bool BaseCore::BaseCoreImpl::PrepareSecondEyeSession() {
  if (eyeBlinkSecond.loaded()) return true;
  if (secondEyeSessionTried || !eyeBlink.loaded()) return false;
  secondEyeSessionTried = true;
  try {
    // The same interpreter: the same model, whatever the directory holds
    // now. Runs of its two sessions on two threads share only what the
    // interpreter reads: the input shape is fixed here, so no run compiles
    // a plan anew.
    ModelSlot second;
    second.interpreter = eyeBlink.interpreter;
    openSession(second, entryOf(&BaseCore::BaseCoreImpl::eyeBlink), eyeBlink.interpreter->modelName());
    second.processConfig = eyeBlink.processConfig;
    second.process.reset(ImageProcess::create(second.processConfig));
    if (!second.process) {
      second.interpreter->releaseSession(second.session);
      return false;
    }
    eyeBlinkSecond = std::move(second);
    return true;
  } catch (const std::exception&) {
    // The runtime wrote its reason; the eyes run on one session.
    return false;
  }
}
