# Weights stored as float16 or in a weights file beside the model: the
# models of weights_models.py, and (as the realmodels test
# realmodels_kit_weights) the real pack in the form the kit ships it.
if(TARGET VYNTRX)
  set(VYN_WEIGHTS_MODELS ${CMAKE_BINARY_DIR}/tests/weights_models)
  add_custom_command(OUTPUT ${VYN_WEIGHTS_MODELS}/bad_cases.txt
                     COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/weights_models.py ${VYN_WEIGHTS_MODELS}
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/weights_models.py
                     COMMENT "Models with float16 and external weights"
                     VERBATIM)
  add_custom_target(weights_models DEPENDS ${VYN_WEIGHTS_MODELS}/bad_cases.txt)
  add_executable(runtime_weights_test ${CMAKE_CURRENT_LIST_DIR}/runtime_weights_test.cpp)
  target_link_libraries(runtime_weights_test PRIVATE VYNTRX GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(runtime_weights_test PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
  target_compile_definitions(runtime_weights_test PRIVATE VYN_WEIGHTS_MODELS="${VYN_WEIGHTS_MODELS}"
                                                        VYN_RUNTIME_HAS_OPENCV=$<BOOL:${VYN_OPENCV}>)
  add_dependencies(runtime_weights_test weights_models)
  gtest_discover_tests(runtime_weights_test DISCOVERY_TIMEOUT 60 TEST_FILTER "-RuntimeWeightsRealPack.*")
endif()
