#pragma once
// Text between the engine and the host. The JNI's own UTF-8 functions
// (GetStringUTFChars, NewStringUTF) speak the JVM's modified UTF-8, in which
// U+0000 is two bytes and a supplementary character is two three-byte
// surrogates: decoded as the UTF-8 the engine uses, such text comes back
// changed, and engine text that is not modified UTF-8 makes NewStringUTF
// misbehave. The engine therefore reads and writes strings as UTF-16 and
// converts itself.
#include <jni.h>

#include <string>

#include "jni/JniRefs.h"
#include "jni/Utf16.h"

namespace vynjni {

// A new local string reference, or null (with the exception cleared) when
// the JVM cannot allocate it.
inline jstring newJavaString(JNIEnv* env, const std::string& text) {
  const std::u16string utf16 = utf8ToUtf16(text);
  jstring result = env->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                                  static_cast<jsize>(utf16.size()));
  if (result == nullptr) clearPending(env);
  return result;
}

// The UTF-8 text of a host string. False when the string is null or its
// characters cannot be obtained (the exception cleared).
inline bool readJavaString(JNIEnv* env, jstring value, std::string& out) {
  if (value == nullptr) return false;
  const jsize length = env->GetStringLength(value);
  const jchar* chars = env->GetStringChars(value, nullptr);
  if (chars == nullptr) {
    clearPending(env);
    return false;
  }
  static_assert(sizeof(jchar) == sizeof(char16_t), "jchar is a UTF-16 code unit");
  try {
    out = utf16ToUtf8(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length));
  } catch (...) {
    env->ReleaseStringChars(value, chars);
    throw;
  }
  env->ReleaseStringChars(value, chars);
  return true;
}

}  // namespace vynjni
