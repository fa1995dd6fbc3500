#pragma once
// ONNX Runtime as a yardstick: a node co-process (ort/ort_peer.js) that
// runs a model file once per request, one thread, on random inputs of the
// model's declared shapes, and answers with the time of that run. It needs
// npm's onnxruntime-node installed into a folder outside the source tree
// (npm install --ignore-scripts onnxruntime-node); VYN_ORT_DIR names it.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

class OrtPeer {
 public:
  // The peer for the folder VYN_ORT_DIR names; null when it is not set or
  // the co-process cannot be started. `script` is ort_peer.js.
  static OrtPeer* fromEnvironment(const char* script) {
    const char* dir = std::getenv("VYN_ORT_DIR");
    if (dir == nullptr || *dir == '\0') return nullptr;
    int in[2], out[2];
    if (pipe(in) != 0) return nullptr;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return nullptr;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("node", "node", script, dir, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
      close(in[1]);
      close(out[0]);
      return nullptr;
    }
    return new OrtPeer(pid, fdopen(in[1], "w"), fdopen(out[0], "r"));
  }

  ~OrtPeer() {
    if (to_ != nullptr) std::fclose(to_);  // the peer ends at the end of its input
    if (from_ != nullptr) std::fclose(from_);
    waitpid(pid_, nullptr, 0);
  }
  OrtPeer(const OrtPeer&) = delete;
  OrtPeer& operator=(const OrtPeer&) = delete;

  // Milliseconds of one run of `file` (the first run of a file also makes
  // its session); negative on failure.
  double run(const std::string& file) {
    if (to_ == nullptr || from_ == nullptr) return -1;
    std::fprintf(to_, "%s\n", file.c_str());
    std::fflush(to_);
    char line[512];
    if (std::fgets(line, sizeof line, from_) == nullptr) return -1;
    if (std::strncmp(line, "error", 5) == 0) return -1;
    return std::strtod(line, nullptr);
  }

 private:
  OrtPeer(pid_t pid, FILE* to, FILE* from) : pid_(pid), to_(to), from_(from) {}
  pid_t pid_;
  FILE* to_;
  FILE* from_;
};
