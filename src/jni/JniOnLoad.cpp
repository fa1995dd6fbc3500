// Library load: registers the face natives and, when the host has the
// document class, the document natives.
#include <jni.h>

#include <cstdlib>

#include "jni/DocNatives.h"
#include "jni/FaceNatives.h"
#include "jni/JniRefs.h"

bool registerNatives(JNIEnv* env) {
  {
    vynjni::LocalRef<jclass> face(env, env->FindClass("com/vyn/identity/service/algorithm/IdentityFace"));
    if (!face) {
      // Without the face class there is nothing to register on; the pending
      // NoClassDefFoundError is left to fail the host's loadLibrary.
      return false;
    }
    if (env->RegisterNatives(face.get(), faceMethods, getFaceMethodsCount()) < 0) return false;
  }
  vynjni::LocalRef<jclass> doc(env, env->FindClass("com/vyn/identity/service/ocr/IdentityDoc"));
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
