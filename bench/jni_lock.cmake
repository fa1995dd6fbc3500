# bench_jni_lock: what the per-API lock of the natives costs a call, against
# the same call without it, in the same run.
if(TARGET vyn_jni)
  get_property(_vyn_jni_include GLOBAL PROPERTY VYN_JNI_INCLUDE)
  vyn_add_bench(bench_jni_lock SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_jni_lock.cpp
                ${PROJECT_SOURCE_DIR}/src/jni/ApiLock.cpp)
  target_include_directories(bench_jni_lock PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(bench_jni_lock SYSTEM PRIVATE ${_vyn_jni_include})
endif()
