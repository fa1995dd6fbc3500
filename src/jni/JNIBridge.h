#pragma once
// The engine's way back to the host during face liveness: global references
// to the host delegate, the configuration object, their classes and the
// class loader of the frame thread.
#include <jni.h>

#include "jni/JniRefs.h"

class JNIBridge {
 public:
  // The current bridge: created by the config native, cleared by release.
  static JNIBridge* jniBridge;

  // Takes over the global references (configObject and configClass may be
  // null); frameVm and classLoader start null.
  JNIBridge(JavaVM* vm, jobject delegate, jobject configObject, jclass delegateClass,
            jclass configClass);
  JNIBridge(const JNIBridge&) = delete;
  JNIBridge& operator=(const JNIBridge&) = delete;

  // Deletes the global references (configObject, configClass, classLoader,
  // delegate, delegateClass, in that order). Safe to call twice.
  void releaseRef();

  // Frame-thread state, set by processImage.
  void setFrameVm(JavaVM* frameVm) { frameVm_ = frameVm; }
  bool hasClassLoader() const { return static_cast<bool>(classLoader_); }
  void setClassLoader(vynjni::GlobalRef loader) { classLoader_ = std::move(loader); }

 private:
  vynjni::GlobalRef delegate_;
  vynjni::GlobalRef configObject_;
  vynjni::GlobalRef delegateClass_;
  vynjni::GlobalRef configClass_;
  JavaVM* vm_ = nullptr;
  JavaVM* frameVm_ = nullptr;
  vynjni::GlobalRef classLoader_;
};
