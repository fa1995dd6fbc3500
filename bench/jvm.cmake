# bench_jvm: processImage from a Java loop in a JVM embedded in the bench
# process, against the analysis core's time for the same frame in the same
# run. Needs the JDK's libjvm, the Java host and the stand-in models.
get_property(_vyn_host_jar GLOBAL PROPERTY VYN_HOST_JAR)
get_filename_component(_javac ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(_jdk ${_javac} DIRECTORY)
get_filename_component(_jdk ${_jdk} DIRECTORY)
find_library(VYN_LIBJVM jvm PATHS ${_jdk}/lib/server NO_DEFAULT_PATH)
if(TARGET vyn_core AND TARGET vyn_jvm_models AND _vyn_host_jar AND VYN_LIBJVM)
  include(UseJava)
  set(CMAKE_JAVA_COMPILE_FLAGS -Xlint:all -Xlint:-options -Werror --release 17)
  add_jar(bench_jvm_loop SOURCES ${CMAKE_CURRENT_LIST_DIR}/jvm/JvmBenchLoop.java INCLUDE_JARS vyn_host
          OUTPUT_DIR ${CMAKE_BINARY_DIR}/java/bench)
  get_target_property(_loop_jar bench_jvm_loop JAR_FILE)
  vyn_add_bench(bench_jvm SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_jvm.cpp
                LIBS vyn_core vyn_imgutil ${VYN_LIBJVM})
  target_include_directories(bench_jvm SYSTEM PRIVATE ${_jdk}/include ${_jdk}/include/linux)
  target_compile_definitions(bench_jvm PRIVATE
      VYN_BENCH_CLASSPATH="${_loop_jar}:${_vyn_host_jar}"
      VYN_ENGINE_DIR="${CMAKE_BINARY_DIR}/lib"
      VYN_BENCH_MODELS="${CMAKE_BINARY_DIR}/jvm-models")
  get_filename_component(_jvm_dir ${VYN_LIBJVM} DIRECTORY)
  set_property(TARGET bench_jvm APPEND PROPERTY BUILD_RPATH ${_jvm_dir})
  add_dependencies(bench_jvm bench_jvm_loop vynEngine vyn_jvm_models)
endif()
