#pragma once
// Conversion of engine text to Java strings. NewStringUTF expects modified
// UTF-8 and misbehaves on anything else; engine text (analysis documents,
// action names from the host's configuration) is plain UTF-8 that may hold
// supplementary characters or, in principle, stray bytes. Converting to
// UTF-16 ourselves keeps every such text legal.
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

}  // namespace vynjni
