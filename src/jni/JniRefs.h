#pragma once
// Owners for JNI references. A LocalRef deletes its local reference when it
// goes out of scope; a GlobalRef deletes its global reference on reset() or
// destruction, from whichever thread that happens on.
#include <jni.h>

#include <atomic>
#include <utility>

namespace vynjni {

// Set when the process has begun to exit. From then on no JNI call is made
// while freeing references: the VM may already be gone or stopped, and the
// references die with the process anyway.
inline std::atomic<bool> processExiting{false};

// Environment of the calling thread, attaching it when needed (a thread
// already attached gets its existing environment). Null on failure.
inline JNIEnv* attachedEnv(JavaVM* vm) {
  if (vm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
  return env;
}

// Clears an exception the host left pending, printing it first so that the
// host's developer sees it. True when there was one.
inline bool describeAndClear(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// Clears an exception that a failed lookup raised; the lookup's null result
// already tells the caller what happened. True when there was one.
inline bool clearPending(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

template <typename T = jobject>
class LocalRef {
 public:
  LocalRef() = default;
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~LocalRef() { reset(); }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
  LocalRef& operator=(LocalRef&& other) noexcept {
    if (this != &other) {
      reset();
      env_ = other.env_;
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  void reset() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = nullptr;
  }

 private:
  JNIEnv* env_ = nullptr;
  T ref_ = nullptr;
};

// Owns one global reference. Deleting it needs an environment: the owner's
// thread is normally attached (frame thread, image worker before it
// detaches); a thread that is not gets attached just for the deletion.
class GlobalRef {
 public:
  GlobalRef() = default;
  // Takes over an existing global reference.
  GlobalRef(JavaVM* vm, jobject globalRef) : vm_(vm), ref_(globalRef) {}
  // Makes a new global reference to ref (null stays null).
  static GlobalRef make(JNIEnv* env, jobject ref) {
    JavaVM* vm = nullptr;
    if (ref == nullptr || env->GetJavaVM(&vm) != JNI_OK) return GlobalRef();
    return GlobalRef(vm, env->NewGlobalRef(ref));
  }
  ~GlobalRef() { reset(); }
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;
  GlobalRef(GlobalRef&& other) noexcept : vm_(other.vm_), ref_(std::exchange(other.ref_, nullptr)) {}
  GlobalRef& operator=(GlobalRef&& other) noexcept {
    if (this != &other) {
      reset();
      vm_ = other.vm_;
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }

  jobject get() const { return ref_; }
  template <typename T>
  T as() const { return static_cast<T>(ref_); }
  explicit operator bool() const { return ref_ != nullptr; }

  // Gives up ownership of the reference.
  jobject release() { return std::exchange(ref_, nullptr); }

  // A second global reference to the same object, owned separately.
  GlobalRef share(JNIEnv* env) const {
    return ref_ == nullptr ? GlobalRef() : GlobalRef(vm_, env->NewGlobalRef(ref_));
  }

  void reset() {
    if (ref_ == nullptr) return;
    if (processExiting.load()) {
      ref_ = nullptr;
      return;
    }
    JNIEnv* env = nullptr;
    if (vm_->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK) {
      env->DeleteGlobalRef(ref_);
    } else if (vm_->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
      env->DeleteGlobalRef(ref_);
      vm_->DetachCurrentThread();
    }
    ref_ = nullptr;
  }

 private:
  JavaVM* vm_ = nullptr;
  jobject ref_ = nullptr;
};

}  // namespace vynjni
