/*
 * Builds a host object from its class name, holding the class in a LocalRef so that only the
 * object's own reference outlives the call.
 */
#include "jni/JNIHelper.h"

#include "jni/JniRefs.h"

namespace JNIHelper {

jobject createObject(JNIEnv* env, const char* className) {
  vynjni::LocalRef<jclass> cls(env, env->FindClass(className));
  if (!cls) {
    vynjni::clearPending(env);
    return nullptr;
  }
  jmethodID ctor = env->GetMethodID(cls.get(), "<init>", "()V");
  if (ctor == nullptr) {
    vynjni::clearPending(env);
    return nullptr;
  }
  return env->NewObject(cls.get(), ctor);
}

}  // namespace JNIHelper
