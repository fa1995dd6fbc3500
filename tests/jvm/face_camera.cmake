# Camera frames for the engine (host class CameraFrames): YUV_420_888 planes
# in every layout packed into NV21 against a per-pixel reference, the
# rotation table; and packed frames through the engine.
# A small heap: a frame too large for its planes must be refused before its
# output array is made (1.5 GiB for the test's 32768 x 32768 frame).
vyn_add_jvm_test(NAME jvm_camera_frames
                 SOURCES CameraFramesTest.java Yuv420Planes.java
                 CLASSES CameraFramesTest
                 JVM_ARGS -Xmx256m)
vyn_add_jvm_test(NAME jvm_camera_frames_engine
                 SOURCES CameraFramesEngineTest.java Yuv420Planes.java RecordingDelegate.java Frames.java Painter.java
                 CLASSES CameraFramesEngineTest CHECK_JNI
                 JVM_ARGS -Dvyn.models=${VYN_JVM_MODELS})
add_dependencies(jvm_camera_frames_engine_jar vyn_jvm_models)
