# The soak (SoakTest.java): face and document frames in one JVM, cycling
# through configurations, resets, releases and reconfigurations. The ctest
# runs the short form (100 cycles: 5,000 face and 1,000 document frames);
# ./run soak runs this test's command with 2,000 cycles (100,000 and
# 20,000). The heap is fixed and touched up front, and collected by the
# serial collector, so that resident memory follows the engine rather than
# the heap; native memory tracking tells the test which blocks of the C
# library's heap are the JVM's own, and what its compilers' chunk pool holds.
#
# The resident check and -Xcheck:jni run in different trees. JDK 17's
# native memory tracking keeps the stack of a native thread after the
# thread detaches (JDK-8290043), so with -Xcheck:jni on as well, a later
# thread whose stack partly overlaps one of the engine's finished image
# threads stops the VM ("Attached JNI thread exited without being
# detached"): seen here once in about forty soaks on a loaded machine. The
# native tree checks resident memory with the tracking on; the sanitizer
# tree, whose allocator holds freed memory back so that its resident check
# is off anyway, runs the soak with -Xcheck:jni and without the tracking.
set(_soak_sources SoakTest.java HeapProbe.java SoakDelegate.java SoakDocDelegate.java Painter.java Frames.java DocFrames.java)
set(_soak_args -Dvyn.models=${VYN_JVM_MODELS} -Dvyn.doc.models=${CMAKE_BINARY_DIR}/models/doc
    -Xms256m -Xmx256m -XX:+AlwaysPreTouch -XX:+UseSerialGC)
if(VYN_SANITIZE)
  vyn_add_jvm_test(NAME jvm_soak SOURCES ${_soak_sources} CLASSES SoakTest CHECK_JNI TIMEOUT 600
                   JVM_ARGS ${_soak_args} -Dvyn.soak.rss=false -Dvyn.soak.cycles=100)
else()
  # The native tree's memory checks read the C library's count of its heap
  # through a probe library of the test's own.
  add_library(vynheapprobe MODULE heapprobe/HeapProbe.cpp)
  get_property(_jni_include GLOBAL PROPERTY VYN_JNI_INCLUDE)
  target_include_directories(vynheapprobe SYSTEM PRIVATE ${_jni_include})
  set_target_properties(vynheapprobe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/jvm)
  vyn_add_jvm_test(NAME jvm_soak SOURCES ${_soak_sources} CLASSES SoakTest TIMEOUT 600
                   JVM_ARGS ${_soak_args} -Dvyn.soak.rss=true -XX:NativeMemoryTracking=summary
                   -Dvyn.heapprobe=$<TARGET_FILE:vynheapprobe> -Dvyn.soak.cycles=100)
  add_dependencies(jvm_soak_jar vynheapprobe)
  # glibc opens another malloc arena whenever a thread finds the others
  # locked, so how many the soak ends with follows the machine's load (a
  # soak on a loaded machine grew by up to 1.3 MiB, one alone by 0.2); with
  # two the count is fixed, and what still grows is what the process keeps.
  if(TEST jvm_soak)
    set_property(TEST jvm_soak APPEND PROPERTY ENVIRONMENT MALLOC_ARENA_MAX=2)
  endif()
endif()
add_dependencies(jvm_soak_jar vyn_jvm_models)
if(TARGET doc_models)
  add_dependencies(jvm_soak_jar doc_models)
endif()
