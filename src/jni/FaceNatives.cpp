// Face natives. No C++ exception leaves them: each entry catches everything
// and answers its failure value; no JNI exception they raised themselves is
// left pending for the host.
#include "jni/FaceNatives.h"

#include <cstdint>
#include <new>

#include "face/ConfigManager.h"
#include "jni/FrameGeometry.h"
#include "jni/JNIBridge.h"
#include "jni/JniRefs.h"

namespace {

constexpr const char* kFaceClass = "com/vyn/identity/service/algorithm/IdentityFace";

// Captures the host's class loader on the frame thread: the image workers
// need it to load IDFrame, which a native thread's FindClass cannot see.
// A host without getClassLoader, or one that throws or answers null, leaves
// the bridge without a loader; its workers then deliver nothing.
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
  bridge.setClassLoader(vynjni::GlobalRef::make(env, loader.get()));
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

jint processFrame(JNIEnv* env, jobject frame) {
  JavaVM* vm = nullptr;
  env->GetJavaVM(&vm);
  if (JNIBridge* bridge = JNIBridge::jniBridge) {
    bridge->setFrameVm(vm);
    if (!bridge->hasClassLoader()) captureClassLoader(env, *bridge);
  }
  if (frame == nullptr) return -1;
  HostFrame host;
  vynjni::LocalRef<jbyteArray> data;
  if (!readFrame(env, frame, host, data)) return -1;
  // No face service yet.
  return -1;
}

// ---- the natives ----

void setFarNeatAction(JNIEnv*, jclass, jboolean) {}

void updateState(JNIEnv*, jclass, jstring, jint) {}

void release(JNIEnv*, jclass) {
  try {
    if (JNIBridge* bridge = JNIBridge::jniBridge) {
      JNIBridge::jniBridge = nullptr;
      bridge->releaseRef();
      delete bridge;
    }
  } catch (...) {
  }
}

void reset(JNIEnv*, jclass) {}

jboolean loadModel(JNIEnv*, jclass, jbyteArray, jint) { return JNI_FALSE; }

jboolean loadModelPath(JNIEnv*, jclass, jstring, jint) { return JNI_FALSE; }

jint processImage(JNIEnv* env, jclass, jobject frame) {
  try {
    return processFrame(env, frame);
  } catch (...) {
    return -1;
  }
}

void config(JNIEnv* env, jclass, jobject delegate, jobject configObject) {
  try {
    if (delegate == nullptr) return;
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) return;
    jobject delegateRef = env->NewGlobalRef(delegate);
    jobject configRef = configObject ? env->NewGlobalRef(configObject) : nullptr;
    vynjni::LocalRef<jclass> delegateClass(env, env->GetObjectClass(delegate));
    vynjni::LocalRef<jclass> configClass(env, configObject ? env->GetObjectClass(configObject) : nullptr);
    auto* bridge = new JNIBridge(vm, delegateRef, configRef,
                                 static_cast<jclass>(env->NewGlobalRef(delegateClass.get())),
                                 configClass ? static_cast<jclass>(env->NewGlobalRef(configClass.get())) : nullptr);
    if (JNIBridge* old = JNIBridge::jniBridge) {
      old->releaseRef();
      delete old;
    }
    JNIBridge::jniBridge = bridge;
  } catch (...) {
  }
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
