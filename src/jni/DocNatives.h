#pragma once
// The document natives of com/vyn/identity/service/ocr/IdentityDoc, the
// process-wide document state and the callbacks to the host's IDocDelegate.
#include <jni.h>

#include <cstdint>

#include "doc/BaseCore.h"
#include "doc/CardResult.h"

extern const JNINativeMethod docMethods[];
int getDocMethodsCount();

// The card detection core (despite its name it detects cards).
JNIEXPORT extern doc::BaseCore faceDetector;
// Global reference to the host's delegate; set by config, cleared by release.
JNIEXPORT extern jobject callbackObj;
// The guide quadrilateral as fractions of the upright frame: x1, y1 .. x4, y4.
JNIEXPORT extern float globalPointsData[8];
JNIEXPORT extern float globalMaxAngleDeg;   // degrees, default 10
JNIEXPORT extern float globalMinAreaRatio;  // card area / guide area, default 0.5
// Consecutive frames with a valid card, counting up to 3.
JNIEXPORT extern int32_t scantCount;

extern "C" {
JNIEXPORT jboolean config(JNIEnv* env, jclass, jobject delegate, jobject config);
JNIEXPORT jboolean init(JNIEnv* env, jclass, jobject context, jstring modelDir, jobject options);
JNIEXPORT jboolean processImage(JNIEnv* env, jclass, jobject frame);
JNIEXPORT void reset(JNIEnv* env, jclass);
JNIEXPORT void release(JNIEnv* env, jclass);
}

// Delegate callbacks; each does nothing without a delegate. A missing host
// class, method or field ends the callback silently. An exception thrown by
// the host stays pending; the caller must then make no further JNI call.
void handleEvent(JNIEnv* env, CardResult::CardInfo info, int code);
void handleUpdate(JNIEnv* env, CardResult::CardInfo info);
void handleFinish(JNIEnv* env, CardResult::CardInfo info, doc::CorvaneImageStruct image);
