#include "jni/JNIBridge.h"

JNIBridge* JNIBridge::jniBridge = nullptr;

JNIBridge::JNIBridge(JavaVM* vm, jobject delegate, jobject configObject, jclass delegateClass,
                     jclass configClass)
    : delegate_(vm, delegate),
      configObject_(vm, configObject),
      delegateClass_(vm, delegateClass),
      configClass_(vm, configClass),
      vm_(vm) {}

void JNIBridge::releaseRef() {
  if (vynjni::attachedEnv(vm_) == nullptr) return;
  configObject_.reset();
  configClass_.reset();
  classLoader_.reset();
  delegate_.reset();
  delegateClass_.reset();
}
