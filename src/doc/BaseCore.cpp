/*
 * Loads the card model and turns one image into a card document. Build prepares everything in
 * local variables and stores it in the members at the very end, so a Build that fails part way
 * leaves the core without a model. InferCardDetection sets the scale, fills the input tensor, runs
 * the session, copies the three outputs to host memory and passes the copies to generateBBox,
 * which decodes them and writes the document. scale_ links these steps: it must belong to the
 * current image before the heads are decoded. The outer BaseCore forwards its calls to the
 * implementation object.
 */
#include "doc/BaseCore.h"

#include <iostream>
#include <string>

#include "doc/BaseCoreImpl.h"
#include "doc/CardDecoder.h"

namespace doc {
namespace {

constexpr int kInputSize = 320;
const char* const kModelFile = "/CardDetection.trx";

// Per-channel mean and scale the card model was trained with (BGR order).
constexpr float kMean[4] = {104.04f, 113.985f, 119.85f, 0.0f};
constexpr float kNormal[4] = {0.013569f, 0.0143123f, 0.0141064f, 1.0f};

// A four-dimensional head in the decoder's terms; false for any other rank.
bool headOf(VYNTRX::Tensor* t, HeadData& head) {
  // The decoder reads floats straight from host memory, so a tensor without any is refused. The
  // head borrows that memory, and the tensor must outlive it.
  if (t == nullptr || t->dimensions() != 4 || t->host<float>() == nullptr) return false;
  const auto& s = t->shape();
  head.data = t->host<float>();
  head.count = static_cast<size_t>(t->elementSize());
  head.batch = s[0];
  head.channelsLast = t->getDimensionType() == VYNTRX::Tensor::TENSORFLOW;
  // The layout decides which axes form the grid: {1, 80, 80, 4} with channels last and {1, 4, 80,
  // 80} otherwise both give 80 rows, 80 columns and 4 channels.
  if (head.channelsLast) {
    head.rows = s[1];
    head.cols = s[2];
    head.channels = s[3];
  } else {
    head.channels = s[1];
    head.rows = s[2];
    head.cols = s[3];
  }
  return true;
}

}  // namespace

std::shared_ptr<VYNTRX::CV::ImageProcess> makeCardImageProcess(ImageFormat format) {
  // Only the runtime's own codes may become its enum: any other value would
  // not even be a valid enum value.
  switch (format) {
    case VYNTRX::CV::RGBA:
    case VYNTRX::CV::RGB:
    case VYNTRX::CV::BGR:
    case VYNTRX::CV::GRAY:
    case VYNTRX::CV::BGRA:
    case VYNTRX::CV::YUV_NV21:
    case VYNTRX::CV::YUV_NV12:
      break;
    default:
      return nullptr;
  }
  VYNTRX::CV::ImageProcess::Config config;
  config.filterType = VYNTRX::CV::BILINEAR;
  config.sourceFormat = static_cast<VYNTRX::CV::ImageFormat>(format);
  config.destFormat = VYNTRX::CV::BGR;
  for (int c = 0; c < 4; ++c) {
    config.mean[c] = kMean[c];
    config.normal[c] = kNormal[c];
  }
  config.wrap = VYNTRX::CV::ZERO;
  // The processor is released through the runtime's destroy function instead of delete. If create
  // returns null, the shared pointer tests false, which is how Build notices it.
  return std::shared_ptr<VYNTRX::CV::ImageProcess>(VYNTRX::CV::ImageProcess::create(config),
                                                   VYNTRX::CV::ImageProcess::destroy);
}

VYNTRX::CV::Matrix cardInputTransform(int width, int height, int inputSize) {
  const float scale = inputScale(width, height, inputSize);
  const float unit = 1.0f / static_cast<float>(inputSize);
  // Tensor pixel (x, y) samples the image at (scale * x, scale * y): the
  // longer side spans the input; the rest of the input lies outside the
  // image and reads zero.
  VYNTRX::CV::Matrix transform;
  transform.reset();
  // Both branches end in the same scale on x and y. For 640 x 480 and input 320, scale is 2:
  // setScale gives (1/320, 2/480) and postScale by (640, 480) makes it (2, 2). Input rows from 240
  // on then fall below the image.
  if (width > height) {
    transform.setScale(unit, scale / static_cast<float>(height));
  } else {
    transform.setScale(scale / static_cast<float>(width), unit);
  }
  transform.postScale(static_cast<float>(width), static_cast<float>(height));
  return transform;
}

BaseCore::BaseCoreImpl::~BaseCoreImpl() { drop(); }

// The session and the input tensor belong to the interpreter, so their raw pointers are cleared
// before it is released. With session_ null, ready() reports false.
void BaseCore::BaseCoreImpl::drop() {
  imageProcess_.reset();
  inputTensor_ = nullptr;
  session_ = nullptr;
  interpreter_.reset();  // frees its sessions
}

bool BaseCore::BaseCoreImpl::Build(const char* modelDir, ImageFormat format) {
  drop();
  scoreThreshold_ = 0.65f;
  overlapThreshold_ = 0.3f;
  inputWidth_ = kInputSize;
  inputHeight_ = kInputSize;
  // Checked before the path is built, because constructing a std::string from a null pointer is
  // undefined. The earlier model is already gone by now.
  if (modelDir == nullptr) return false;

  const std::string path = std::string(modelDir) + kModelFile;
  std::shared_ptr<VYNTRX::Interpreter> interpreter =
      VYNTRX::Interpreter::createFromFile(path.c_str());
  if (!interpreter) return false;

  VYNTRX::BackendConfig backend;
  backend.memory = VYNTRX::BackendConfig::Memory_Normal;
  backend.power = VYNTRX::BackendConfig::Power_Low;
  backend.precision = VYNTRX::BackendConfig::Precision_Normal;
  VYNTRX::ScheduleConfig schedule;
  schedule.type = VYNTRX::FORWARD_OPENCL;
  schedule.numThread = 1;
  schedule.path.mode = VYNTRX::ScheduleConfig::Path::Op;
  schedule.backupType = VYNTRX::FORWARD_CPU;
  // The schedule keeps a pointer to the local backend object, which therefore has to stay alive
  // until createSession has returned.
  schedule.backendConfig = &backend;
  VYNTRX::Session* session = interpreter->createSession(schedule);
  if (session == nullptr) return false;

  VYNTRX::Tensor* input = interpreter->getSessionInput(session, nullptr);
  // The new input shape comes first and resizeSession second, so that the session is laid out for
  // that shape. On failure the local interpreter goes out of scope and takes the session with it.
  if (input == nullptr || !interpreter->resizeTensor(input, {1, 3, inputHeight_, inputWidth_}) ||
      interpreter->resizeSession(session) != VYNTRX::NO_ERROR) {
    return false;
  }

  std::shared_ptr<VYNTRX::CV::ImageProcess> process = makeCardImageProcess(format);
  if (!process) return false;

  // Nothing can fail from here on, so the members change together and ready() cannot become true
  // with a part missing.
  interpreter_ = std::move(interpreter);
  session_ = session;
  inputTensor_ = input;
  imageProcess_ = std::move(process);
  return true;
}

bool BaseCore::BaseCoreImpl::InferCardDetection(const CorvaneImageStruct& image,
                                                nlohmann::json& document) {
  if (!ready() || image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  const int w = image.width, h = image.height;
  // generateBBox reads this value later to map input pixels back to image pixels, so it must use
  // the same sizes as the matrix set below.
  scale_ = inputScale(w, h, inputWidth_);

  imageProcess_->setMatrix(cardInputTransform(w, h, inputWidth_));
  // A failed conversion or run would leave the previous frame's input or
  // outputs in place; decoding them would report stale cards.
  if (imageProcess_->convert(image.pixels, w, h, 0, inputTensor_) != VYNTRX::NO_ERROR) return false;
  if (interpreter_->runSession(session_) != VYNTRX::NO_ERROR) return false;

  VYNTRX::Tensor* outputs[3] = {interpreter_->getSessionOutput(session_, "hm"),
                                interpreter_->getSessionOutput(session_, "cls"),
                                interpreter_->getSessionOutput(session_, "wh")};
  if (outputs[0] == nullptr || outputs[1] == nullptr || outputs[2] == nullptr) {
    std::cerr << "Error: Output tensors not found or improperly sized." << std::endl;
    return false;
  }
  // Each copy keeps the layout of its output, which lets headOf read the axis order from the copy.
  // The copies live until this function returns, long enough for the heads that point into them.
  std::unique_ptr<VYNTRX::Tensor> host[3];
  for (int i = 0; i < 3; ++i) {
    host[i] = std::make_unique<VYNTRX::Tensor>(outputs[i], outputs[i]->getDimensionType(), true);
    if (!outputs[i]->copyToHostTensor(host[i].get())) return false;
  }
  if (!generateBBox(document, host[0].get(), host[1].get(), host[2].get())) {
    std::cerr << "Error: Output tensors not found or improperly sized." << std::endl;
    return false;
  }
  return true;
}

bool BaseCore::BaseCoreImpl::generateBBox(nlohmann::json& document, VYNTRX::Tensor* hm,
                                          VYNTRX::Tensor* cls, VYNTRX::Tensor* wh) {
  HeadData heads[3];
  if (!headOf(hm, heads[0]) || !headOf(cls, heads[1]) || !headOf(wh, heads[2]) ||
      !headsDecodable(heads[0], heads[1], heads[2])) {
    return false;
  }
  // The scale is whatever InferCardDetection or setScale stored last; a direct caller has to set
  // it first.
  DecodeSettings settings;
  settings.inputWidth = inputWidth_;
  settings.inputHeight = inputHeight_;
  settings.scale = scale_;
  settings.scoreThreshold = scoreThreshold_;
  settings.overlapThreshold = overlapThreshold_;
  writeCardDocument(document, decodeCards(heads[0], heads[1], heads[2], settings));
  return true;
}

BaseCore::BaseCore() : impl_(std::make_unique<BaseCoreImpl>()) {}
// Defined here, where BaseCoreImpl is complete, because the unique_ptr member needs the full type
// to delete it.
BaseCore::~BaseCore() = default;

bool BaseCore::Build(const char* modelDir, ImageFormat format) {
  return impl_->Build(modelDir, format);
}

bool BaseCore::IsBuilt() const { return impl_->ready(); }

bool BaseCore::InferSingleImageFromBuffer(CorvaneImageStruct image, nlohmann::json& document) {
  return impl_->InferCardDetection(image, document);
}

}  // namespace doc
