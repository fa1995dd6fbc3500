// Library load: registers the face natives and, when the host has the
// document class, the document natives.
#include <jni.h>

#include <cstdlib>
#include <string>

#include "jni/DocNatives.h"
#include "jni/FaceNatives.h"
#include "jni/JniRefs.h"

namespace {

// A host class by name, loaded but not initialised. FindClass initialises
// the class it finds, and a class's initialiser may be waiting, on another
// thread, for the very library load that runs this code (each host API's
// class loads the library from its static initialiser; the JVM loads it
// once, under a lock): the first use of both APIs at once would deadlock.
// Finding the array class loads its element class through the same loader
// without initialising it; RegisterNatives needs no more than that. When
// the array class cannot be found, neither can the class: the plain lookup
// then leaves its NoClassDefFoundError pending (null result).
vynjni::LocalRef<jclass> findUninitialised(JNIEnv* env, const char* name) {
  const std::string arrayName = std::string("[L") + name + ";";
  vynjni::LocalRef<jclass> array(env, env->FindClass(arrayName.c_str()));
  if (!array) {
    env->ExceptionClear();
    return vynjni::LocalRef<jclass>(env, env->FindClass(name));
  }
  vynjni::LocalRef<jclass> classClass(env, env->GetObjectClass(array.get()));
  jmethodID component =
      classClass ? env->GetMethodID(classClass.get(), "getComponentType", "()Ljava/lang/Class;") : nullptr;
  if (component == nullptr) return {};
  vynjni::LocalRef<jclass> element(env, static_cast<jclass>(env->CallObjectMethod(array.get(), component)));
  if (env->ExceptionCheck()) return {};
  return element;
}

}  // namespace

bool registerNatives(JNIEnv* env) {
  {
    vynjni::LocalRef<jclass> face = findUninitialised(env, "com/vyn/identity/service/algorithm/IdentityFace");
    if (!face) {
      // Without the face class there is nothing to register on; the pending
      // NoClassDefFoundError is left to fail the host's loadLibrary.
      return false;
    }
    if (env->RegisterNatives(face.get(), faceMethods, getFaceMethodsCount()) < 0) return false;
  }
  vynjni::LocalRef<jclass> doc = findUninitialised(env, "com/vyn/identity/service/ocr/IdentityDoc");
  if (!doc) {
    // A host without the document API still gets the face natives.
    env->ExceptionClear();
    return true;
  }
  return env->RegisterNatives(doc.get(), docMethods, getDocMethodsCount()) >= 0;
}

namespace {
void markProcessExiting() { vynjni::processExiting.store(true); }
}  // namespace

extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return -1;
  try {
    // Registered after the library's static objects were built, so it runs
    // before they are destroyed at exit.
    std::atexit(markProcessExiting);
    installFaceReports();
    return registerNatives(env) ? JNI_VERSION_1_6 : 0;
  } catch (...) {
    return 0;
  }
}
