# Document capture: card records, geometry checks, decoding, the card core.
vyn_add_unit_test(doc_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/doc_records_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_geometry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_decode_test.cpp
  LIBS vyn_doc)

# Card models for the core and the JVM tests, each in a directory of its own
# as CardDetection.trx (init and Build take a directory). The steered model
# answers by colour (channel means as the model sees them, BGR):
#   cell (30, 30), card A: logit 6 + 2 B + G + 2 R    - any frame but black
#   cell (60, 50), card B: logit -4 + 3 (B - R)         - blue frames
#   class of A: 1 when 3 (R - G) - 2 > 1 (red frames), else 0
#   corners: A 25 cells, B 10 cells from the cell centre, upright
# "noheads" is a model without the card heads.
include(${PROJECT_SOURCE_DIR}/tests/models/ModelGen.cmake)
set(VYN_DOC_MODEL_DIR ${CMAKE_BINARY_DIR}/models/doc)
set(_a 2430)  # 30 * 80 + 30
set(_b 4060)  # 50 * 80 + 60
set(_steer --zero --bias hm:0-6399=-10
    --bias hm:${_a}=6 --weight hm:${_a}:0=2 --weight hm:${_a}:1=1 --weight hm:${_a}:2=2
    --bias hm:${_b}=-4 --weight hm:${_b}:0=3 --weight hm:${_b}:2=-3
    --bias cls:${_a}=1 --bias cls:${_b}=1
    --bias cls:8830=-2 --weight cls:8830:2=3 --weight cls:8830:1=-3)
set(_k 0)
foreach(d 25 25 -25 25 -25 -25 25 -25)
  math(EXPR _i "${_k} * 6400 + ${_a}")
  list(APPEND _steer --bias wh:${_i}=${d})
  math(EXPR _i "${_k} * 6400 + ${_b}")
  math(EXPR _db "${d} * 10 / 25")
  list(APPEND _steer --bias wh:${_i}=${_db})
  math(EXPR _k "${_k} + 1")
endforeach()
vyn_add_model_variant(doc_model_steer OUTPUT ${VYN_DOC_MODEL_DIR}/steer/CardDetection.trx
                      MODEL CardDetection ARGS ${_steer})
vyn_add_model_variant(doc_model_noheads OUTPUT ${VYN_DOC_MODEL_DIR}/noheads/CardDetection.trx
                      MODEL blink)
add_custom_target(doc_models ALL DEPENDS doc_model_steer doc_model_noheads)

vyn_add_unit_test(doc_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/doc_core_test.cpp
  LIBS vyn_doc)
target_compile_definitions(doc_core_test PRIVATE VYN_DOC_MODELS="${VYN_DOC_MODEL_DIR}")
add_dependencies(doc_core_test doc_models)

# The engine's plain-named natives against another library exporting the
# same names. The test loads both with dlopen, so it links neither.
if(TARGET vyn_jni)
  add_library(doc_clash_lib SHARED ${CMAKE_CURRENT_LIST_DIR}/doc_clash_lib.cpp)
  set_target_properties(doc_clash_lib PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/lib)
  vyn_add_unit_test(doc_symbols_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/doc_symbols_test.cpp
    LIBS ${CMAKE_DL_LIBS})
  target_include_directories(doc_symbols_test SYSTEM PRIVATE
                             $<TARGET_PROPERTY:vyn_jni,INCLUDE_DIRECTORIES>)
  target_compile_definitions(doc_symbols_test PRIVATE
                             VYN_ENGINE_LIB="$<TARGET_FILE:vynEngine>"
                             VYN_CLASH_LIB="$<TARGET_FILE:doc_clash_lib>")
  add_dependencies(doc_symbols_test vynEngine doc_clash_lib)
endif()
