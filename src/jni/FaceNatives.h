#pragma once
// The eight face natives of com/vyn/identity/service/algorithm/IdentityFace
// and the functions that carry the face service's reports to the bridge.
#include <jni.h>

#include <string>

#include "records/FaceResult.h"

extern const JNINativeMethod faceMethods[];
int getFaceMethodsCount();

// Installs the face service's report of drawn action sequences; once, at load.
void installFaceReports();

// The service's report callables: forward to the current bridge, or drop the
// report when there is none. Event 400 is the capture-completed notice.
void actionStateCallback(int code, const FaceResult::Face& face, const std::string& message, int frameIndex);
void actionDoneCallback(int code);
