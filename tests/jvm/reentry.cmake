# Hosts that break the one-thread rule as careless apps do: natives called
# from inside the engine's callbacks (jvm_fault_reentry), lifecycle natives
# on one thread while frames run on another (jvm_fault_threads), the first
# use of both APIs at once on two threads (jvm_fault_first_use). The thread
# cases also run in the ThreadSanitizer tree (label tsan, ./run test --tsan).
set(_reentry_args -Dvyn.models=${VYN_JVM_MODELS} -Dvyn.doc.models=${CMAKE_BINARY_DIR}/models/doc)
vyn_add_jvm_test(NAME jvm_fault_reentry
                 SOURCES FaultReentryTest.java RecordingDelegate.java Frames.java Painter.java DocRecorder.java
                         DocFrames.java
                 CLASSES FaultReentryTest CHECK_JNI JVM_ARGS ${_reentry_args})
# Model folders named outside ASCII: the JVM needs a UTF-8 locale to make them.
# (A cross build without a target JVM, or one that runs only the EMULATED
# tests, registers no such test.)
if(TEST jvm_fault_reentry)
  set_property(TEST jvm_fault_reentry APPEND PROPERTY ENVIRONMENT "LC_ALL=C.UTF-8")
endif()
vyn_add_jvm_test(NAME jvm_fault_threads
                 SOURCES FaultThreadsTest.java RecordingDelegate.java Frames.java Painter.java DocRecorder.java
                         DocFrames.java
                 CLASSES FaultThreadsTest CHECK_JNI JVM_ARGS ${_reentry_args})
vyn_add_jvm_test(NAME jvm_fault_first_use
                 SOURCES FaultFirstUseTest.java
                 CLASSES FaultFirstUseTest CHECK_JNI)
foreach(t jvm_fault_reentry jvm_fault_threads jvm_fault_first_use)
  add_dependencies(${t}_jar vyn_jvm_models)
  if(TARGET doc_models)
    add_dependencies(${t}_jar doc_models)
  endif()
endforeach()

foreach(t jvm_fault_threads jvm_fault_first_use)
  vyn_tsan_jvm_test(${t} 600)
endforeach()
