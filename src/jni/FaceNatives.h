#pragma once
// The eight face natives of com/vyn/identity/service/algorithm/IdentityFace.
#include <jni.h>

extern const JNINativeMethod faceMethods[];
int getFaceMethodsCount();
