# Fault tests in the JVM: frames of every wrong size, the natives in every
# wrong order, broken model directories (written by tests/unit/fault.cmake),
# hosts that throw or lack what the engine looks up.
set(_fault_common RecordingDelegate.java Frames.java Painter.java DocRecorder.java DocFrames.java)
set(_fault_args -Dvyn.models=${VYN_JVM_MODELS} -Dvyn.doc.models=${CMAKE_BINARY_DIR}/models/doc
    -Dvyn.fault.models=${VYN_FAULT_MODELS})
foreach(t Frames Order Models)
  string(TOLOWER ${t} _name)
  vyn_add_jvm_test(NAME jvm_fault_${_name} SOURCES Fault${t}Test.java ${_fault_common}
                   CLASSES Fault${t}Test CHECK_JNI JVM_ARGS ${_fault_args})
  add_dependencies(jvm_fault_${_name}_jar vyn_jvm_models fault_models)
  if(TARGET doc_models)
    add_dependencies(jvm_fault_${_name}_jar doc_models)
  endif()
endforeach()

# config and release while image workers run; the test the ThreadSanitizer
# run (./run test --tsan) runs, with the rounds it can afford.
set(VYN_HANDOFF_ROUNDS 200 CACHE STRING "rounds of the hand-off fault test")
vyn_add_jvm_test(NAME jvm_fault_handoff
                 SOURCES FaultHandoffTest.java SoakDelegate.java Frames.java Painter.java
                 CLASSES FaultHandoffTest CHECK_JNI EMULATED EMULATED_ARGS -Dvyn.handoff.rounds=40
                 JVM_ARGS -Dvyn.models=${VYN_JVM_MODELS} -Dvyn.handoff.rounds=${VYN_HANDOFF_ROUNDS})
add_dependencies(jvm_fault_handoff_jar vyn_jvm_models)

# The ThreadSanitizer tree (./run test --tsan) runs the hand-off test.
vyn_tsan_jvm_test(jvm_fault_handoff 1200)

# Hosts that throw, and a host whose classes lack the constructors of the
# state update and of the still image (faulthost/).
vyn_add_jvm_test(NAME jvm_fault_host SOURCES FaultHostTest.java ${_fault_common}
                 CLASSES FaultHostTest CHECK_JNI EMULATED JVM_ARGS ${_fault_args})
file(GLOB_RECURSE _fault_host_overrides CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/faulthost/*.java)
vyn_add_jvm_test(NAME jvm_fault_broken_host SOURCES FaultBrokenHostTest.java RecordingDelegate.java Frames.java Painter.java
                 HOST_OVERRIDES ${_fault_host_overrides}
                 CLASSES FaultBrokenHostTest CHECK_JNI JVM_ARGS ${_fault_args})
foreach(t jvm_fault_host jvm_fault_broken_host)
  add_dependencies(${t}_jar vyn_jvm_models)
  if(TARGET doc_models)
    add_dependencies(${t}_jar doc_models)
  endif()
endforeach()
