# The stand-in model generator, for any CMake code that needs models.
# Include it from anywhere (it guards itself):
#
#   include(${PROJECT_SOURCE_DIR}/tests/models/ModelGen.cmake)
#
# VYN_MODEL_GEN       the generator command as a list (python, script):
#                       COMMAND ${VYN_MODEL_GEN} one blink ${dir}/blink.trx --zero --bias eye_state:1=1
# VYN_MODEL_DIR       where the default set lives: ${CMAKE_BINARY_DIR}/models
# vyn_add_model_variant(<target> OUTPUT <file> MODEL <name> [ARGS <generator options>...])
#                     a target that writes one model with changed weights at
#                     build time; add_dependencies(<your test> <target>).
include_guard(GLOBAL)

set(VYN_MODEL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gen_models.py CACHE INTERNAL "stand-in model generator script")
set(VYN_MODEL_GEN ${MODEL_PYTHON} ${VYN_MODEL_SCRIPT} CACHE INTERNAL "stand-in model generator command")
set(VYN_MODEL_DIR ${CMAKE_BINARY_DIR}/models CACHE INTERNAL "directory of the default stand-in models")

function(vyn_add_model_variant target)
  cmake_parse_arguments(V "" "OUTPUT;MODEL" "ARGS" ${ARGN})
  if(NOT V_OUTPUT OR NOT V_MODEL)
    message(FATAL_ERROR "vyn_add_model_variant(${target}) needs OUTPUT and MODEL")
  endif()
  add_custom_command(OUTPUT ${V_OUTPUT}
                     COMMAND ${VYN_MODEL_GEN} one ${V_MODEL} ${V_OUTPUT} ${V_ARGS}
                     DEPENDS ${VYN_MODEL_SCRIPT}
                     COMMENT "Stand-in model ${V_OUTPUT}"
                     VERBATIM)
  add_custom_target(${target} DEPENDS ${V_OUTPUT})
endfunction()
