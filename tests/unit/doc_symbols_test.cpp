// The engine exports config, init, processImage, reset and release under
// their plain names. Another library exporting the same names must neither
// take the place of ours inside the engine nor have its own calls bound to
// ours. Each case runs in a child process, which loads the libraries in the
// order the case needs.
#include <dlfcn.h>
#include <jni.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

const char* const kNames[] = {"config", "init", "processImage", "reset", "release"};
const jclass kFaceClass = reinterpret_cast<jclass>(0x10);
const jclass kDocClass = reinterpret_cast<jclass>(0x20);

// What the engine's JNI_OnLoad registered on the document class.
std::map<std::string, void*> registered;

// Just enough of a JVM for JNI_OnLoad: both host classes exist and every
// registration succeeds.
jclass JNICALL findClass(JNIEnv*, const char* name) {
  if (std::strcmp(name, "com/vyn/identity/service/algorithm/IdentityFace") == 0) return kFaceClass;
  if (std::strcmp(name, "com/vyn/identity/service/ocr/IdentityDoc") == 0) return kDocClass;
  return nullptr;
}
jint JNICALL registerNatives(JNIEnv*, jclass cls, const JNINativeMethod* methods, jint n) {
  if (cls == kDocClass) {
    for (jint i = 0; i < n; ++i) registered[methods[i].name] = methods[i].fnPtr;
  }
  return JNI_OK;
}
void JNICALL deleteLocalRef(JNIEnv*, jobject) {}
jboolean JNICALL exceptionCheck(JNIEnv*) { return JNI_FALSE; }
void JNICALL exceptionClear(JNIEnv*) {}

JNINativeInterface_ envTable;
JNIEnv fakeEnv;
JNIInvokeInterface_ vmTable;
JavaVM fakeVm;

jint JNICALL getEnv(JavaVM*, void** env, jint) {
  *env = &fakeEnv;
  return JNI_OK;
}

JavaVM* makeVm() {
  std::memset(&envTable, 0, sizeof envTable);
  envTable.FindClass = findClass;
  envTable.RegisterNatives = registerNatives;
  envTable.DeleteLocalRef = deleteLocalRef;
  envTable.ExceptionCheck = exceptionCheck;
  envTable.ExceptionClear = exceptionClear;
  fakeEnv.functions = &envTable;
  std::memset(&vmTable, 0, sizeof vmTable);
  vmTable.GetEnv = getEnv;
  fakeVm.functions = &vmTable;
  return &fakeVm;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void* load(const char* path, int mode) {
  void* h = dlopen(path, mode);
  if (h == nullptr) fail(std::string("dlopen: ") + dlerror());
  return h;
}

template <typename T>
T symbol(void* handle, const char* name) {
  void* s = dlsym(handle, name);
  if (s == nullptr) fail(std::string("no symbol ") + name);
  return reinterpret_cast<T>(s);
}

// The engine registers its own natives, even with the other library loaded
// first into the global scope (as LD_PRELOAD would put it).
void theirsFirst() {
  void* clash = load(VYN_CLASH_LIB, RTLD_NOW | RTLD_GLOBAL);
  void* engine = load(VYN_ENGINE_LIB, RTLD_NOW | RTLD_LOCAL);
  auto onLoad = symbol<jint (*)(JavaVM*, void*)>(engine, "JNI_OnLoad");
  if (onLoad(makeVm(), nullptr) != JNI_VERSION_1_6) fail("JNI_OnLoad failed");
  for (const char* name : kNames) {
    if (registered.count(name) == 0) fail(std::string("not registered: ") + name);
    if (registered[name] != dlsym(engine, name)) fail(std::string("not the engine's: ") + name);
    if (registered[name] == dlsym(clash, name)) fail(std::string("the other library's: ") + name);
  }
  // The registered reset and release are the engine's: they clear its count
  // (neither touches the environment without a delegate) and the other
  // library sees no call.
  int32_t* count = symbol<int32_t*>(engine, "scantCount");
  *count = 2;
  reinterpret_cast<void (*)(JNIEnv*, jclass)>(registered["reset"])(&fakeEnv, kDocClass);
  if (*count != 0) fail("reset did not clear the engine's count");
  *count = 3;
  reinterpret_cast<void (*)(JNIEnv*, jclass)>(registered["release"])(&fakeEnv, kDocClass);
  if (*count != 0) fail("release did not clear the engine's count");
  if (symbol<int (*)()>(clash, "clashCalls")() != 0) fail("the other library was called");
  std::_Exit(0);
}

// Loaded the way the JVM loads it, the engine leaves the other library's
// own calls and the process's global names alone.
void oursFirst() {
  void* engine = load(VYN_ENGINE_LIB, RTLD_LAZY | RTLD_LOCAL);
  void* clash = load(VYN_CLASH_LIB, RTLD_NOW | RTLD_LOCAL);
  int32_t* count = symbol<int32_t*>(engine, "scantCount");
  *count = 3;
  symbol<void (*)()>(clash, "clashResetAndRelease")();
  if (symbol<int (*)()>(clash, "clashCalls")() != 2) fail("the other library's calls went elsewhere");
  if (*count != 3) fail("the engine's reset ran for the other library");
  for (const char* name : kNames) {
    if (dlsym(RTLD_DEFAULT, name) == dlsym(engine, name)) fail(std::string("global: ") + name);
  }
  std::_Exit(0);
}

TEST(DocSymbols, OtherLibraryCannotReplaceOurNatives) {
  EXPECT_EXIT(theirsFirst(), testing::ExitedWithCode(0), "");
}

TEST(DocSymbols, OurNativesDoNotReplaceTheOtherLibrarys) {
  EXPECT_EXIT(oursFirst(), testing::ExitedWithCode(0), "");
}

}  // namespace
