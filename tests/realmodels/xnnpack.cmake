# The XNNPACK path against OpenCV on every model file of the pack.
if(TARGET runtime_xnnpack_test)
  vyn_add_realmodel_test(runtime_xnnpack_real
    COMMAND runtime_xnnpack_test --gtest_filter=RuntimeXnnpackRealModels.*)
endif()
