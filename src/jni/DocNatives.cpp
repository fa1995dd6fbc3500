// Document natives. No C++ exception leaves them. JNI exceptions: a lookup
// the engine makes on its own behalf (a callback's class, method or field)
// is cleared when it fails; an exception thrown by the host's own code (a
// delegate method, a constructor) is left pending for the host, and from
// then on the frame makes no further JNI call.
#include "jni/DocNatives.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "doc/CardGeometry.h"
#include "imgutil/jimgutil.h"
#include "jni/ApiLock.h"
#include "jni/FrameGeometry.h"
#include "jni/JNIHelper.h"
#include "jni/JavaString.h"
#include "jni/JniRefs.h"

doc::BaseCore faceDetector;
jobject callbackObj = nullptr;
float globalPointsData[8] = {0, 0, 0, 0, 0, 0, 0, 0};
float globalMaxAngleDeg = 10.0f;
float globalMinAreaRatio = 0.5f;
int32_t scantCount = 0;

namespace {

constexpr const char* kStateClass = "com/vyn/identity/base/algorithm/doc/State";
constexpr const char* kAttrClass = "com/vyn/identity/base/algorithm/doc/Attr";
constexpr const char* kInfoClass = "com/vyn/identity/base/algorithm/doc/Info";
constexpr const char* kFrameClass = "com/vyn/identity/base/algorithm/doc/Frame";
constexpr const char* kUpdateSig =
    "(Lcom/vyn/identity/base/algorithm/doc/State;Lcom/vyn/identity/base/algorithm/doc/Attr;)V";
constexpr const char* kEventSig = "(ILjava/lang/String;)V";
constexpr const char* kFinishSig = "(ILcom/vyn/identity/base/algorithm/doc/Info;)V";
constexpr const char* kFrameSig = "Lcom/vyn/identity/base/algorithm/doc/Frame;";
constexpr const char* kAttrSig = "Lcom/vyn/identity/base/algorithm/doc/Attr;";

constexpr int kRgbFormat = 1;       // the frames handed to the core are packed RGB
constexpr int kRotateBadAngle = -5;  // jimgutil_nv21Rotate: angle not 0/90/180/270
constexpr int kValidFramesBeforeFinish = 3;

// The corners of the first card as the host receives them: x1, y1 .. x4, y4.
void cornersOf(const CardResult::CardInfo& info, float out[8]) {
  const CardResult::Card& c = info.card_list.front();
  const CardResult::Point p[4] = {c.p1, c.p2, c.p3, c.p4};
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = static_cast<float>(p[i].x);
    out[2 * i + 1] = static_cast<float>(p[i].y);
  }
}

// The delegate's method, looked up afresh on every call; null (lookup
// exception cleared) when the delegate's class lacks it.
jmethodID delegateMethod(JNIEnv* env, const char* name, const char* sig) {
  vynjni::LocalRef<jclass> cls(env, env->GetObjectClass(callbackObj));
  jmethodID m = cls ? env->GetMethodID(cls.get(), name, sig) : nullptr;
  if (m == nullptr) vynjni::clearPending(env);
  return m;
}

// A new Attr whose points array holds the 8 corner floats. Null when the
// class, its points field or an array of at least 8 floats is missing.
vynjni::LocalRef<jobject> makeAttr(JNIEnv* env, const float corners[8]) {
  vynjni::LocalRef<jobject> attr(env, JNIHelper::createObject(env, kAttrClass));
  if (!attr) return {};
  vynjni::LocalRef<jclass> cls(env, env->FindClass(kAttrClass));
  jfieldID field = cls ? env->GetFieldID(cls.get(), "points", "[F") : nullptr;
  if (field == nullptr) {
    vynjni::clearPending(env);
    return {};
  }
  vynjni::LocalRef<jfloatArray> points(
      env, static_cast<jfloatArray>(env->GetObjectField(attr.get(), field)));
  // A shorter array would make SetFloatArrayRegion throw.
  if (!points || env->GetArrayLength(points.get()) < 8) return {};
  env->SetFloatArrayRegion(points.get(), 0, 8, corners);
  return attr;
}

// The NV21 bytes and geometry of a host Frame.
struct HostFrame {
  jint rotation = 0;
  jint width = 0;
  jint height = 0;
  vynjni::LocalRef<jbyteArray> data;
};

// False when the frame has no data array (a missing field's exception is
// left for the host, as its class lacks what the engine needs).
bool readFrame(JNIEnv* env, jobject frame, HostFrame& out) {
  vynjni::LocalRef<jclass> cls(env, env->GetObjectClass(frame));
  if (!cls) return false;
  jfieldID rotation = env->GetFieldID(cls.get(), "rotation", "I");
  jfieldID width = rotation ? env->GetFieldID(cls.get(), "width", "I") : nullptr;
  jfieldID height = width ? env->GetFieldID(cls.get(), "height", "I") : nullptr;
  jfieldID data = height ? env->GetFieldID(cls.get(), "data", "[B") : nullptr;
  if (data == nullptr) return false;
  out.rotation = env->GetIntField(frame, rotation);
  out.width = env->GetIntField(frame, width);
  out.height = env->GetIntField(frame, height);
  out.data = vynjni::LocalRef<jbyteArray>(
      env, static_cast<jbyteArray>(env->GetObjectField(frame, data)));
  return static_cast<bool>(out.data);
}

// Sends the frame's outcome to the delegate, in the order the host relies
// on, and moves the capture count. Stops at the first host exception.
void report(JNIEnv* env, const CardResult::CardInfo& info, const doc::CardDecision& decision,
            const doc::CorvaneImageStruct& image) {
  auto pending = [env] { return env->ExceptionCheck() == JNI_TRUE; };
  switch (decision.outcome) {
    case doc::CardOutcome::NoCard:
    case doc::CardOutcome::MultipleCards:
      scantCount = 0;
      handleEvent(env, info, decision.code);
      return;
    case doc::CardOutcome::WrongOrientation:
    case doc::CardOutcome::CheckFailed:
      scantCount = 0;
      handleEvent(env, info, decision.code);
      if (pending()) return;
      handleUpdate(env, info);
      return;
    case doc::CardOutcome::UnknownClass:
      scantCount = 0;
      handleUpdate(env, info);
      return;
    case doc::CardOutcome::Valid: {
      const bool finish = scantCount >= kValidFramesBeforeFinish;
      handleEvent(env, info, decision.code);
      if (scantCount < kValidFramesBeforeFinish) ++scantCount;
      if (pending()) return;
      if (finish) {
        handleFinish(env, info, image);
        if (pending()) return;
      }
      handleUpdate(env, info);
      return;
    }
  }
}

jboolean processFrame(JNIEnv* env, jobject frame) {
  if (frame == nullptr) return JNI_FALSE;
  HostFrame host;
  if (!readFrame(env, frame, host)) return JNI_FALSE;
  // Without a model nothing can be decided; the frame is not even copied.
  if (!faceDetector.IsBuilt()) return JNI_TRUE;

  const jsize length = env->GetArrayLength(host.data.get());
  vynjni::FrameGeometry geometry;
  // Sizes that disagree, are not positive or overflow are refused before
  // anything is allocated from them.
  if (!vynjni::checkFrameGeometry(host.width, host.height, host.rotation, length, geometry)) {
    return JNI_TRUE;
  }
  // Both buffers are filled completely before they are read, so neither is
  // zeroed first (a 1280 x 720 frame would spend more on that than on the
  // conversion).
  std::unique_ptr<unsigned char[]> rgb;
  {
    std::unique_ptr<unsigned char[]> nv21(new unsigned char[static_cast<size_t>(length)]);
    env->GetByteArrayRegion(host.data.get(), 0, length, reinterpret_cast<jbyte*>(nv21.get()));
    if (env->ExceptionCheck()) return JNI_FALSE;
    // An angle outside 0/90/180/270 leaves the frame as captured (and its
    // dimensions unswapped); any other failure leaves no upright frame.
    const int rotated =
        jimgutil_nv21Rotate(nv21.get(), length, host.width, host.height, host.rotation);
    if (rotated != 0 && rotated != kRotateBadAngle) return JNI_TRUE;
    rgb.reset(new unsigned char[static_cast<size_t>(geometry.rgbBytes)]);
    if (jimgutil_NV212RGB(nv21.get(), length, geometry.outWidth, geometry.outHeight, rgb.get(),
                          geometry.rgbBytes) != 0) {
      return JNI_TRUE;
    }
  }

  doc::CorvaneImageStruct image;
  image.pixels = rgb.get();
  image.height = geometry.outHeight;
  image.width = geometry.outWidth;
  image.rotation = host.rotation;
  image.channels = 3;
  nlohmann::json document;
  if (!faceDetector.InferSingleImageFromBuffer(image, document)) return JNI_TRUE;

  const CardResult::CardInfo info = CardResult::CardInfo::fromJson(document);
  doc::CardGuide guide;
  std::copy(globalPointsData, globalPointsData + 8, guide.points);
  guide.maxAngleDeg = globalMaxAngleDeg;
  guide.minAreaRatio = globalMinAreaRatio;
  report(env, info, doc::decideCard(info, image.width, image.height, guide), image);
  return JNI_TRUE;
}

// Reads the Config object into the guide globals (after the delegate was
// stored). False when points cannot be read.
bool readConfig(JNIEnv* env, jobject configObject) {
  if (configObject == nullptr) return false;
  vynjni::LocalRef<jclass> cls(env, env->GetObjectClass(configObject));
  jfieldID pointsField = cls ? env->GetFieldID(cls.get(), "points", "[F") : nullptr;
  if (pointsField == nullptr) return false;  // NoSuchFieldError left for the host
  vynjni::LocalRef<jfloatArray> points(
      env, static_cast<jfloatArray>(env->GetObjectField(configObject, pointsField)));
  if (!points) return false;
  const jsize n = env->GetArrayLength(points.get());
  if (n >= 1 && n <= 8) env->GetFloatArrayRegion(points.get(), 0, n, globalPointsData);

  struct Optional {
    const char* name;
    float* target;
  };
  for (const Optional& o : {Optional{"maxAngleDeg", &globalMaxAngleDeg},
                            Optional{"minAreaRatio", &globalMinAreaRatio}}) {
    jfieldID f = env->GetFieldID(cls.get(), o.name, "F");
    if (f == nullptr) {
      env->ExceptionClear();  // optional: the old value stays
      continue;
    }
    *o.target = env->GetFloatField(configObject, f);
  }
  return true;
}

void dropDelegate(JNIEnv* env) {
  if (callbackObj != nullptr) env->DeleteGlobalRef(callbackObj);
  callbackObj = nullptr;
}

}  // namespace

void handleEvent(JNIEnv* env, CardResult::CardInfo, int code) {
  if (callbackObj == nullptr) return;
  jmethodID m = delegateMethod(env, "handleEvent", kEventSig);
  if (m == nullptr) return;
  vynjni::LocalRef<jstring> message(env, env->NewStringUTF("Event Message"));
  if (!message) return;
  env->CallVoidMethod(callbackObj, m, static_cast<jint>(code), message.get());
}

void handleUpdate(JNIEnv* env, CardResult::CardInfo info) {
  if (callbackObj == nullptr || info.card_list.empty()) return;
  float corners[8];
  cornersOf(info, corners);
  jmethodID m = delegateMethod(env, "handleUpdate", kUpdateSig);
  if (m == nullptr) return;
  vynjni::LocalRef<jobject> state(env, JNIHelper::createObject(env, kStateClass));
  if (!state) return;
  vynjni::LocalRef<jobject> attr = makeAttr(env, corners);
  if (!attr) return;
  env->CallVoidMethod(callbackObj, m, state.get(), attr.get());
}

void handleFinish(JNIEnv* env, CardResult::CardInfo info, doc::CorvaneImageStruct image) {
  if (callbackObj == nullptr || info.card_list.empty() || image.pixels == nullptr) return;
  const int64_t bytes = int64_t{image.height} * image.width * 3;
  if (image.height <= 0 || image.width <= 0 || bytes > std::numeric_limits<jsize>::max()) return;
  float corners[8];
  cornersOf(info, corners);
  jmethodID m = delegateMethod(env, "handleFinish", kFinishSig);
  if (m == nullptr) return;
  vynjni::LocalRef<jobject> infoObject(env, JNIHelper::createObject(env, kInfoClass));
  if (!infoObject) return;
  vynjni::LocalRef<jobject> attr = makeAttr(env, corners);
  if (!attr) return;

  vynjni::LocalRef<jclass> frameClass(env, env->FindClass(kFrameClass));
  jmethodID frameCtor = frameClass ? env->GetMethodID(frameClass.get(), "<init>", "([BIIIII)V")
                                   : nullptr;
  if (frameCtor == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  vynjni::LocalRef<jbyteArray> pixels(env, env->NewByteArray(static_cast<jsize>(bytes)));
  if (!pixels) return;  // the JVM's OutOfMemoryError stays pending
  env->SetByteArrayRegion(pixels.get(), 0, static_cast<jsize>(bytes),
                          reinterpret_cast<const jbyte*>(image.pixels));
  vynjni::LocalRef<jobject> frame(
      env, env->NewObject(frameClass.get(), frameCtor, pixels.get(), static_cast<jint>(image.width),
                          static_cast<jint>(image.height), jint{0}, jint{4}, jint{0}));
  if (!frame) return;

  vynjni::LocalRef<jclass> infoClass(env, env->GetObjectClass(infoObject.get()));
  jfieldID frameField = env->GetFieldID(infoClass.get(), "frame", kFrameSig);
  if (frameField == nullptr) {
    vynjni::clearPending(env);
    std::cerr << "无法找到 frame 字段" << std::endl;
    return;
  }
  jfieldID attrField = env->GetFieldID(infoClass.get(), "attr", kAttrSig);
  if (attrField == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  env->SetObjectField(infoObject.get(), frameField, frame.get());
  env->SetObjectField(infoObject.get(), attrField, attr.get());
  env->CallVoidMethod(callbackObj, m, jint{0}, infoObject.get());
}

extern "C" {

// Every native holds the document lock (vynjni::docApiLock) for its whole
// body, so the natives of different threads take turns. A document native
// called from inside a document callback runs on the thread of the frame in
// progress: processImage is refused (false, nothing happens), as no frame
// starts inside another; config, init, reset and release take effect at
// once, which is safe because the callbacks come after the frame's
// detection and each of them looks the delegate up afresh.

JNIEXPORT jboolean config(JNIEnv* env, jclass, jobject delegate, jobject configObject) {
  vynjni::ApiCall call(vynjni::docApiLock(), env);
  try {
    if (delegate == nullptr) return JNI_FALSE;
    jobject ref = env->NewGlobalRef(delegate);
    if (ref == nullptr) return JNI_FALSE;
    dropDelegate(env);
    callbackObj = ref;
    return readConfig(env, configObject) ? JNI_TRUE : JNI_FALSE;
  } catch (...) {
    return JNI_FALSE;
  }
}

JNIEXPORT jboolean init(JNIEnv* env, jclass, jobject, jstring modelDir, jobject) {
  vynjni::ApiCall call(vynjni::docApiLock(), env);
  try {
    std::string dir;
    if (!vynjni::readJavaString(env, modelDir, dir) || dir.empty()) return JNI_FALSE;
    return faceDetector.Build(dir.c_str(), kRgbFormat) ? JNI_TRUE : JNI_FALSE;
  } catch (...) {
    return JNI_FALSE;
  }
}

JNIEXPORT jboolean processImage(JNIEnv* env, jclass, jobject frame) {
  vynjni::ApiCall call(vynjni::docApiLock(), env);
  if (call.inside()) return JNI_FALSE;
  try {
    return processFrame(env, frame);
  } catch (...) {
    // A document the readers reject or a failed allocation: no decision.
    return JNI_TRUE;
  }
}

JNIEXPORT void reset(JNIEnv* env, jclass) {
  vynjni::ApiCall call(vynjni::docApiLock(), env);
  scantCount = 0;
}

JNIEXPORT void release(JNIEnv* env, jclass) {
  vynjni::ApiCall call(vynjni::docApiLock(), env);
  dropDelegate(env);
  scantCount = 0;
}

}  // extern "C"

// Registered in this order; the host relies on the names and signatures.
const JNINativeMethod docMethods[] = {
    {const_cast<char*>("config"),
     const_cast<char*>("(Lcom/vyn/identity/base/algorithm/doc/IDocDelegate;"
                       "Lcom/vyn/identity/base/algorithm/doc/Config;)Z"),
     reinterpret_cast<void*>(config)},
    {const_cast<char*>("init"),
     const_cast<char*>("(Landroid/content/Context;Ljava/lang/String;Ljava/util/Map;)Z"),
     reinterpret_cast<void*>(init)},
    {const_cast<char*>("processImage"),
     const_cast<char*>("(Lcom/vyn/identity/base/algorithm/doc/Frame;)Z"),
     reinterpret_cast<void*>(processImage)},
    {const_cast<char*>("reset"), const_cast<char*>("()V"), reinterpret_cast<void*>(reset)},
    {const_cast<char*>("release"), const_cast<char*>("()V"), reinterpret_cast<void*>(release)},
};

int getDocMethodsCount() { return static_cast<int>(sizeof(docMethods) / sizeof(docMethods[0])); }
