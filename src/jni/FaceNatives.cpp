// Face natives. No C++ exception leaves them: each entry catches everything
// and answers its failure value. No JNI exception the engine raised itself
// (a failed lookup, a failed allocation) is left pending for the host.
#include "jni/FaceNatives.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/ConfigManager.h"
#include "records/FaceResult.h"
#include "face/RandomSequenceReport.h"
#include "face/VarnelFaceDetectionService.h"
#include "imgutil/jimgutil.h"
#include "jni/ActionLists.h"
#include "jni/FrameGeometry.h"
#include "jni/ApiLock.h"
#include "jni/JNIBridge.h"
#include "jni/JavaString.h"
#include "jni/JniRefs.h"

void actionStateCallback(int code, const FaceResult::Face& face, const std::string& message, int frameIndex) {
  if (JNIBridge* bridge = JNIBridge::jniBridge) bridge->handleStateUpdated(code, face, message, frameIndex);
}

void actionDoneCallback(int code) {
  JNIBridge* bridge = JNIBridge::jniBridge;
  if (bridge == nullptr) return;
  if (code == 400) {
    bridge->handleCaptureCompleted(400);
  } else {
    bridge->handleFaceEventStated(code);
  }
}

void reportRandomSequence(std::vector<std::string> names) {
  if (JNIBridge* bridge = JNIBridge::jniBridge) bridge->handleRandomLivenessConfig(std::move(names));
}

namespace {

constexpr const char* kFaceClass = "com/vyn/identity/service/algorithm/IdentityFace";

// The current service when it can take frames and events: a model-less
// service (from loadModel) has no context and counts as none.
VarnelFaceDetectionService* workingService() {
  VarnelFaceDetectionService* service = VarnelFaceDetectionService::detector;
  return service != nullptr && service->context != nullptr ? service : nullptr;
}

void deleteService() {
  delete VarnelFaceDetectionService::detector;
  VarnelFaceDetectionService::detector = nullptr;
}

void deleteBridge() {
  JNIBridge* bridge = JNIBridge::jniBridge;
  JNIBridge::jniBridge = nullptr;
  if (bridge != nullptr) {
    bridge->releaseRef();
    delete bridge;
  }
}

// Captures the host's class loader on the frame thread: the image workers
// need it to load IDFrame, which FindClass on a native thread cannot see.
// A host without getClassLoader, or one that throws or answers null, leaves
// the bridge without a loader (the next frame tries again); its workers
// then deliver nothing.
void captureClassLoader(JNIEnv* env, JNIBridge& bridge) {
  vynjni::LocalRef<jclass> face(env, env->FindClass(kFaceClass));
  if (!face) {
    vynjni::clearPending(env);
    return;
  }
  jmethodID get = env->GetStaticMethodID(face.get(), "getClassLoader", "()Ljava/lang/ClassLoader;");
  if (get == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  vynjni::LocalRef<jobject> loader(env, env->CallStaticObjectMethod(face.get(), get));
  if (vynjni::describeAndClear(env) || !loader) return;
  vynjni::GlobalRef global = vynjni::GlobalRef::make(env, loader.get());
  if (global) bridge.setClassLoader(env, std::move(global));
}

struct HostFrame {
  jint rotation = 0;
  jint width = 0;
  jint height = 0;
  jint index = 0;
};

// Reads the four int fields and the data array of an IDFrame. False, with
// the lookup's exception cleared, when a field is missing or data is null.
bool readFrame(JNIEnv* env, jobject frame, HostFrame& out, vynjni::LocalRef<jbyteArray>& data) {
  vynjni::LocalRef<jclass> cls(env, env->GetObjectClass(frame));
  jfieldID rotation = env->GetFieldID(cls.get(), "rotation", "I");
  jfieldID width = rotation ? env->GetFieldID(cls.get(), "width", "I") : nullptr;
  jfieldID height = width ? env->GetFieldID(cls.get(), "height", "I") : nullptr;
  jfieldID index = height ? env->GetFieldID(cls.get(), "index", "I") : nullptr;
  jfieldID bytes = index ? env->GetFieldID(cls.get(), "data", "[B") : nullptr;
  if (bytes == nullptr) {
    vynjni::clearPending(env);
    return false;
  }
  out.rotation = env->GetIntField(frame, rotation);
  out.width = env->GetIntField(frame, width);
  out.height = env->GetIntField(frame, height);
  out.index = env->GetIntField(frame, index);
  data = vynjni::LocalRef<jbyteArray>(env, static_cast<jbyteArray>(env->GetObjectField(frame, bytes)));
  return static_cast<bool>(data);
}

// The elements of a byte array, released without copying back.
class ByteElements {
 public:
  ByteElements(JNIEnv* env, jbyteArray array)
      : env_(env), array_(array), bytes_(env->GetByteArrayElements(array, nullptr)) {
    if (bytes_ == nullptr) vynjni::clearPending(env);
  }
  ~ByteElements() {
    if (bytes_ != nullptr) env_->ReleaseByteArrayElements(array_, bytes_, JNI_ABORT);
  }
  ByteElements(const ByteElements&) = delete;
  ByteElements& operator=(const ByteElements&) = delete;
  unsigned char* get() const { return reinterpret_cast<unsigned char*>(bytes_); }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* bytes_;
};

jint processFrame(JNIEnv* env, jobject frame) {
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK) return -1;
  if (JNIBridge* bridge = JNIBridge::jniBridge) {
    if (!bridge->hasClassLoader()) captureClassLoader(env, *bridge);
    bridge->setFrameVm(env, vm);
  }
  if (frame == nullptr) return -1;
  HostFrame host;
  vynjni::LocalRef<jbyteArray> data;
  if (!readFrame(env, frame, host, data)) return -1;
  VarnelFaceDetectionService* service = workingService();
  if (service == nullptr) return -1;

  // Refused before anything is allocated: non-positive sizes, an RGB image
  // beyond 32 bits, or a data length that is not the NV21 size.
  vynjni::FrameGeometry geometry;
  const jsize length = env->GetArrayLength(data.get());
  if (!vynjni::checkFrameGeometry(host.width, host.height, host.rotation, length, geometry)) return -1;

  ByteElements elements(env, data.get());
  if (elements.get() == nullptr) return -1;
  std::vector<unsigned char> working(elements.get(), elements.get() + length);
  jimgutil_nv21Rotate(working.data(), length, host.width, host.height, host.rotation);
  std::vector<unsigned char> rgb(static_cast<size_t>(geometry.rgbBytes));
  jimgutil_NV212RGB(working.data(), length, geometry.outWidth, geometry.outHeight, rgb.data(), geometry.rgbBytes);

  CorvaneImageStruct image;
  image.pixels = rgb.data();
  image.frameData = elements.get();
  image.height = geometry.outHeight;
  image.width = geometry.outWidth;
  image.frameWidth = host.width;
  image.frameHeight = host.height;
  image.channels = 3;
  image.rotation = host.rotation;
  image.frameIndex = host.index;
  image.format = ConfigManager::getInstance()->imageFormat;
  service->detectFace(image);
  return 1;
}

// Whatever went wrong below a native, the host gets its failure value and
// no exception of ours.
template <typename Result, typename Body>
Result guarded(JNIEnv* env, Result failure, Body body) {
  try {
    return body();
  } catch (...) {
    vynjni::clearPending(env);
    return failure;
  }
}

// ---- what the natives do ----
//
// Every native holds the face lock (vynjni::faceApiLock) for its whole body.
// A native called while a face native is already running on the same thread
// (from a delegate callback of a frame, from the sequence report of a
// loadModelPath or reset, from the best frame's hand-off) is nested:
// - processImage is refused: no frame starts inside another one;
// - release, config, loadModelPath and loadModel free or replace what the
//   running call uses (the service with its context, chain and core, the
//   bridge with its references), so they are deferred: they take effect when
//   the outermost native returns, in the order they were called;
// - reset, updateState and setFarNeatAction take effect at once, as they
//   replace nothing (a reset from inside a reset's sequence report comes
//   after that reset instead).
// A face native called from inside a document callback while another thread
// holds the face lock does not wait for it (see ApiLock): processImage is
// refused and every other native is deferred to that thread.

void releaseNow() {
  // The service object goes too, with its models: nothing uses it again.
  if (VarnelFaceDetectionService* service = VarnelFaceDetectionService::detector) {
    service->release();
    deleteService();
  }
  deleteBridge();
  ConfigManager& config = *ConfigManager::getInstance();
  config.farNeatAction = false;
  config.isOpenQualityCheck = false;
  config.isNeedMultiFaceCheck = false;
  config.isRandomLiveness = false;
  config.livenessCombinations.clear();
}

// config's global references, made on the calling thread so that a deferred
// config still has them after the caller's local references are gone.
struct ConfigRefs {
  JavaVM* vm = nullptr;
  vynjni::GlobalRef delegate;
  vynjni::GlobalRef configObject;
  vynjni::GlobalRef delegateClass;
  vynjni::GlobalRef configClass;
};

// False when the references cannot be made (nothing changes then).
bool makeConfigRefs(JNIEnv* env, jobject delegate, jobject configObject, ConfigRefs& refs) {
  if (env->GetJavaVM(&refs.vm) != JNI_OK) return false;
  vynjni::LocalRef<jclass> delegateClass(env, env->GetObjectClass(delegate));
  vynjni::LocalRef<jclass> configClass(env, configObject ? env->GetObjectClass(configObject) : nullptr);
  refs.delegate = vynjni::GlobalRef::make(env, delegate);
  refs.configObject = vynjni::GlobalRef::make(env, configObject);
  refs.delegateClass = vynjni::GlobalRef::make(env, delegateClass.get());
  refs.configClass = vynjni::GlobalRef::make(env, configClass.get());
  if (!refs.delegate || !refs.delegateClass) {
    vynjni::clearPending(env);
    return false;
  }
  return true;
}

void configNow(ConfigRefs& refs) {
  auto bridge = std::make_unique<JNIBridge>(refs.vm, refs.delegate.release(), refs.configObject.release(),
                                            static_cast<jclass>(refs.delegateClass.release()),
                                            static_cast<jclass>(refs.configClass.release()));
  deleteBridge();
  JNIBridge::jniBridge = bridge.release();
  JNIBridge::jniBridge->setVarnelIdentityConfig();
}

// An empty directory leaves no service and answers false.
bool loadModelPathNow(const std::string& dir, jint format) {
  deleteService();
  if (dir.empty()) return false;
  ConfigManager& config = *ConfigManager::getInstance();
  const std::vector<std::string> names = config.livenessCombinations;
  auto service = std::make_unique<VarnelFaceDetectionService>(
      dir, formatCodeFromIndex(format), modelSetForActions(names, config.isOpenQualityCheck));
  VarnelFaceDetectionService::detector = service.release();
  VarnelFaceDetectionService::detector->setActionStateCallback(actionStateCallback);
  VarnelFaceDetectionService::detector->setActionDoneCallback(actionDoneCallback);
  return true;
}

// The model-less service; the bytes are not used.
void loadModelNow(jint format) {
  deleteService();
  VarnelFaceDetectionService::detector =
      new VarnelFaceDetectionService(static_cast<const void*>(nullptr), 0, formatCodeFromIndex(format));
}

// Runs work now, or queues it for the end of the call in progress when this
// call is nested in one (or waits on a busy holder it may not wait for).
template <typename Work>
void nowOrDeferred(vynjni::ApiCall& call, JNIEnv* env, Work work) {
  if (call.inside()) {
    call.defer([work](JNIEnv*) mutable { work(); });
  } else {
    guarded(env, 0, [&] {
      work();
      return 0;
    });
  }
}

// ---- the natives ----

void setFarNeatAction(JNIEnv* env, jclass, jboolean farNear) {
  vynjni::ApiCall call(vynjni::faceApiLock(), env);
  auto work = [farNear] { ConfigManager::getInstance()->farNeatAction = farNear == 1; };
  if (call.busy()) {
    call.defer([work](JNIEnv*) { work(); });
    return;
  }
  guarded(env, 0, [&] {
    work();
    return 0;
  });
}

void updateState(JNIEnv* env, jclass, jstring, jint code) {
  vynjni::ApiCall call(vynjni::faceApiLock(), env);
  auto work = [code] {
    if (VarnelFaceDetectionService* service = workingService()) service->updateState(code);
  };
  if (call.busy()) {
    call.defer([work](JNIEnv*) { work(); });
    return;
  }
  guarded(env, 0, [&] {
    work();
    return 0;
  });
}

void release(JNIEnv* env, jclass) {
  vynjni::ApiCall call(vynjni::faceApiLock(), env);
  nowOrDeferred(call, env, releaseNow);
}

// Set while a reset runs (under the face lock). A reset's new draw is told
// to the host before the run restarts, so a host that answers the sequence
// report with another reset would otherwise redraw and recurse without end.
bool resetting = false;

void resetNow() {
  VarnelFaceDetectionService* service = workingService();
  if (service == nullptr) return;
  resetting = true;
  try {
    service->reset();
  } catch (...) {
    resetting = false;
    throw;
  }
  resetting = false;
}

void reset(JNIEnv* env, jclass) {
  vynjni::ApiCall call(vynjni::faceApiLock(), env);
  auto work = [] { resetNow(); };
  // A reset from inside a reset's own report comes after it.
  if (call.busy() || (call.nested() && resetting)) {
    call.defer([work](JNIEnv*) { work(); });
    return;
  }
  guarded(env, 0, [&] {
    work();
    return 0;
  });
}

jboolean loadModel(JNIEnv* env, jclass, jbyteArray model, jint format) {
  vynjni::ApiCall call(vynjni::faceApiLock(), env);
  return guarded<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    // The bytes are not read: a stub kept for the host API. What it answers
    // is known now; a deferred call answers the same.
    bool usable = model != nullptr;
    if (usable) {
      jbyte* bytes = env->GetByteArrayElements(model, nullptr);
      if (bytes == nullptr) {
        vynjni::clearPending(env);
        usable = false;
      } else {
        env->ReleaseByteArrayElements(model, bytes, 0);
      }
    }
    nowOrDeferred(call, env, [usable, format] {
      if (usable) {
        loadModelNow(format);
      } else {
        deleteService();
      }
    });
    return usable ? JNI_TRUE : JNI_FALSE;
  });
}

jboolean loadModelPath(JNIEnv* env, jclass, jstring modelDir, jint format) {
  vynjni::ApiCall call(vynjni::faceApiLock(), env);
  return guarded<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    std::string dir;
    if (!vynjni::readJavaString(env, modelDir, dir)) dir.clear();
    if (!call.inside()) return loadModelPathNow(dir, format) ? JNI_TRUE : JNI_FALSE;
    // The service is built regardless of what its models do, so a deferred
    // load answers what the load will answer.
    call.defer([dir, format](JNIEnv*) { loadModelPathNow(dir, format); });
    return dir.empty() ? JNI_FALSE : JNI_TRUE;
  });
}

jint processImage(JNIEnv* env, jclass, jobject frame) {
  vynjni::ApiCall call(vynjni::faceApiLock(), env);
  if (call.inside()) return -1;
  return guarded<jint>(env, -1, [&] { return processFrame(env, frame); });
}

void config(JNIEnv* env, jclass, jobject delegate, jobject configObject) {
  vynjni::ApiCall call(vynjni::faceApiLock(), env);
  guarded(env, 0, [&] {
    // Without a delegate there is no one to report to; nothing changes.
    if (delegate == nullptr) return 0;
    auto refs = std::make_shared<ConfigRefs>();
    if (!makeConfigRefs(env, delegate, configObject, *refs)) return 0;
    nowOrDeferred(call, env, [refs] { configNow(*refs); });
    return 0;
  });
}

}  // namespace

// Registered in this order; the host relies on the names and signatures.
const JNINativeMethod faceMethods[] = {
    {const_cast<char*>("setFarNeatAction"), const_cast<char*>("(Z)V"), reinterpret_cast<void*>(setFarNeatAction)},
    {const_cast<char*>("updateState"), const_cast<char*>("(Ljava/lang/String;I)V"), reinterpret_cast<void*>(updateState)},
    {const_cast<char*>("release"), const_cast<char*>("()V"), reinterpret_cast<void*>(release)},
    {const_cast<char*>("reset"), const_cast<char*>("()V"), reinterpret_cast<void*>(reset)},
    {const_cast<char*>("loadModel"), const_cast<char*>("([BI)Z"), reinterpret_cast<void*>(loadModel)},
    {const_cast<char*>("loadModelPath"), const_cast<char*>("(Ljava/lang/String;I)Z"), reinterpret_cast<void*>(loadModelPath)},
    {const_cast<char*>("processImage"), const_cast<char*>("(Lcom/vyn/identity/base/algorithm/IDFrame;)I"),
     reinterpret_cast<void*>(processImage)},
    {const_cast<char*>("config"),
     const_cast<char*>("(Lcom/vyn/identity/base/algorithm/IIdentityDelegate;Lcom/vyn/identity/base/algorithm/IdentityAlgConfig;)V"),
     reinterpret_cast<void*>(config)},
};

int getFaceMethodsCount() { return static_cast<int>(sizeof(faceMethods) / sizeof(faceMethods[0])); }

void installFaceReports() { setRandomSequenceReceiver(reportRandomSequence); }
