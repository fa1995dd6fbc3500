# The trained card model (models/card.py): its figures on held-out scenes
# through the engine's card core, and the command-line host's card job on a
# held-out card. Both read the model's training schedule from its metadata
# and hold it to that schedule's bars. A cross build (arm64 under qemu)
# leaves them out: the model file and the scenes are the host tree's.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

add_executable(card_infer ${CMAKE_CURRENT_LIST_DIR}/card_infer.cpp)
target_link_libraries(card_infer PRIVATE vyn_doc)

vyn_add_realmodel_test(realmodel_card_eval
  COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/card_eval.py --infer $<TARGET_FILE:card_infer>
  TIMEOUT 600)

get_property(_card_demo_jar GLOBAL PROPERTY VYN_DEMO_JAR)
if(_card_demo_jar AND Java_JAVA_EXECUTABLE)
  set(_card_java_env "")
  if(VYN_SANITIZE)
    # The JVM loads the sanitized library: the sanitizer runtime goes first
    # and leaves the JVM's own signals alone (as in tests/demo).
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _card_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_card_java_env
        --java-env "LD_PRELOAD=${_card_asan}"
        --java-env "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1:use_sigaltstack=0:detect_stack_use_after_return=0")
  endif()
  vyn_add_realmodel_test(realmodel_card_host
    COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/card_host.py --java ${Java_JAVA_EXECUTABLE}
            --jar ${_card_demo_jar} ${_card_java_env}
    TIMEOUT 300)
endif()
