#pragma once
#include <mutex>
#include <string>

namespace VYNTRX {

// Silences OpenCV's own log output and error printing while it lives, so
// that a failure inside the engine reaches the caller as our one stderr line
// and nothing else. The previous settings come back on destruction.
//
// Those settings, and the thread count a run sets, are process-wide (a new
// thread count rebuilds OpenCV's worker arena), so one thread's restore
// would pull them from under another thread's run: every OpenCV section of
// the runtime (reading a model, a run on the OpenCV path) holds one
// process-wide lock while it lives. Runs on the XNNPACK path and the pose
// solver, which uses no OpenCV, take no part in it. A runtime built without
// OpenCV (VYN_OPENCV off) has neither this class nor its lock.
class QuietOpenCV {
 public:
  QuietOpenCV();
  ~QuietOpenCV();
  QuietOpenCV(const QuietOpenCV&) = delete;
  QuietOpenCV& operator=(const QuietOpenCV&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  int previousLevel_;
  void* previousHandler_;
  void* previousUserdata_;
};

// The first line of a message, without OpenCV's "OpenCV(x.y) file:line:"
// preamble when a shorter reason follows, trimmed for one stderr line.
std::string oneLine(const std::string& message);

}  // namespace VYNTRX
