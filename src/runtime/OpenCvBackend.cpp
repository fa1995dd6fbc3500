// The OpenCV backend: a session's own cv::dnn::Net, read from the model
// bytes. It takes any input shape (the network checks them on each run) and
// can compute the model's inner tensors, which is why it is the fallback of
// every model and the oracle the XNNPACK path is tested against.
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "runtime/Backend.h"
#include "runtime/Quiet.h"

namespace VYNTRX {
namespace {

// Builds an OpenCV network from model bytes; an empty net on failure, with
// the reason in `error`. OpenCV throws and logs on bad models: both are kept
// inside.
cv::dnn::Net parseNet(const std::vector<char>& bytes, std::string* error) {
  try {
    QuietOpenCV quiet;
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    if (net.empty()) {
      *error = "the model has no layers";
      return cv::dnn::Net();
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
  } catch (const std::exception& e) {
    *error = oneLine(e.what());
  } catch (...) {
    *error = "unknown failure while reading the model";
  }
  return cv::dnn::Net();
}

// The network layer that computes the ONNX tensor `name`, or "" when there
// is none. OpenCV names a graph output's layer after the output and every
// other layer "onnx_node_output_0!" followed by the node's first output.
std::string layerOf(const cv::dnn::Net& net, const std::string& name) {
  if (name.empty()) return std::string();
  if (net.getLayerId(name) >= 0) return name;
  const std::string inner = "onnx_node_output_0!" + name;
  if (net.getLayerId(inner) >= 0) return inner;
  return std::string();
}

// Runs OpenCV with the session's thread count while it lives. OpenCV's
// count is process-wide, so the previous one comes back afterwards.
class ThreadCount {
 public:
  explicit ThreadCount(int n) : previous_(cv::getNumThreads()) {
    if (n != previous_) cv::setNumThreads(n);
  }
  ~ThreadCount() {
    if (cv::getNumThreads() != previous_) cv::setNumThreads(previous_);
  }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int previous_;
};

class OpenCvBackend : public Backend {
 public:
  OpenCvBackend(cv::dnn::Net net, const BackendRequest& request)
      : net_(std::move(net)), inputNames_(request.inputNames), threads_(request.threads) {
    setOutputs(request.outputs);
  }

  bool fixedShapes() const override { return false; }
  bool computes(const std::string& name) const override { return !layerOf(net_, name).empty(); }
  void setOutputs(const std::vector<std::string>& names) override {
    layers_.clear();
    for (const std::string& name : names) layers_.push_back(layerOf(net_, name));
  }

  ErrorCode run(const std::vector<const Tensor*>& inputs, std::string* why) override {
    std::vector<cv::Mat> results;
    try {
      QuietOpenCV quiet;
      ThreadCount threads(threads_);
      for (size_t k = 0; k < inputs.size(); ++k) {
        const Tensor& t = *inputs[k];
        // A view of the tensor's memory; the network copies it on setInput.
        const cv::Mat blob(t.dimensions(), t.shape().data(), CV_32F, t.host<float>());
        net_.setInput(blob, inputNames_[k]);
      }
      net_.forward(results, layers_);
    } catch (const cv::Exception& e) {
      *why = oneLine(e.what());
      return COMPUTE_SIZE_ERROR;  // OpenCV refuses inputs its layers cannot take
    } catch (const std::exception& e) {
      *why = oneLine(e.what());
      return RUN_FAILED;
    } catch (...) {
      *why = "unknown failure";
      return RUN_FAILED;
    }
    if (results.size() != layers_.size()) {
      *why = "the network returned the wrong number of outputs";
      return RUN_FAILED;
    }
    std::vector<std::vector<int>> shapes(results.size());
    for (size_t k = 0; k < results.size(); ++k) {
      cv::Mat& m = results[k];
      if (m.depth() != CV_32F) m.convertTo(m, CV_32F);
      if (!m.isContinuous()) m = m.clone();
      shapes[k].assign(m.size.p, m.size.p + m.dims);
    }
    results_.swap(results);
    shapes_.swap(shapes);
    return NO_ERROR;
  }

  size_t outputCount() const override { return results_.size(); }
  const std::vector<int>& outputShape(size_t k) const override { return shapes_[k]; }
  void readOutput(size_t k, float* dst) const override {
    std::memcpy(dst, results_[k].ptr<float>(), results_[k].total() * sizeof(float));
  }
  std::string summary() const override { return "OpenCV DNN"; }

 private:
  cv::dnn::Net net_;
  std::vector<std::string> inputNames_;
  int threads_;
  std::vector<std::string> layers_;  // the layer computing each output
  std::vector<cv::Mat> results_;
  std::vector<std::vector<int>> shapes_;
};

class OpenCvBackendKind : public BackendKind {
 public:
  explicit OpenCvBackendKind(const std::vector<char>& bytes) : bytes_(bytes) {}

  const char* name() const override { return "OpenCV"; }

  // The model is refused when OpenCV cannot read it or does not compute
  // one of its outputs: every session must be able to fall back here. The
  // network read here serves the first session.
  bool load(const OnnxInfo& info, std::string* error) override {
    // OpenCV 4.6 averages padded windows over the input pixels alone: a
    // model that counts the padding gets no OpenCV session (and the model
    // is not refused here, since another backend may compute it).
    refusal_ = info.averagesPadding.empty() ? std::string() : "OpenCV cannot run it: " + info.averagesPadding;
    if (!refusal_.empty()) return true;
    spare_ = parseNet(bytes_, error);
    if (spare_.empty()) return false;
    for (const OnnxValue& v : info.outputs) {
      if (layerOf(spare_, v.name).empty()) {
        *error = "the network does not compute output \"" + v.name + "\"";
        return false;
      }
    }
    return true;
  }

  bool savesInnerTensors() const override { return true; }

  std::unique_ptr<Backend> make(const BackendRequest& request, std::string* why, Refusal* refusal) override {
    *refusal = Refusal::kCannot;
    if (!refusal_.empty()) {
      *why = refusal_;
      return nullptr;
    }
    cv::dnn::Net net;
    if (!spare_.empty()) {
      net = spare_;
      spare_ = cv::dnn::Net();
    } else {
      net = parseNet(bytes_, why);
      if (net.empty()) return nullptr;
    }
    return std::unique_ptr<Backend>(new OpenCvBackend(std::move(net), request));
  }

  void releaseLoadState() override { spare_ = cv::dnn::Net(); }

 private:
  const std::vector<char>& bytes_;
  cv::dnn::Net spare_;
  std::string refusal_;  // why no session may run here; empty when they may
};

}  // namespace

std::unique_ptr<BackendKind> openCvBackendKind(const std::vector<char>& bytes) {
  return std::unique_ptr<BackendKind>(new OpenCvBackendKind(bytes));
}

}  // namespace VYNTRX
