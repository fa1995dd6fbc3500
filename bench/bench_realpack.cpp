// bench_realpack: the face analysis core with the real model pack on a real
// photograph: scikit-image's astronaut framed as a 480 x 640 selfie (the
// demo's photo run frames it the same way), RGB as the face path hands a
// frame to the core.
//
// Every stage runs on the document the stages before it leave (detection,
// 98 points, eye state, occlusion, quality score, PFLD, head pose,
// brightness, clarity), on two cores: one whose sessions took the
// runtime's XNNPACK path where they could, and one made with
// VYNTRX_BACKEND=opencv (read at each session's creation, so both live in
// this process). The whole frame is timed three ways: stages in turn,
// stages side by side on the core's pool, and in turn on OpenCV alone.
// Repetitions are interleaved at random (the machine is shared); the table
// gives the medians of this run, each stage's share of the whole frame and
// the ratios. With VYN_ORT_DIR (OrtPeer.h) the models a frame runs (the
// eye-state model twice) are also timed alone in ONNX Runtime, one thread,
// in the same interleaved repetitions, as the yardstick of the whole frame.
//
// Before anything is timed: every model loads, detection finds exactly one
// face on the frame on both cores, and the side-by-side document equals the
// in-turn one. Which path each session took is read from the runtime's own
// report (VYNTRX_DEBUG=1 while the cores are built and run once).
//
// VYN_REAL_MODELS names the pack's folder and VYN_SELFIE_FRAME the frame
// (a binary PPM); the defaults are the build tree's. Without the pack the
// program says to run ./run models and exits 0 having timed nothing, so
// that ./run bench still runs the others.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Machine.h"
#include "CoreStages.h"
#include "MedianReporter.h"
#include "OrtPeer.h"
#include "ProcessMemory.h"

namespace {

using corestages::Impl;
using corestages::json;
using corestages::StageDocuments;
using corestages::StageEntry;

const char* const kPackFiles[] = {"facedet_yolo.trx", "landmark.trx",          "blink.trx",
                                  "face_occ.trx",     "face_qualityscore.trx", "PFLD_landmark.trx"};

std::string setting(const char* variable, const char* fallback) {
  const char* env = std::getenv(variable);
  return env != nullptr && *env != '\0' ? env : fallback;
}

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// A binary PPM with 8-bit samples; false for anything else.
bool readPpm(const std::string& path, Frame& frame) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  if (!(in >> magic >> frame.width >> frame.height >> maxValue) || magic != "P6" || maxValue != 255 ||
      frame.width <= 0 || frame.height <= 0)
    return false;
  in.get();  // the one whitespace byte before the samples
  frame.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  in.read(reinterpret_cast<char*>(frame.rgb.data()), static_cast<std::streamsize>(frame.rgb.size()));
  return static_cast<size_t>(in.gcount()) == frame.rgb.size();
}

// Sets (or clears, for null) an environment variable while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The runtime's path lines, caught from standard error while it lives; the
// other lines go back to standard error.
class PathReport {
 public:
  PathReport() : debug_("VYNTRX_DEBUG", "1") {
    std::fflush(stderr);
    std::cerr.flush();
    saved_ = dup(STDERR_FILENO);
    sink_ = std::tmpfile();
    if (saved_ >= 0 && sink_ != nullptr) dup2(fileno(sink_), STDERR_FILENO);
  }
  ~PathReport() { finish(); }
  PathReport(const PathReport&) = delete;
  PathReport& operator=(const PathReport&) = delete;

  // The path each model file took, by file name: "XNNPACK" or "OpenCV
  // (why)"; a later line (new input shapes) replaces an earlier one.
  std::map<std::string, std::string> finish() {
    if (sink_ == nullptr) return paths_;
    std::fflush(stderr);
    std::cerr.flush();
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    std::rewind(sink_);
    char line[1024];
    while (std::fgets(line, sizeof line, sink_) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!take(text)) std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::fclose(sink_);
    sink_ = nullptr;
    return paths_;
  }

 private:
  // "VYNTRX: <model file>: XNNPACK path (...)" or "...: OpenCV path (why)".
  bool take(const std::string& text) {
    static const std::string prefix = "VYNTRX: ";
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t xnn = text.find(": XNNPACK path"), cv = text.find(": OpenCV path");
    const size_t cut = xnn != std::string::npos ? xnn : cv;
    if (cut == std::string::npos) return false;
    std::string model = text.substr(prefix.size(), cut - prefix.size());
    model = model.substr(model.rfind('/') + 1);
    if (xnn != std::string::npos) {
      paths_[model] = "XNNPACK";
    } else {
      const size_t open = text.find('(', cv);
      paths_[model] = open == std::string::npos ? "OpenCV" : "OpenCV " + text.substr(open);
    }
    return true;
  }

  ScopedEnv debug_;
  int saved_ = -1;
  std::FILE* sink_ = nullptr;
  std::map<std::string, std::string> paths_;
};

// One core built from the pack, the documents its stages start from and
// the path each of its sessions took.
struct Core {
  Impl impl;
  bool built = false;
  StageDocuments documents;
  std::map<std::string, std::string> paths;
};

void buildCore(Core& core, const std::string& dir, const CorvaneImageStruct& image, bool sideBySide,
               bool openCvOnly) {
  const ScopedEnv backend("VYNTRX_BACKEND", openCvOnly ? "opencv" : nullptr);
  PathReport report;
  core.impl.parallelStages = sideBySide;
  core.built = core.impl.Build(dir.c_str(), 1, corestages::everyModel());
  if (core.built) core.documents = corestages::documentsOf(core.impl, image);
  core.paths = report.finish();
}

// The one face detection left in the document, as text; empty unless
// there is exactly one.
std::string oneFace(const json& detected) {
  if (corestages::faceCount(detected) != 1) return "";
  const json& face = detected["face_list"][0];
  const json& box = face["location"];
  char text[160];
  std::snprintf(text, sizeof text, "box %dx%d at (%d,%d), probability %.2f", box["width"].get<int>(),
                box["height"].get<int>(), box["left"].get<int>(), box["top"].get<int>(),
                face["face_probability"].get<double>());
  return text;
}

// A temporary folder holding the pack's files as links, with blink.trx
// linked to the pack's peer/blink.trx; empty when there is no peer. The
// folder is removed at exit.
std::string peerFolder(const std::string& pack) {
  if (!exists(pack + "/peer/blink.trx")) return "";
  char* absolute = realpath(pack.c_str(), nullptr);
  if (absolute == nullptr) return "";
  const std::string dir = absolute;
  std::free(absolute);
  char tmpl[] = "/tmp/bench_realpack_peer_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "";
  static std::string folder;
  folder = tmpl;
  for (const char* file : kPackFiles) {
    const std::string target = std::string(file) == "blink.trx" ? dir + "/peer/blink.trx" : dir + "/" + file;
    if (symlink(target.c_str(), (folder + "/" + file).c_str()) != 0) return "";
  }
  std::atexit([] {
    for (const char* file : kPackFiles) unlink((folder + "/" + file).c_str());
    rmdir(folder.c_str());
  });
  return folder;
}

struct Setup {
  std::string dir;
  Frame frame;
  CorvaneImageStruct image;
  Core xnn, xnnSideBySide, xnnEyesInTurn, openCv;
  // The eye-state model before the trained one (the pack's peer/blink.trx,
  // the iris network), timed on the same frame in the same run: a core of
  // each path built from a folder whose blink.trx is the peer.
  std::string peerDir;
  Core xnnPeer, openCvPeer;
  std::string face;
  // What a first whole frame of a side-by-side core added to the heap in
  // use and to the resident set, in KiB: [0] eyes in turn, [1] eyes side
  // by side.
  long firstFrameHeapKiB[2] = {0, 0}, firstFrameResidentKiB[2] = {0, 0};
  bool secondSessionMade = false;
  // ONNX Runtime (VYN_ORT_DIR), which times the models a frame runs alone.
  std::unique_ptr<OrtPeer> ort;
};

// The heap memory in use in KiB, over every arena.
long heapInUseKiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

const char* const kXnn = "/xnnpack";
const char* const kCv = "/opencv";
const char* const kWhole = "BM_WholeFrame";
const char* const kWholeSideBySide = "BM_WholeFrameSideBySide";
const char* const kWholeEyesInTurn = "BM_WholeFrameSideBySideEyesInTurn";
const char* const kEyePeer = "BM_StageEyeStatePeer";
const char* const kFrameModelsOrt = "BM_FrameModels/ort";
// The model runs of one whole frame with one face, in the order its stages
// make them: the eye-state model runs once for each eye.
const char* const kFrameModels[] = {"facedet_yolo.trx", "landmark.trx",          "blink.trx",        "blink.trx",
                                    "face_occ.trx",     "face_qualityscore.trx", "PFLD_landmark.trx"};

// ONNX Runtime's milliseconds for one frame's model runs; negative when a
// model does not run there.
double frameModelsOrt(Setup& s) {
  double ms = 0;
  for (const char* file : kFrameModels) {
    const double t = s.ort->run(s.dir + "/" + file);
    if (t < 0) return -1;
    ms += t;
  }
  return ms;
}

const StageEntry& eyeStage() {
  for (const StageEntry& stage : corestages::stages()) {
    if (std::strcmp(stage.name, "BM_StageEyeState") == 0) return stage;
  }
  std::abort();
}

void registerBenchmarks(Setup& s) {
  const json switches = corestages::everyStage();
  auto add = [](const std::string& name, std::function<void(benchmark::State&)> body) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(body))
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.2)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  };
  for (const StageEntry& stage : corestages::stages()) {
    for (Core* core : {&s.xnn, &s.openCv}) {
      add(std::string(stage.name) + (core == &s.xnn ? kXnn : kCv), [&s, &stage, core](benchmark::State& state) {
        corestages::timeStage(state, core->impl, s.image, core->documents.*stage.start, stage.run);
      });
    }
  }
  if (s.xnnPeer.built && s.openCvPeer.built) {
    for (Core* core : {&s.xnnPeer, &s.openCvPeer}) {
      add(std::string(kEyePeer) + (core == &s.xnnPeer ? kXnn : kCv), [&s, core](benchmark::State& state) {
        corestages::timeStage(state, core->impl, s.image, core->documents.withLandmarks, eyeStage().run);
      });
    }
  }
  add(std::string(kWhole) + kXnn,
      [&s, switches](benchmark::State& state) { corestages::timeWholeFrame(state, s.xnn.impl, s.image, switches); });
  add(std::string(kWholeSideBySide) + kXnn, [&s, switches](benchmark::State& state) {
    corestages::timeWholeFrameSideBySide(state, s.xnn.impl, s.xnnSideBySide.impl, s.image, switches);
  });
  add(std::string(kWholeEyesInTurn) + kXnn, [&s, switches](benchmark::State& state) {
    corestages::timeWholeFrameSideBySide(state, s.xnn.impl, s.xnnEyesInTurn.impl, s.image, switches);
  });
  add(std::string(kWhole) + kCv, [&s, switches](benchmark::State& state) {
    corestages::timeWholeFrame(state, s.openCv.impl, s.image, switches);
  });
  if (s.ort != nullptr && frameModelsOrt(s) >= 0) {  // the first runs make the sessions
    benchmark::RegisterBenchmark(kFrameModelsOrt,
                                 [&s](benchmark::State& state) {
                                   for (auto _ : state) {
                                     const double ms = frameModelsOrt(s);
                                     if (ms < 0) {
                                       state.SkipWithError("ONNX Runtime run failed");
                                       return;
                                     }
                                     state.SetIterationTime(ms / 1000.0);
                                   }
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->MinTime(0.2)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  } else if (s.ort != nullptr) {
    std::printf("bench_realpack: ONNX Runtime cannot run the pack in %s (the kit's float16 form?): not timed\n",
                s.dir.c_str());
  }
}

std::string pathOf(const Core& core, const char* file) {
  const auto it = core.paths.find(file);
  return it == core.paths.end() ? "(not reported)" : it->second;
}

void printRatio(const char* what, double a, double b) {
  if (a > 0 && b > 0) std::printf("%-44s %7.2f\n", what, a / b);
}

void printTable(const Setup& s, const MedianReporter& r) {
  std::printf("\nreal pack %s, frame %dx%d (astronaut selfie), one face: %s\n", s.dir.c_str(), s.frame.width,
              s.frame.height, s.face.c_str());
  std::printf("\n%-24s %-22s %-22s %s\n", "model", "XNNPACK core", "side-by-side core", "OpenCV core");
  for (const char* file : kPackFiles) {
    std::printf("%-24s %-22s %-22s %s\n", file, pathOf(s.xnn, file).c_str(), pathOf(s.xnnSideBySide, file).c_str(),
                pathOf(s.openCv, file).c_str());
  }

  const double wholeXnn = r.median(std::string(kWhole) + kXnn);
  const double wholeSide = r.median(std::string(kWholeSideBySide) + kXnn);
  const double wholeEyesInTurn = r.median(std::string(kWholeEyesInTurn) + kXnn);
  const double wholeCv = r.median(std::string(kWhole) + kCv);
  auto share = [](double part, double whole) { return part > 0 && whole > 0 ? 100.0 * part / whole : 0.0; };
  std::printf("\n%-26s %12s %7s %12s %7s %9s\n", "stage (median us)", "XNNPACK", "share", "OpenCV", "share",
              "xnn/cv");
  double sumXnn = 0, sumCv = 0;
  for (const StageEntry& stage : corestages::stages()) {
    const double x = r.median(std::string(stage.name) + kXnn), c = r.median(std::string(stage.name) + kCv);
    if (x > 0) sumXnn += x;
    if (c > 0) sumCv += c;
    std::printf("%-26s %12.1f %6.1f%% %12.1f %6.1f%% %9.2f\n", stage.label, x, share(x, wholeXnn), c,
                share(c, wholeCv), x > 0 && c > 0 ? x / c : 0.0);
  }
  const double peerXnn = r.median(std::string(kEyePeer) + kXnn), peerCv = r.median(std::string(kEyePeer) + kCv);
  if (peerXnn > 0 || peerCv > 0) {
    std::printf("%-26s %12.1f %7s %12.1f %7s %9.2f\n", "  the peer's (iris network)", peerXnn, "", peerCv, "",
                peerXnn > 0 && peerCv > 0 ? peerXnn / peerCv : 0.0);
  }
  std::printf("%-26s %12.1f %6.1f%% %12.1f %6.1f%% %9.2f\n", "sum of the stages", sumXnn, share(sumXnn, wholeXnn),
              sumCv, share(sumCv, wholeCv), sumCv > 0 ? sumXnn / sumCv : 0.0);
  std::printf("%-26s %12.1f %7s %12.1f %7s %9.2f\n", "whole frame, in turn", wholeXnn, "", wholeCv, "",
              wholeXnn > 0 && wholeCv > 0 ? wholeXnn / wholeCv : 0.0);
  std::printf("%-26s %12.1f\n", "whole frame, side by side", wholeSide);
  std::printf("%-26s %12.1f\n", "  the same, eyes in turn", wholeEyesInTurn);
  std::printf("first frame, eyes in turn:      +%ld KiB heap in use, +%ld KiB resident\n", s.firstFrameHeapKiB[0],
              s.firstFrameResidentKiB[0]);
  std::printf("first frame, eyes side by side: +%ld KiB heap in use, +%ld KiB resident (second eye-state session %s)\n",
              s.firstFrameHeapKiB[1], s.firstFrameResidentKiB[1], s.secondSessionMade ? "made" : "NOT MADE");

  std::printf("\n");
  const double eyeXnn = r.median(std::string(eyeStage().name) + kXnn);
  const double eyeCv = r.median(std::string(eyeStage().name) + kCv);
  printRatio("eye state / the peer's (XNNPACK)", eyeXnn, peerXnn);
  printRatio("eye state / the peer's (OpenCV)", eyeCv, peerCv);
  printRatio("side by side / in turn (XNNPACK)", wholeSide, wholeXnn);
  printRatio("eyes side by side / eyes in turn (XNNPACK)", wholeSide, wholeEyesInTurn);
  printRatio("XNNPACK / OpenCV, whole frame in turn", wholeXnn, wholeCv);
  printRatio("side by side (XNNPACK) / in turn (OpenCV)", wholeSide, wholeCv);
  printRatio("sum of the stages / whole frame (XNNPACK)", sumXnn, wholeXnn);
  printRatio("sum of the stages / whole frame (OpenCV)", sumCv, wholeCv);
  const double ort = r.median(kFrameModelsOrt);
  if (ort > 0) {
    std::printf("\nthe frame's model runs alone in ONNX Runtime (one thread, fp32): %.1f us\n", ort);
    printRatio("whole frame in turn (XNNPACK) / ONNX Runtime's", wholeXnn, ort);
    printRatio("whole frame in turn (OpenCV) / ONNX Runtime's", wholeCv, ort);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  s.dir = setting("VYN_REAL_MODELS", VYN_DEFAULT_REAL_MODELS);
  for (const char* file : kPackFiles) {
    if (!exists(s.dir + "/" + file)) {
      std::printf("bench_realpack: no real model pack in %s (%s missing): run ./run models; nothing timed\n",
                  s.dir.c_str(), file);
      return 0;
    }
  }
  const std::string framePath = setting("VYN_SELFIE_FRAME", VYN_DEFAULT_SELFIE);
  if (!readPpm(framePath, s.frame)) {
    std::fprintf(stderr, "bench_realpack: cannot read the selfie frame %s (bench/selfie_frame.py writes it)\n",
                 framePath.c_str());
    return 1;
  }
  s.image = corestages::rgbImage(s.frame.rgb, s.frame.width, s.frame.height);

  buildCore(s.xnn, s.dir, s.image, false, false);
  buildCore(s.xnnSideBySide, s.dir, s.image, true, false);
  // Before its first frame, so that this core never makes the second session.
  s.xnnEyesInTurn.impl.eyesSideBySide = false;
  buildCore(s.xnnEyesInTurn, s.dir, s.image, true, false);
  buildCore(s.openCv, s.dir, s.image, false, true);
  s.peerDir = peerFolder(s.dir);
  if (!s.peerDir.empty()) {
    buildCore(s.xnnPeer, s.peerDir, s.image, false, false);
    buildCore(s.openCvPeer, s.peerDir, s.image, false, true);
    if (!s.xnnPeer.built || !s.openCvPeer.built) std::fprintf(stderr, "bench_realpack: the peer eye model did not load\n");
  } else {
    std::printf("bench_realpack: no %s/peer/blink.trx: the peer eye-state model is not timed\n", s.dir.c_str());
  }
  if (!s.xnn.built || !s.xnnSideBySide.built || !s.xnnEyesInTurn.built || !s.openCv.built) {
    std::fprintf(stderr, "bench_realpack: the pack in %s did not load (see above)\n", s.dir.c_str());
    return 1;
  }
  // A benchmark that times a failure path measures nothing: every stage
  // must see the one face, on both paths.
  for (const Core* core : {&s.xnn, &s.openCv}) {
    const char* which = core == &s.xnn ? "XNNPACK" : "OpenCV";
    if (oneFace(core->documents.detected).empty() || corestages::faceCount(core->documents.complete) != 1 ||
        core->documents.complete.value("message", "") != "Success") {
      std::fprintf(stderr, "bench_realpack: on the %s core the frame gave %d faces (whole frame: %s); nothing timed\n",
                   which, corestages::faceCount(core->documents.detected),
                   core->documents.complete.value("message", "no message").c_str());
      return 1;
    }
  }
  s.face = oneFace(s.xnn.documents.detected);
  // On cores of their own: what a first whole frame adds with the eyes in
  // turn and with the eyes side by side (it makes and runs the second
  // session), to the heap in use and to the resident set.
  for (bool eyes : {false, true}) {
    Impl probe;
    probe.parallelStages = true;
    probe.eyesSideBySide = eyes;
    if (!probe.Build(s.dir.c_str(), 1, corestages::everyModel())) continue;
    corestages::QuietStdout quiet;
    const long heap = heapInUseKiB(), resident = residentKiB();
    json document;
    probe.InferSingleImageFromBuffer(s.image, corestages::everyStage(), document);
    s.firstFrameHeapKiB[eyes] = heapInUseKiB() - heap;
    s.firstFrameResidentKiB[eyes] = residentKiB() - resident;
    if (eyes) s.secondSessionMade = probe.eyeBlinkSecond.loaded();
  }

  if (!initializeInterleaved(argc, argv)) return 1;
  s.ort.reset(OrtPeer::fromEnvironment(VYN_ORT_PEER));
  registerBenchmarks(s);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(s, reporter);
  benchmark::Shutdown();
  return 0;
}
