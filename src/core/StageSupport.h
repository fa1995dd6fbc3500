#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/BaseCoreImpl.h"
#include "core/FaceGeometry.h"

// What the stages share: checks before a model slot or the frame is used,
// feeding a slot and reading its output, the crop matrices, and the
// reporting of failures.
namespace facecore {

// Raises std::runtime_error naming the model when the slot is empty, so a
// stage never runs an empty slot.
void requireModel(const ModelSlot& slot, const char* modelName);

// Raises std::invalid_argument for a descriptor without pixels or with a
// non-positive width, height or channel count.
void requireImage(const CorvaneImageStruct& image);

// The bytes of rect (a non-empty rectangle inside the frame) for a stage
// about to run slot: raises when the model is not loaded or the descriptor
// cannot be read.
std::vector<unsigned char> cropForModel(const ModelSlot& slot, const char* modelName,
                                        const CorvaneImageStruct& image, const PixelRect& rect);

// Converts a packed width x height image of `channels` bytes a pixel into
// the slot's input tensor through `matrix`, then runs the session. The
// configured source format is used when its bytes per pixel match
// `channels`; otherwise the image is read as the packed layout it has (3
// bytes RGB, 4 bytes RGBA, 1 byte grey). Raises on any runtime failure.
void convertAndRun(ModelSlot& slot, const unsigned char* pixels, int width, int height,
                   int channels, const VYNTRX::CV::Matrix& matrix,
                   bool normalizeInput = false);

// A host copy of an output tensor in its own layout. Raises when the copy
// fails.
std::unique_ptr<VYNTRX::Tensor> hostCopy(const VYNTRX::Tensor* output);

// The slot's default output; raises when the model has none.
const VYNTRX::Tensor* defaultOutput(const ModelSlot& slot);

// Writes "Error: Output tensors not found or improperly sized." on standard
// error.
void reportMissingOutput();

// Tensor pixel (x, y) samples crop point (m x, m y), m = max(cw, ch) / side:
// the crop's longer side spans the input, aligned to the top-left corner.
VYNTRX::CV::Matrix letterboxMatrix(int cropWidth, int cropHeight, int side);

// Tensor pixel (x, y) samples crop point (x cw / side, y ch / side).
VYNTRX::CV::Matrix stretchMatrix(int cropWidth, int cropHeight, int side);

// The four ints of a "location" object.
FaceBox readBox(const nlohmann::json& location);

// The stage pattern for a caught exception: "Exception in <operation>: "
// and the text on standard error, "message" = documentText + the text,
// "success" = false. Returns false.
bool reportStageFailure(nlohmann::json& document, const char* operation, const char* documentText,
                        const std::exception& error);

// What a stage gets for the run at key: the next run of the queue when it
// was made for key (its exception raised again here), else `run` called
// now. A key out of turn ends the queue, so a stage never takes another
// crop's answer. A null queue always calls `run`.
std::unique_ptr<VYNTRX::Tensor> takeOrRun(AheadQueue* queue, const PixelRect& key,
                                          const std::function<std::unique_ptr<VYNTRX::Tensor>()>& run);

// A point list as the document holds it: an array of [x, y] integer pairs.
nlohmann::json pointsToJson(const PointList& points);

}  // namespace facecore
