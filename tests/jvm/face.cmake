# JVM tests of the face API.
vyn_add_jvm_test(NAME jvm_face_load SOURCES FaceLoadTest.java CLASSES FaceLoadTest CHECK_JNI)
