/*
 * Forwards each call to the implementation object it owns, which keeps the model and session types
 * out of the public header.
 */
#include "core/BaseCore.h"

#include "core/BaseCoreImpl.h"

BaseCore::BaseCore() : impl_(std::make_unique<BaseCoreImpl>()) {}

// Defaulted here because destroying impl_ needs the complete BaseCoreImpl type.
BaseCore::~BaseCore() = default;

bool BaseCore::Build(const char* modelDir, ImageFormat format, nlohmann::json modelSet) {
  return impl_->Build(modelDir, format, std::move(modelSet));
}

bool BaseCore::InferSingleImageFromBuffer(CorvaneImageStruct image, nlohmann::json switches,
                                          nlohmann::json& document) {
  return impl_->InferSingleImageFromBuffer(image, std::move(switches), document);
}

void BaseCore::SetParallelStages(bool on) { impl_->parallelStages = on; }
