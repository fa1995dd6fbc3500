# JVM tests of the face API. Shared helpers: RecordingDelegate.java, Frames.java.
vyn_add_jvm_test(NAME jvm_face_load SOURCES FaceLoadTest.java CLASSES FaceLoadTest CHECK_JNI EMULATED)
vyn_add_jvm_test(NAME jvm_face_api
                 SOURCES FaceApiTest.java RecordingDelegate.java Frames.java
                 CLASSES FaceApiTest CHECK_JNI)
file(GLOB_RECURSE VYN_BROKEN_HOST CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/brokenhost/*.java)
vyn_add_jvm_test(NAME jvm_face_broken_host
                 SOURCES BrokenHostTest.java RecordingDelegate.java Frames.java
                 HOST_OVERRIDES ${VYN_BROKEN_HOST}
                 CLASSES BrokenHostTest CHECK_JNI)

# Whole runs need the stand-in models: written by the models' generator
# into a folder of the JVM tests' own.
set(VYN_JVM_MODELS ${CMAKE_BINARY_DIR}/jvm-models)
add_custom_command(OUTPUT ${VYN_JVM_MODELS}/facedet_yolo.trx
                   COMMAND ${MODEL_PYTHON} ${PROJECT_SOURCE_DIR}/tests/models/gen_models.py all ${VYN_JVM_MODELS}
                   DEPENDS ${PROJECT_SOURCE_DIR}/tests/models/gen_models.py
                   COMMENT "Writing the stand-in models for the JVM tests")
add_custom_target(vyn_jvm_models ALL DEPENDS ${VYN_JVM_MODELS}/facedet_yolo.trx)
vyn_add_jvm_test(NAME jvm_face_flow
                 SOURCES FaceFlowTest.java RecordingDelegate.java Frames.java Painter.java
                 CLASSES FaceFlowTest CHECK_JNI EMULATED
                 JVM_ARGS -Dvyn.models=${VYN_JVM_MODELS})
# Emulated (arm64 under qemu): 400 frames and 40 releases right after an
# action's image worker started, instead of 10,000 and 500.
vyn_add_jvm_test(NAME jvm_face_stress
                 SOURCES FaceStressTest.java RecordingDelegate.java Frames.java Painter.java
                 CLASSES FaceStressTest CHECK_JNI TIMEOUT 600 EMULATED
                 EMULATED_ARGS -Dvyn.stress.frames=400 -Dvyn.stress.rounds=40
                 JVM_ARGS -Dvyn.models=${VYN_JVM_MODELS})

# A host that has only the face API (no IdentityDoc): the library loads and
# the face natives work.
set(_face_host ${PROJECT_SOURCE_DIR}/host/java)
vyn_add_jvm_test(NAME jvm_face_only_host
                 SOURCES FaceLoadTest.java
                 HOST_OVERRIDES ${_face_host}/com/vyn/identity/service/algorithm/IdentityFace.java
                                ${_face_host}/com/vyn/identity/base/algorithm/IDFrame.java
                                ${_face_host}/com/vyn/identity/base/algorithm/IIdentityDelegate.java
                                ${_face_host}/com/vyn/identity/base/algorithm/IdentityAlgConfig.java
                                ${_face_host}/com/vyn/identity/base/algorithm/IdentityFaceAttr.java
                                ${_face_host}/android/graphics/RectF.java
                 NO_HOST_JAR
                 CLASSES FaceLoadTest CHECK_JNI)
