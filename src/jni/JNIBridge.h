#pragma once
// The engine's way back to the host during face liveness. The bridge holds
// global references to the host delegate, the configuration object, their
// classes and, once the first frame captured it, the host's class loader;
// it turns engine reports into calls of the delegate's methods on the
// calling thread. Still images go through an ImageReceiver (the chain's
// image hand-off), which holds references of its own.
#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/ImageHandoff.h"
#include "records/FaceResult.h"
#include "jni/JniRefs.h"

class JNIBridge {
 public:
  // The current bridge: created by the config native, cleared by release.
  static JNIBridge* jniBridge;

  // Takes over the global references (configObject and configClass may be
  // null); frameVm and classLoader start null.
  JNIBridge(JavaVM* vm, jobject delegate, jobject configObject, jclass delegateClass,
            jclass configClass);
  ~JNIBridge();
  JNIBridge(const JNIBridge&) = delete;
  JNIBridge& operator=(const JNIBridge&) = delete;

  // Host delegate calls. Each looks its classes and methods up again, does
  // nothing further when one is missing, and describes and clears any
  // exception the host throws, so the rest of the frame's JNI calls are
  // legal.
  void handleStateUpdated(int code, const FaceResult::Face& face, const std::string& message,
                          int frameIndex) const;
  void handleFaceEventStated(int code) const;
  void handleCaptureCompleted(int code) const;
  // Tells the host the drawn sequence, names joined with '#'.
  void handleRandomLivenessConfig(std::vector<std::string> names) const;

  // Reads the configuration object into ConfigManager. Leaves it unchanged
  // when there is no configuration object or its class lacks a field.
  void setVarnelIdentityConfig() const;

  // Deletes the global references (configObject, configClass, classLoader,
  // delegate, delegateClass, in that order) and withdraws the image
  // receiver; workers already running keep the receiver they hold. Safe to
  // call twice.
  void releaseRef();

  // Frame-thread state, set by processImage on every frame: the VM the
  // image workers attach to and, once, the host's class loader. Installs
  // an image receiver holding both.
  void setFrameVm(JNIEnv* env, JavaVM* frameVm);
  bool hasClassLoader() const { return static_cast<bool>(classLoader_); }
  void setClassLoader(JNIEnv* env, vynjni::GlobalRef loader);

  // The image worker: delivers one SaveImageJob (whose receiver is an
  // ImageReceiver) to the host's handleInfoReady as an IDFrame built from
  // the job's NV21 copy. Attaches to the receiver's VM, and detaches at the
  // end when the job says so. The job itself stays the caller's (the
  // chain's hand-off frees it). Usable as a thread start routine.
  static void* saveImageThreadFunction(void* job);

 private:
  void installImageReceiver(JNIEnv* env);

  vynjni::GlobalRef delegate_;
  vynjni::GlobalRef configObject_;
  vynjni::GlobalRef delegateClass_;
  vynjni::GlobalRef configClass_;
  JavaVM* vm_ = nullptr;
  JavaVM* frameVm_ = nullptr;
  vynjni::GlobalRef classLoader_;
  std::shared_ptr<ImageHandoff> receiver_;  // the one this bridge installed
};
