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

if(VYN_TSAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE _tsan_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_tsan_lib ${_tsan_lib} REALPATH)
  find_program(VYN_SYMBOLIZER NAMES llvm-symbolizer llvm-symbolizer-14)
  set(_tsan_opts "ignore_noninstrumented_modules=1:halt_on_error=0:exitcode=66:second_deadlock_stack=1")
  if(VYN_SYMBOLIZER)
    string(APPEND _tsan_opts ":external_symbolizer_path=${VYN_SYMBOLIZER}")
  endif()
  foreach(t jvm_fault_threads jvm_fault_first_use)
    set_tests_properties(${t} PROPERTIES
        ENVIRONMENT "LD_PRELOAD=${_tsan_lib};TSAN_OPTIONS=${_tsan_opts}"
        FAIL_REGULAR_EXPRESSION "WARNING: ThreadSanitizer;WARNING in native method;FATAL ERROR in native method"
        LABELS tsan
        TIMEOUT 600)
  endforeach()
endif()
