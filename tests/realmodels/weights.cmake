# The real pack in the form the kit ships it (models/compact.py kit: float16
# weights, one weights file for what several files hold alike) computes
# exactly what the pack computes, on every backend of the runtime. The kit's
# form is written by Python on the build machine: not in a cross tree.
if(TARGET runtime_weights_test AND NOT CMAKE_CROSSCOMPILING)
  set(VYN_KIT_MODELS ${CMAKE_BINARY_DIR}/realmodels/kit)
  vyn_add_realmodel_test(realmodels_kit_prepare
    COMMAND ${MODEL_PYTHON} ${PROJECT_SOURCE_DIR}/models/compact.py kit ${VYN_REAL_MODELS} ${VYN_KIT_MODELS}
    TIMEOUT 120)
  vyn_add_realmodel_test(realmodels_kit_weights
    COMMAND runtime_weights_test --gtest_filter=RuntimeWeightsRealPack.* TIMEOUT 300)
  if(TEST realmodels_kit_weights)
    set_tests_properties(realmodels_kit_prepare PROPERTIES FIXTURES_SETUP kit_models)
    set_tests_properties(realmodels_kit_weights PROPERTIES FIXTURES_REQUIRED kit_models
      ENVIRONMENT "VYN_REAL_MODELS=${VYN_REAL_MODELS};VYN_KIT_MODELS=${VYN_KIT_MODELS}")
  endif()
endif()
