#pragma once
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "chain/AuthenticationContext.h"
#include "core/BaseCore.h"
#include "core/CorvaneImageStruct.h"
#include "core/ImageFormat.h"

class StrategyHandler;

// One liveness verification service: the face analysis core with its
// models, the run's context, and the handler chain it installs in the
// process-wide chain. One service exists at a time, reached through
// detector. Every method runs on the host's calling thread.
class VarnelFaceDetectionService {
 public:
  // Loads the models named by modelSet from modelDir, creates the context,
  // installs the handler chain and the inference switches, and fills the
  // strategy list (drawn at random when the configuration asks for it).
  VarnelFaceDetectionService(const std::string& modelDir, ImageFormat format,
                             nlohmann::json modelSet);
  // The model-less form: an empty core, no context, no strategy handler.
  // The arguments are not used.
  VarnelFaceDetectionService(const void* bytes, size_t size, ImageFormat format);
  ~VarnelFaceDetectionService();
  VarnelFaceDetectionService(const VarnelFaceDetectionService&) = delete;
  VarnelFaceDetectionService& operator=(const VarnelFaceDetectionService&) = delete;

  // Copies the descriptor into the context and runs the chain on it.
  bool detectFace(CorvaneImageStruct image);
  // Refills the strategy handler's list from the configured or a randomly
  // drawn sequence of action names.
  void rebuildStrategyChain(bool random);
  void setActionStateCallback(AuthenticationContext::StateCallback callback);
  void setActionDoneCallback(AuthenticationContext::DoneCallback callback);
  // Host code 99 marks the colour-light sequence finished; others are ignored.
  void updateState(int code);
  // Starts a new run on the same models.
  void reset();
  // Frees the context; the core keeps its models.
  void release();

  BaseCore core;
  AuthenticationContext* context = nullptr;    // owned; null after release
  StrategyHandler* strategyHandler = nullptr;  // owned by the chain

  static VarnelFaceDetectionService* detector;
};
