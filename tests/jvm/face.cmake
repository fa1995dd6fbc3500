# JVM tests of the face API. Shared helpers: RecordingDelegate.java, Frames.java.
vyn_add_jvm_test(NAME jvm_face_load SOURCES FaceLoadTest.java CLASSES FaceLoadTest CHECK_JNI)
vyn_add_jvm_test(NAME jvm_face_api
                 SOURCES FaceApiTest.java RecordingDelegate.java Frames.java
                 CLASSES FaceApiTest CHECK_JNI)
file(GLOB_RECURSE VYN_BROKEN_HOST CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/brokenhost/*.java)
vyn_add_jvm_test(NAME jvm_face_broken_host
                 SOURCES BrokenHostTest.java RecordingDelegate.java Frames.java
                 HOST_OVERRIDES ${VYN_BROKEN_HOST}
                 CLASSES BrokenHostTest CHECK_JNI)
