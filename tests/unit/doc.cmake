# Document capture: card records, geometry checks, decoding, the card core.
vyn_add_unit_test(doc_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/doc_records_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_geometry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_decode_test.cpp
  LIBS vyn_doc)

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
