#include "runtime/Quiet.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

namespace VYNTRX {
namespace {

// OpenCV reports through cv::error, which would print when its dump flag is
// set; this handler keeps it quiet (the exception is still thrown).
int silentErrorHandler(int, const char*, const char*, const char*, int, void*) { return 0; }

std::recursive_mutex& openCvLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

QuietOpenCV::QuietOpenCV() : lock_(openCvLock()) {
  previousLevel_ = static_cast<int>(cv::utils::logging::getLogLevel());
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  previousUserdata_ = nullptr;
  previousHandler_ = reinterpret_cast<void*>(cv::redirectError(silentErrorHandler, nullptr, &previousUserdata_));
}

QuietOpenCV::~QuietOpenCV() {
  cv::redirectError(reinterpret_cast<cv::ErrorCallback>(previousHandler_), previousUserdata_);
  cv::utils::logging::setLogLevel(static_cast<cv::utils::logging::LogLevel>(previousLevel_));
}

std::string oneLine(const std::string& message) {
  std::string s = message;
  // "OpenCV(4.6.0) /path/file.cpp:123: error: (-2:Unspecified error) reason in function 'f'"
  const std::string marker = "error: ";
  const size_t at = s.find(marker);
  if (s.rfind("OpenCV(", 0) == 0 && at != std::string::npos) s = s.substr(at + marker.size());
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() > 300) s = s.substr(0, 300) + "...";
  return s;
}

}  // namespace VYNTRX
