#pragma once
// Small JNI helpers of the document natives.
#include <jni.h>

namespace JNIHelper {

// A new local reference to an object of the named class (slashes, e.g.
// "com/vyn/identity/base/algorithm/doc/State") built with its no-argument
// constructor. Null when the class or the constructor is missing (the
// lookup's exception is cleared) or when the constructor throws (that
// exception stays pending for the caller to see).
jobject createObject(JNIEnv* env, const char* className);

}  // namespace JNIHelper
