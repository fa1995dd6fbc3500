# JVM tests of the document API, on the card models of tests/unit/doc.cmake.
set(_doc_args -Dvyn.doc.models=${CMAKE_BINARY_DIR}/models/doc)
set(_doc_common DocRecorder.java DocFrames.java)
vyn_add_jvm_test(NAME jvm_doc_capture
                 SOURCES DocCaptureTest.java ${_doc_common}
                 CLASSES DocCaptureTest CHECK_JNI EMULATED JVM_ARGS ${_doc_args})
vyn_add_jvm_test(NAME jvm_doc_no_model
                 SOURCES DocNoModelTest.java ${_doc_common}
                 CLASSES DocNoModelTest CHECK_JNI JVM_ARGS ${_doc_args})

# Host classes that lack what the engine relies on, and the callbacks each
# capture of five valid frames then gets.
set(_valid "event 1,update")
set(_finish "event 1,finish,update")
set(_doc_broken
    DocMinimalConfig "${_valid}|${_valid}|${_valid}|${_finish}|${_finish}"
    DocBrokenInfo "${_valid}|${_valid}|${_valid}|${_valid}|${_valid}"
    DocShortAttr "event 1|event 1|event 1|event 1|event 1")
while(_doc_broken)
  list(POP_FRONT _doc_broken host expect)
  file(GLOB_RECURSE _overrides CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${host}/*.java)
  string(TOLOWER ${host} _name)
  vyn_add_jvm_test(NAME jvm_${_name}
                   SOURCES DocBrokenHostTest.java ${_doc_common}
                   HOST_OVERRIDES ${_overrides}
                   CLASSES DocBrokenHostTest CHECK_JNI
                   JVM_ARGS ${_doc_args} "-Dvyn.doc.expect=${expect}")
endwhile()
foreach(t jvm_doc_capture_jar jvm_doc_no_model_jar jvm_docminimalconfig_jar jvm_docbrokeninfo_jar
          jvm_docshortattr_jar)
  if(TARGET doc_models AND TARGET ${t})
    add_dependencies(${t} doc_models)
  endif()
endforeach()
