# Whole runs of each liveness action through an app-shaped host, with the
# stand-in models of the face flow tests (face.cmake writes them), and the
# check that the painted scenes steer those models as the runs assume.
vyn_add_jvm_test(NAME jvm_FaceActions
                 SOURCES FaceActionsTest.java FaceActionsScenesTest.java FaceActionsHost.java
                         FaceActionsPainter.java
                 CLASSES FaceActionsScenesTest FaceActionsTest CHECK_JNI EMULATED
                 JVM_ARGS -Dvyn.models=${VYN_JVM_MODELS})
