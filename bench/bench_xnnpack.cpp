// bench_xnnpack: every model the engine ships, run by libVYNTRX on its
// XNNPACK path and on OpenCV's DNN module (VYNTRX_BACKEND=opencv), one
// thread each, on the same file and the same random input; XNNPACK also at
// four threads. Repetitions are interleaved at random (the machine is
// shared), and the table gives the ratios of the medians of this run.
//
// Resident memory per loaded model: each model is loaded (interpreter,
// session, one run) in a child process of its own, once per path, and the
// growth of its resident set is reported.
//
// ONNX Runtime (npm onnxruntime-node, one thread) as a yardstick when
// VYN_ORT_DIR names the folder it was installed into (npm install
// --ignore-scripts onnxruntime-node, outside the source tree): a node
// co-process (ort/ort_peer.js) times each of its runs, and those times join
// the same interleaved repetitions.
//
// Models: the stand-ins (VYN_BENCH_STANDINS) and every .trx / .onnx file of
// the folders in VYN_BENCH_MODELS (':'-separated; default: the real pack in
// the build tree).
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Machine.h"
#include "MedianReporter.h"
#include "OrtPeer.h"
#include "ProcessMemory.h"
#include "runtime/VYNTRX.h"

namespace {

using VYNTRX::Interpreter;
using VYNTRX::Session;

struct Model {
  std::string file, name;
};

std::vector<Model> modelsIn(const std::string& dir, const std::string& prefix) {
  std::vector<Model> models;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      const bool trx = n.size() > 4 && n.compare(n.size() - 4, 4, ".trx") == 0;
      const bool onnx = n.size() > 5 && n.compare(n.size() - 5, 5, ".onnx") == 0;
      if (trx || onnx) models.push_back({dir + "/" + n, prefix + n.substr(0, n.rfind('.'))});
    }
    closedir(d);
  }
  std::sort(models.begin(), models.end(), [](const Model& a, const Model& b) { return a.name < b.name; });
  return models;
}

struct Loaded {
  std::shared_ptr<Interpreter> net;
  Session* session = nullptr;
};

Loaded load(const Model& m, bool openCv, int threads) {
  if (openCv) setenv("VYNTRX_BACKEND", "opencv", 1);
  Loaded l;
  l.net = Interpreter::createFromFile(m.file.c_str());
  if (l.net) {
    VYNTRX::ScheduleConfig c;
    c.numThread = threads;
    l.session = l.net->createSession(c);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    if (l.session != nullptr)
      for (auto& in : l.net->getSessionInputAll(l.session))
        for (int k = 0; k < in.second->elementSize(); ++k) in.second->host<float>()[k] = u(rng);
  }
  unsetenv("VYNTRX_BACKEND");
  return l;
}

void runModel(benchmark::State& state, const Model& m, bool openCv, int threads) {
  Loaded l = load(m, openCv, threads);
  if (l.session == nullptr || l.net->runSession(l.session) != VYNTRX::NO_ERROR) {
    state.SkipWithError("cannot run the model");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(l.net->runSession(l.session));
}

// ONNX Runtime, when VYN_ORT_DIR asks for it; null otherwise.
OrtPeer* ortPeer = nullptr;

void runOrt(benchmark::State& state, const Model& m) {
  if (ortPeer->run(m.file) < 0) {  // the first run makes the session
    state.SkipWithError("ONNX Runtime cannot run the model");
    return;
  }
  for (auto _ : state) {
    const double ms = ortPeer->run(m.file);
    if (ms < 0) {
      state.SkipWithError("ONNX Runtime run failed");
      return;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}

// Resident-set growth (KiB) of loading and running `m` once, measured in a
// child so that models do not share an allocator's pages; -1 on failure.
long loadedKb(const Model& m, bool openCv) {
  int fd[2];
  if (pipe(fd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const long before = residentKiB();
    Loaded l = load(m, openCv, 1);
    long grown = -1;
    if (l.session != nullptr && l.net->runSession(l.session) == VYNTRX::NO_ERROR) grown = residentKiB() - before;
    if (write(fd[1], &grown, sizeof grown) != sizeof grown) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  long grown = -1;
  if (pid < 0 || read(fd[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(fd[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return grown;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Model> models = modelsIn(VYN_BENCH_STANDINS, "standin/");
  const char* dirs = std::getenv("VYN_BENCH_MODELS");
  std::stringstream list(dirs != nullptr ? dirs : VYN_BENCH_REAL);
  for (std::string dir; std::getline(list, dir, ':');)
    for (const Model& m : modelsIn(dir, "real/")) models.push_back(m);

  std::map<std::string, std::pair<long, long>> memory;  // before any thread exists
  for (const Model& m : models) memory[m.name] = {loadedKb(m, true), loadedKb(m, false)};

  if (!initializeInterleaved(argc, argv)) return 1;
  struct Variant {
    const char* suffix;
    bool openCv;
    int threads;
  };
  const Variant variants[] = {{"/opencv", true, 1}, {"/xnnpack", false, 1}, {"/xnnpack_4t", false, 4}};
  for (const Model& m : models)
    for (const Variant& v : variants)
      benchmark::RegisterBenchmark((m.name + v.suffix).c_str(),
                                   [m, v](benchmark::State& s) { runModel(s, m, v.openCv, v.threads); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.2)
          ->Repetitions(7)
          ->ReportAggregatesOnly(true);
  if ((ortPeer = OrtPeer::fromEnvironment(VYN_ORT_PEER)) != nullptr)
    for (const Model& m : models)
      benchmark::RegisterBenchmark((m.name + "/ort").c_str(), [m](benchmark::State& s) { runOrt(s, m); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->MinTime(0.2)
          ->Repetitions(7)
          ->ReportAggregatesOnly(true);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-44s %8s %8s %8s %8s %8s %8s %9s %9s\n", "model (median ms, 1 thread)", "OpenCV", "XNNPACK",
              "cv/xnn", "ORT", "xnn/ORT", "XNN 4t", "RSS cv", "RSS xnn");
  for (const Model& m : models) {
    const double o = reporter.median(m.name + "/opencv"), x = reporter.median(m.name + "/xnnpack"),
                 x4 = reporter.median(m.name + "/xnnpack_4t"), r = reporter.median(m.name + "/ort");
    const auto mem = memory[m.name];
    std::printf("%-44s %8.3f %8.3f %7.2fx %8.3f %8.2f %8.3f %7.1fMB %7.1fMB\n", m.name.c_str(), o, x,
                o > 0 && x > 0 ? o / x : 0.0, r, r > 0 && x > 0 ? x / r : 0.0, x4, mem.first / 1024.0,
                mem.second / 1024.0);
  }
  delete ortPeer;
  benchmark::Shutdown();
  return 0;
}
