# The soak (SoakTest.java): face and document frames in one JVM, cycling
# through configurations, resets, releases and reconfigurations, with
# -Xcheck:jni. The ctest runs the short form (100 cycles: 5,000 face and
# 1,000 document frames); ./run soak runs this test's command with 2,000
# cycles (100,000 and 20,000). The heap is fixed and touched up front, and
# collected by the serial collector, so that resident memory follows the
# engine rather than the heap; native memory tracking tells the test what
# the JIT holds; in a sanitizer build the resident check is off (the
# sanitizer's allocator holds freed memory back).
set(_soak_sources SoakTest.java SoakDelegate.java SoakDocDelegate.java Painter.java Frames.java DocFrames.java)
set(_soak_rss true)
if(VYN_SANITIZE)
  set(_soak_rss false)
endif()
set(_soak_args -Dvyn.models=${VYN_JVM_MODELS} -Dvyn.doc.models=${CMAKE_BINARY_DIR}/models/doc
    -Dvyn.soak.rss=${_soak_rss} -Xms256m -Xmx256m -XX:+AlwaysPreTouch -XX:+UseSerialGC -XX:NativeMemoryTracking=summary)
vyn_add_jvm_test(NAME jvm_soak SOURCES ${_soak_sources} CLASSES SoakTest CHECK_JNI TIMEOUT 600
                 JVM_ARGS ${_soak_args} -Dvyn.soak.cycles=100)
add_dependencies(jvm_soak_jar vyn_jvm_models)
if(TARGET doc_models)
  add_dependencies(jvm_soak_jar doc_models)
endif()
