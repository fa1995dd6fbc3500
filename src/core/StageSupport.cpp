#include "core/StageSupport.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/ImageOps.h"

namespace facecore {
namespace {

using VYNTRX::CV::ImageFormat;
using VYNTRX::CV::ImageProcess;

// Bytes of one pixel of a packed source format; 0 for the 4:2:0 frames,
// which no packed image matches.
int bytesPerPixel(ImageFormat format) {
  switch (format) {
    case VYNTRX::CV::RGBA:
    case VYNTRX::CV::BGRA:
      return 4;
    case VYNTRX::CV::RGB:
    case VYNTRX::CV::BGR:
      return 3;
    case VYNTRX::CV::GRAY:
      return 1;
    default:
      return 0;
  }
}

// The processor that reads a packed image of `channels` bytes a pixel. The
// configured source format serves when its pixel size fits. One that does
// not (BGRA or NV21 configured while the face path hands over packed RGB)
// would read past the buffer or misread it, so such an image is read as the
// packed layout it has; the processor for it is made on first use.
ImageProcess& processorFor(ModelSlot& slot, int channels) {
  if (bytesPerPixel(slot.processConfig.sourceFormat) == channels) return *slot.process;
  ImageFormat packed;
  switch (channels) {
    case 3:
      packed = VYNTRX::CV::RGB;
      break;
    case 4:
      packed = VYNTRX::CV::RGBA;
      break;
    case 1:
      packed = VYNTRX::CV::GRAY;
      break;
    default:
      throw std::invalid_argument("no pixel layout has " + std::to_string(channels) + " channels");
  }
  auto& process = slot.packedProcesses[packed];
  if (!process) {
    ImageProcess::Config config = slot.processConfig;
    config.sourceFormat = packed;
    process.reset(ImageProcess::create(config));
    if (!process) throw std::runtime_error("the runtime has no image processor for this layout");
  }
  return *process;
}

}  // namespace

void requireModel(const ModelSlot& slot, const char* modelName) {
  if (!slot.loaded()) throw std::runtime_error(std::string(modelName) + " is not loaded");
}

void requireImage(const CorvaneImageStruct& image) {
  if (image.pixels == nullptr) throw std::invalid_argument("the image has no pixels");
  if (image.width < 1 || image.height < 1 || image.channels < 1) {
    throw std::invalid_argument("the image is " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " with " +
                                std::to_string(image.channels) + " channels");
  }
}

std::vector<unsigned char> cropForModel(const ModelSlot& slot, const char* modelName,
                                        const CorvaneImageStruct& image, const PixelRect& rect) {
  requireModel(slot, modelName);
  requireImage(image);
  return cropImage(image.pixels, image.width, image.height, image.channels, rect.x0, rect.y0, rect.x1,
                   rect.y1);
}

void convertAndRun(ModelSlot& slot, const unsigned char* pixels, int width, int height,
                   int channels, const VYNTRX::CV::Matrix& matrix, bool normalizeInput) {
  ImageProcess& process = processorFor(slot, channels);
  process.setMatrix(matrix);
  const VYNTRX::ErrorCode converted = process.convert(pixels, width, height, 0, slot.input);
  if (converted != VYNTRX::NO_ERROR) {
    throw std::runtime_error("image conversion failed with code " + std::to_string(converted));
  }
  if (normalizeInput) normalizeTensorInPlace(slot.input);
  // A failed run leaves the previous outputs in place; they must not be
  // read as this input's answer.
  // The runtime keeps runs of different sessions apart where they share
  // process-wide state, so stages may run on several threads at once.
  const VYNTRX::ErrorCode ran = slot.interpreter->runSession(slot.session);
  if (ran != VYNTRX::NO_ERROR) {
    throw std::runtime_error("inference failed with code " + std::to_string(ran));
  }
}

std::unique_ptr<VYNTRX::Tensor> hostCopy(const VYNTRX::Tensor* output) {
  auto host = std::make_unique<VYNTRX::Tensor>(output, output->getDimensionType(), true);
  if (!output->copyToHostTensor(host.get()) || host->host<float>() == nullptr) {
    throw std::runtime_error("the model output cannot be copied");
  }
  return host;
}

const VYNTRX::Tensor* defaultOutput(const ModelSlot& slot) {
  const VYNTRX::Tensor* output = slot.interpreter->getSessionOutput(slot.session, nullptr);
  if (output == nullptr) throw std::runtime_error("the model has no output");
  return output;
}

void reportMissingOutput() {
  std::cerr << "Error: Output tensors not found or improperly sized." << std::endl;
}

VYNTRX::CV::Matrix letterboxMatrix(int cropWidth, int cropHeight, int side) {
  const float cw = static_cast<float>(cropWidth);
  const float ch = static_cast<float>(cropHeight);
  const float n = static_cast<float>(side);
  const float m = std::max(cw, ch) / n;
  VYNTRX::CV::Matrix matrix;
  matrix.reset();
  if (cropWidth > cropHeight) {
    matrix.setScale(1.0f / n, 1.0f / (ch / m));
  } else {
    matrix.setScale(1.0f / (cw / m), 1.0f / n);
  }
  matrix.postScale(cw, ch);
  return matrix;
}

VYNTRX::CV::Matrix stretchMatrix(int cropWidth, int cropHeight, int side) {
  VYNTRX::CV::Matrix matrix;
  matrix.reset();
  matrix.setScale(static_cast<float>(cropWidth) / static_cast<float>(side),
                  static_cast<float>(cropHeight) / static_cast<float>(side));
  return matrix;
}

FaceBox readBox(const nlohmann::json& location) {
  FaceBox box;
  box.left = location.at("left").get<int>();
  box.top = location.at("top").get<int>();
  box.width = location.at("width").get<int>();
  box.height = location.at("height").get<int>();
  return box;
}

bool reportStageFailure(nlohmann::json& document, const char* operation, const char* documentText,
                        const std::exception& error) {
  std::cerr << "Exception in " << operation << ": " << error.what() << std::endl;
  document["message"] = std::string(documentText) + error.what();
  document["success"] = false;
  return false;
}

AheadRun runAhead(const PixelRect& key, const std::function<std::unique_ptr<VYNTRX::Tensor>()>& run) noexcept {
  AheadRun entry;
  entry.key = key;
  try {
    entry.output = run();
  } catch (...) {
    entry.output.reset();
    entry.error = std::current_exception();
  }
  return entry;
}

void AheadQueue::record(const PixelRect& key,
                        const std::function<std::unique_ptr<VYNTRX::Tensor>()>& run) {
  runs.push_back(runAhead(key, run));
}

std::unique_ptr<VYNTRX::Tensor> takeOrRun(AheadQueue* queue, const PixelRect& key,
                                          const std::function<std::unique_ptr<VYNTRX::Tensor>()>& run) {
  if (queue != nullptr && queue->next < queue->runs.size()) {
    AheadRun& entry = queue->runs[queue->next];
    if (entry.key.x0 == key.x0 && entry.key.y0 == key.y0 && entry.key.x1 == key.x1 &&
        entry.key.y1 == key.y1) {
      ++queue->next;
      if (entry.error) std::rethrow_exception(entry.error);
      return std::move(entry.output);
    }
    queue->next = queue->runs.size();
  }
  return run();
}

nlohmann::json pointsToJson(const PointList& points) {
  nlohmann::json list = nlohmann::json::array();
  list.get_ref<nlohmann::json::array_t&>().reserve(points.size());
  for (const auto& p : points) list.push_back(nlohmann::json::array({p.first, p.second}));
  return list;
}

}  // namespace facecore

void normalizeTensorInPlace(VYNTRX::Tensor* tensor) {
  if (tensor == nullptr) return;
  // The product of the extents is the element count; the pass is bounded
  // by the storage all the same.
  const int64_t stored = tensor->elementSize();
  int64_t count = 1;
  for (int extent : tensor->shape()) {
    count *= extent;
    if (count < 1 || count > stored) break;
  }
  count = std::min(count, stored);
  float* data = tensor->host<float>();
  if (count < 1 || data == nullptr) return;
  for (int64_t i = 0; i < count; ++i) data[i] /= 255.0f;
}
