#pragma once
#include <string>

namespace VYNTRX {

// Silences OpenCV's own log output and error printing while it lives, so
// that a failure inside the engine reaches the caller as our one stderr line
// and nothing else. The previous settings come back on destruction.
class QuietOpenCV {
 public:
  QuietOpenCV();
  ~QuietOpenCV();
  QuietOpenCV(const QuietOpenCV&) = delete;
  QuietOpenCV& operator=(const QuietOpenCV&) = delete;

 private:
  int previousLevel_;
  void* previousHandler_;
  void* previousUserdata_;
};

// The first line of a message, without OpenCV's "OpenCV(x.y) file:line:"
// preamble when a shorter reason follows, trimmed for one stderr line.
std::string oneLine(const std::string& message);

}  // namespace VYNTRX
