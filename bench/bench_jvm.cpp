// Frames per second through IdentityFace.processImage from a Java loop
// (a JVM embedded in this process loads the real libvynEngine.so), next to
// the analysis core's own time for the same upright frame, measured in the
// same run. The difference is what the host path adds per frame: JNI,
// copy, rotation, conversion, the handler chain and the host callbacks.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Machine.h"
#include "core/BaseCore.h"
#include "imgutil/jimgutil.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kRotation = 90;

// A steady face for the stand-in models: (200, 100, 150) everywhere.
std::vector<unsigned char> paintedFrame() {
  std::vector<unsigned char> nv21(kWidth * kHeight * 3 / 2);
  const int r = 200, g = 100, b = 150;
  auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
  std::fill(nv21.begin(), nv21.begin() + kWidth * kHeight, clamp(0.299 * r + 0.587 * g + 0.114 * b));
  for (size_t i = kWidth * kHeight; i < nv21.size(); i += 2) {
    nv21[i] = clamp(128 + 0.5 * r - 0.4187 * g - 0.0813 * b);
    nv21[i + 1] = clamp(128 - 0.1687 * r - 0.3313 * g + 0.5 * b);
  }
  return nv21;
}

JavaVM* startJvm() {
  static JavaVM* vm = nullptr;
  if (vm != nullptr) return vm;
  std::string classPath = "-Djava.class.path=" VYN_BENCH_CLASSPATH;
  std::string libraryPath = "-Djava.library.path=" VYN_ENGINE_DIR;
  JavaVMOption options[2] = {{const_cast<char*>(classPath.c_str()), nullptr},
                             {const_cast<char*>(libraryPath.c_str()), nullptr}};
  JavaVMInitArgs args{JNI_VERSION_1_6, 2, options, JNI_FALSE};
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) vm = nullptr;
  return vm;
}

struct Loop {
  JNIEnv* env = nullptr;
  jclass cls = nullptr;
  jmethodID run = nullptr;
};

bool setUpLoop(Loop& loop, const std::vector<unsigned char>& nv21) {
  JavaVM* vm = startJvm();
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&loop.env), JNI_VERSION_1_6) != JNI_OK) return false;
  JNIEnv* env = loop.env;
  loop.cls = env->FindClass("JvmBenchLoop");
  if (loop.cls == nullptr) return false;
  jmethodID setUp = env->GetStaticMethodID(loop.cls, "setUp", "(Ljava/lang/String;[BIII)Z");
  loop.run = env->GetStaticMethodID(loop.cls, "run", "(I)J");
  jstring dir = env->NewStringUTF(VYN_BENCH_MODELS);
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(nv21.size()));
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(nv21.size()), reinterpret_cast<const jbyte*>(nv21.data()));
  const bool ok = env->CallStaticBooleanMethod(loop.cls, setUp, dir, bytes, kWidth, kHeight, kRotation);
  env->DeleteLocalRef(dir);
  env->DeleteLocalRef(bytes);
  return ok && !env->ExceptionCheck();
}

// The core on its own, as the service sets it up for a blink run with
// quality checks, on the upright RGB frame the native path makes.
struct CoreRun {
  BaseCore core;
  nlohmann::json switches;
  std::vector<unsigned char> rgb;
  CorvaneImageStruct image{};

  explicit CoreRun(std::vector<unsigned char> nv21) {
    core.Build(VYN_BENCH_MODELS, 1,
               {{"build_facedetection_model", true}, {"build_landmark_model", true},
                {"build_eyeblink_model", true}, {"build_PFLD_model", false},
                {"build_facequality_model", true}, {"build_facescore_model", true}});
    switches = {{"infer_facedetection_model", true}, {"infer_eyeblink_model", true},
                {"shake_head_ratio", 0},             {"open_mouth_distance", 0},
                {"infer_pose_estimation", true},     {"infer_brightness_analysis", true},
                {"infer_clarity_analysis", true},    {"infer_facequality_model", true},
                {"infer_facescore_model", true}};
    const int length = static_cast<int>(nv21.size());
    jimgutil_nv21Rotate(nv21.data(), length, kWidth, kHeight, kRotation);
    rgb.resize(kWidth * kHeight * 3);
    jimgutil_NV212RGB(nv21.data(), length, kHeight, kWidth, rgb.data(), static_cast<int>(rgb.size()));
    image.pixels = rgb.data();
    image.width = kHeight;
    image.height = kWidth;
    image.frameWidth = kWidth;
    image.frameHeight = kHeight;
    image.channels = 3;
    image.rotation = kRotation;
  }

  bool frame() {
    nlohmann::json document;
    return core.InferSingleImageFromBuffer(image, switches, document);
  }
};

// Alternates batches of frames through the JVM and through the core alone,
// so both see the same machine state; reports both and the host path's share.
void BM_JvmProcessImage(benchmark::State& state) {
  const std::vector<unsigned char> nv21 = paintedFrame();
  Loop loop;
  if (!setUpLoop(loop, nv21)) {
    state.SkipWithError("cannot start the JVM or the Java bench loop");
    return;
  }
  CoreRun core(nv21);
  constexpr int kBatch = 20;
  double jvmSeconds = 0, coreSeconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const jlong ns = loop.env->CallStaticLongMethod(loop.cls, loop.run, kBatch);
    jvmSeconds += static_cast<double>(ns) * 1e-9;
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(core.frame());
    coreSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
    frames += kBatch;
  }
  const double jvmFrame = jvmSeconds / static_cast<double>(frames);
  const double coreFrame = coreSeconds / static_cast<double>(frames);
  state.counters["fps"] = 1.0 / jvmFrame;
  state.counters["jvm_ms"] = jvmFrame * 1e3;
  state.counters["core_ms"] = coreFrame * 1e3;
  state.counters["host_path_pct"] = 100.0 * (jvmFrame - coreFrame) / jvmFrame;
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_JvmProcessImage)->Unit(benchmark::kMillisecond)->Iterations(25)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
