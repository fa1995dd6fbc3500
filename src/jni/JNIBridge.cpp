/*
 * Carries the face engine's reports and saved images to the host's Java delegate. Reports run on
 * the calling thread: they get its JNIEnv, look up the delegate method by name, build the Java
 * arguments, call, and clear what the host threw; a failed step drops the report. Images take
 * another path, through a shared receiver that is installed as the image hand-off and that workers
 * reach from their job, not from the bridge. That receiver exists once setFrameVm has run, and is
 * replaced when the VM or the class loader changes.
 */
#include "jni/JNIBridge.h"

#include <cstdint>
#include <utility>

#include "jni/ActionLists.h"
#include "jni/JavaString.h"

using vynjni::GlobalRef;
using vynjni::LocalRef;

// An owning raw pointer: configNow stores the new bridge after deleteBridge has cleared this and
// freed the old one. The report functions of the face natives drop their report while it is null.
JNIBridge* JNIBridge::jniBridge = nullptr;

namespace {

// Dotted, because ClassLoader.loadClass takes binary names; FindClass takes the slashed form used
// further down.
constexpr const char* kFrameClassName = "com.vyn.identity.base.algorithm.IDFrame";

// The image hand-off receiver. Each worker reads only this object, which
// holds global references of its own to the delegate, its class and the
// class loader, and the VM: releasing or replacing the bridge while workers
// run leaves them valid, and the last job to finish frees them.
class ImageReceiver : public ImageHandoff {
 public:
  ImageReceiver(JNIEnv* env, JavaVM* vm, const GlobalRef& delegate, const GlobalRef& delegateClass,
                const GlobalRef& classLoader)
      : vm(vm),
        delegate(delegate.share(env)),
        delegateClass(delegateClass.share(env)),
        classLoader(classLoader.share(env)) {}

  // The cast only fits the void* parameter; the function reads the job back as const.
  void deliver(const SaveImageJob& job) override {
    JNIBridge::saveImageThreadFunction(const_cast<SaveImageJob*>(&job));
  }

  JavaVM* const vm;
  const GlobalRef delegate;
  const GlobalRef delegateClass;
  const GlobalRef classLoader;
};

// Builds the IDFrame of one job and hands it to the delegate. Every local
// reference is gone when this returns, before the worker detaches.
void deliverImage(JNIEnv* env, const SaveImageJob& job, const ImageReceiver& receiver) {
  // A receiver installed before the loader was captured holds an empty one. Jobs that carry it
  // deliver nothing, even if setClassLoader installs a complete receiver later.
  if (!receiver.classLoader || !receiver.delegate) return;
  LocalRef<jclass> loaderClass(env, env->GetObjectClass(receiver.classLoader.get()));
  LocalRef<jstring> name(env, env->NewStringUTF(kFrameClassName));
  jmethodID loadClass =
      env->GetMethodID(loaderClass.get(), "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  if (!name || loadClass == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  LocalRef<jclass> frameClass(
      env, static_cast<jclass>(env->CallObjectMethod(receiver.classLoader.get(), loadClass, name.get())));
  if (vynjni::describeAndClear(env) || !frameClass) return;
  jmethodID constructor = env->GetMethodID(frameClass.get(), "<init>", "([BIIIII)V");
  if (constructor == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  const CorvaneImageStruct& image = job.image;
  // 32-bit arithmetic as the host's frames use; never more than the job's copy.
  const int64_t count = int64_t{image.frameWidth} * image.frameHeight * 3 / 2;
  // A 640 by 480 frame needs 460800 bytes, and a job whose nv21 holds fewer is refused. The copy
  // below reads from frameData, so this bound protects it as long as frameData points to the start
  // of that buffer.
  if (count <= 0 || count > INT32_MAX || static_cast<uint64_t>(count) > job.nv21.size() ||
      image.frameData == nullptr) {
    return;
  }
  const auto length = static_cast<jsize>(count);
  LocalRef<jbyteArray> bytes(env, env->NewByteArray(length));
  if (!bytes) {
    vynjni::clearPending(env);
    return;
  }
  env->SetByteArrayRegion(bytes.get(), 0, length, reinterpret_cast<const jbyte*>(image.frameData));
  // Width and height are those of the frame as the host sent it, not the upright size, so they
  // match the unrotated NV21 bytes and go together with rotation.
  LocalRef<jobject> frame(env, env->NewObject(frameClass.get(), constructor, bytes.get(), image.frameWidth,
                                              image.frameHeight, image.rotation, 0, job.imageTag));
  if (vynjni::describeAndClear(env) || !frame) return;
  jmethodID infoReady = env->GetMethodID(receiver.delegateClass.as<jclass>(), "handleInfoReady",
                                         "(Lcom/vyn/identity/base/algorithm/IDFrame;)V");
  if (infoReady == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  env->CallVoidMethod(receiver.delegate.get(), infoReady, frame.get());
  vynjni::describeAndClear(env);
}

// Looks up a method of the delegate's class; null, with the NoSuchMethodError
// cleared, when the host class lacks it.
jmethodID delegateMethod(JNIEnv* env, const GlobalRef& delegateClass, const char* name, const char* signature) {
  if (!delegateClass) return nullptr;
  jmethodID method = env->GetMethodID(delegateClass.as<jclass>(), name, signature);
  if (method == nullptr) vynjni::clearPending(env);
  return method;
}

// A class by name, or null with the NoClassDefFoundError cleared.
LocalRef<jclass> findClass(JNIEnv* env, const char* name) {
  LocalRef<jclass> cls(env, env->FindClass(name));
  if (!cls) vynjni::clearPending(env);
  return cls;
}

}  // namespace

// Takes over global references that already exist; configNow gives up its own with release(), so
// each has one owner. The config object and its class may be null.
JNIBridge::JNIBridge(JavaVM* vm, jobject delegate, jobject configObject, jclass delegateClass,
                     jclass configClass)
    : delegate_(vm, delegate),
      configObject_(vm, configObject),
      delegateClass_(vm, delegateClass),
      configClass_(vm, configClass),
      vm_(vm) {}

// deleteBridge has already called releaseRef by the time this runs, so releaseRef must tolerate a
// second call.
JNIBridge::~JNIBridge() { releaseRef(); }

void JNIBridge::releaseRef() {
  if (receiver_) {
    // The hand-off is cleared only while it is still this bridge's receiver, so a receiver
    // installed by another bridge stays. The reset then drops just the bridge's share; jobs in
    // flight keep theirs.
    if (currentImageHandoff() == receiver_) setImageHandoff(nullptr);
    receiver_.reset();
  }
  if (vynjni::attachedEnv(vm_) == nullptr) return;
  configObject_.reset();
  configClass_.reset();
  classLoader_.reset();
  delegate_.reset();
  delegateClass_.reset();
}

void JNIBridge::setFrameVm(JNIEnv* env, JavaVM* frameVm) {
  // Called for every frame, so an unchanged VM with a receiver in place returns at once instead of
  // making new global references each time.
  if (frameVm == frameVm_ && receiver_) return;
  frameVm_ = frameVm;
  installImageReceiver(env);
}

void JNIBridge::setClassLoader(JNIEnv* env, GlobalRef loader) {
  classLoader_ = std::move(loader);
  installImageReceiver(env);
}

void JNIBridge::installImageReceiver(JNIEnv* env) {
  // On the first frame the loader is captured before setFrameVm, so setClassLoader stops here and
  // the setFrameVm call that follows builds one receiver with both. A loader captured on a later
  // frame gets past this check and replaces the receiver.
  if (frameVm_ == nullptr) return;
  // A new object is made rather than the old one changed, because workers may be reading the old
  // one without a lock.
  receiver_ = std::make_shared<ImageReceiver>(env, frameVm_, delegate_, delegateClass_, classLoader_);
  setImageHandoff(receiver_);
}

void* JNIBridge::saveImageThreadFunction(void* raw) {
  const auto* job = static_cast<const SaveImageJob*>(raw);
  if (job == nullptr) return nullptr;
  // A job without a hand-off, or with one of another type, yields null here and is dropped.
  const auto* receiver = dynamic_cast<const ImageReceiver*>(job->bridge.get());
  if (receiver == nullptr) return nullptr;
  JNIEnv* env = vynjni::attachedEnv(receiver->vm);
  if (env == nullptr) return nullptr;  // nothing to detach
  deliverImage(env, *job, *receiver);
  // Must stay off for a job run on a thread that has Java frames on its stack, which JNI does not
  // allow to detach.
  if (job->detachWhenDone) receiver->vm->DetachCurrentThread();
  return nullptr;
}

void JNIBridge::handleStateUpdated(int code, const FaceResult::Face& face, const std::string& message,
                                   int frameIndex) const {
  JNIEnv* env = vynjni::attachedEnv(vm_);
  if (env == nullptr) return;
  LocalRef<jclass> rectClass = findClass(env, "android/graphics/RectF");
  if (!rectClass) return;
  jmethodID rectInit = env->GetMethodID(rectClass.get(), "<init>", "(FFFF)V");
  if (rectInit == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  const FaceResult::Location& box = face.location;
  // RectF takes edges, not sizes: left 100 with width 50 gives right 150.
  LocalRef<jobject> rect(env, env->NewObject(rectClass.get(), rectInit, box.left, box.top,
                                             box.left + box.width, box.top + box.height));
  if (vynjni::describeAndClear(env) || !rect) return;
  LocalRef<jclass> attrClass = findClass(env, "com/vyn/identity/base/algorithm/IdentityFaceAttr");
  if (!attrClass) return;
  jmethodID attrInit =
      env->GetMethodID(attrClass.get(), "<init>", "(Landroid/graphics/RectF;FFFIIILjava/lang/String;I)V");
  if (attrInit == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  jmethodID updated = delegateMethod(env, delegateClass_, "handleStateUpdated",
                                     "(ILcom/vyn/identity/base/algorithm/IdentityFaceAttr;)V");
  if (updated == nullptr) return;
  LocalRef<jstring> text(env, vynjni::newJavaString(env, message));
  if (!text) return;
  // NewObject is variadic and reads its arguments by the constructor signature, so order and types
  // must match it exactly. The jint casts on the eye values are needed for that.
  LocalRef<jobject> attr(env, env->NewObject(attrClass.get(), attrInit, rect.get(), face.face_ratio,
                                             face.face_probability, face.quality.occlusion,
                                             static_cast<jint>(face.lefteyeopen),
                                             static_cast<jint>(face.righteyeopen), face.faceCount,
                                             text.get(), frameIndex));
  if (vynjni::describeAndClear(env) || !attr) return;
  // The host may call release or config from in here. Those natives are deferred while a face
  // native is running on this thread, so the bridge outlives the call.
  env->CallVoidMethod(delegate_.get(), updated, code, attr.get());
  vynjni::describeAndClear(env);
}

void JNIBridge::handleFaceEventStated(int code) const {
  JNIEnv* env = vynjni::attachedEnv(vm_);
  if (env == nullptr) return;
  jmethodID stated = delegateMethod(env, delegateClass_, "handleEventStated", "(I)V");
  if (stated == nullptr) return;
  env->CallVoidMethod(delegate_.get(), stated, code);
  vynjni::describeAndClear(env);
}

void JNIBridge::handleCaptureCompleted(int code) const {
  JNIEnv* env = vynjni::attachedEnv(vm_);
  if (env == nullptr) return;
  LocalRef<jclass> mapClass = findClass(env, "java/util/HashMap");
  if (!mapClass) return;
  jmethodID mapInit = env->GetMethodID(mapClass.get(), "<init>", "()V");
  if (mapInit == nullptr) {
    vynjni::clearPending(env);
    return;
  }
  // The map stays empty; the host learns nothing from it beyond the code.
  LocalRef<jobject> map(env, env->NewObject(mapClass.get(), mapInit));
  if (vynjni::describeAndClear(env) || !map) return;
  jmethodID completed = delegateMethod(env, delegateClass_, "handleCaptureCompleted", "(ILjava/util/Map;)V");
  if (completed == nullptr) return;
  env->CallVoidMethod(delegate_.get(), completed, code, map.get());
  vynjni::describeAndClear(env);
}

void JNIBridge::handleRandomLivenessConfig(std::vector<std::string> names) const {
  const std::string joined = joinActionNames(names);
  JNIEnv* env = vynjni::attachedEnv(vm_);
  if (env == nullptr) return;
  LocalRef<jstring> text(env, vynjni::newJavaString(env, joined));
  if (!text) return;
  jmethodID sequence = delegateMethod(env, delegateClass_, "handleLivenessActionSeq", "(Ljava/lang/String;)V");
  if (sequence == nullptr) return;
  // The whole sequence goes out as one joined string, since the delegate method takes a String and
  // not a list.
  env->CallVoidMethod(delegate_.get(), sequence, text.get());
  vynjni::describeAndClear(env);
}
