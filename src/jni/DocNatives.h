#pragma once
#include <jni.h>

extern const JNINativeMethod docMethods[];
int getDocMethodsCount();
