# JVM tests of the face API. Shared helpers: RecordingDelegate.java, Frames.java.
vyn_add_jvm_test(NAME jvm_face_load SOURCES FaceLoadTest.java CLASSES FaceLoadTest CHECK_JNI)
vyn_add_jvm_test(NAME jvm_face_api
                 SOURCES FaceApiTest.java RecordingDelegate.java Frames.java
                 CLASSES FaceApiTest CHECK_JNI)
