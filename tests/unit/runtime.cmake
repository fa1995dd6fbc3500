# The inference runtime libVYNTRX.so: its interface, image processing,
# tensors, the interpreter on the stand-in models, and the pose solver.
if(TARGET VYNTRX)
  include(${PROJECT_SOURCE_DIR}/tests/models/ModelGen.cmake)

  # Models with weights the interpreter test sets itself, plus a model whose
  # operator no engine knows.
  set(rt_models ${CMAKE_BINARY_DIR}/tests/runtime_models)
  vyn_add_model_variant(runtime_model_det OUTPUT ${rt_models}/det.trx MODEL facedet_yolo
    ARGS --zero --bias output0:0-5=7 --bias output0:24186=-3 --weight output0:1:0=10 --weight output0:24191:2=-4)
  vyn_add_model_variant(runtime_model_card OUTPUT ${rt_models}/card.trx MODEL CardDetection
    ARGS --zero --bias hm:0=1 --bias cls:6400=2 --weight wh:51199:1=3)
  add_custom_command(OUTPUT ${rt_models}/unsupported.trx
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${rt_models}
                     COMMAND ${VYN_MODEL_GEN} unsupported ${rt_models}/unsupported.trx
                     DEPENDS ${VYN_MODEL_SCRIPT} VERBATIM)
  # A model of an operator the XNNPACK path does not lower (for the phone
  # build's refusal), in a folder of its own: runtime_xnnpack_test wants
  # every model of rt_models on the XNNPACK path.
  add_custom_command(OUTPUT ${rt_models}/no-xnnpack/lrn.trx
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${rt_models}/no-xnnpack
                     COMMAND ${VYN_MODEL_GEN} lrn ${rt_models}/no-xnnpack/lrn.trx
                     DEPENDS ${VYN_MODEL_SCRIPT} VERBATIM)
  add_custom_target(runtime_model_unsupported DEPENDS ${rt_models}/unsupported.trx ${rt_models}/no-xnnpack/lrn.trx)

  vyn_add_unit_test(runtime_unit_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/runtime_header_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/runtime_tensor_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/runtime_imageprocess_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/runtime_interpreter_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/runtime_pnp_test.cpp
    LIBS VYNTRX vyn_imgutil)
  target_compile_definitions(runtime_unit_test PRIVATE VYN_RUNTIME_TEST_MODELS="${rt_models}"
                                                     VYN_DEFAULT_MODEL_DIR="${VYN_MODEL_DIR}"
                                                     VYN_RUNTIME_HAS_OPENCV=$<BOOL:${VYN_OPENCV}>)
  add_dependencies(runtime_unit_test vyn_models runtime_model_det runtime_model_card runtime_model_unsupported)


  # The pose solver against OpenCV's (the oracle); its pieces are compiled
  # in, since the library exports none of them. It needs OpenCV in the
  # test only, so it runs in a tree whose runtime is built without it too.
  if(TARGET opencv::calib3d)
    vyn_add_unit_test(runtime_pnp_oracle_test
      SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/runtime_pnp_oracle_test.cpp
        ${PROJECT_SOURCE_DIR}/src/runtime/PoseSolver.cpp
      LIBS VYNTRX opencv::calib3d opencv::core)
  endif()

  if(NOT VYN_OPENCV)
    # The runtime as a phone takes it: no OpenCV in the library, and a
    # model that XNNPACK cannot run refused with one line.
    vyn_add_unit_test(runtime_phone_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_phone_test.cpp
      LIBS VYNTRX)
    target_compile_definitions(runtime_phone_test PRIVATE VYN_RUNTIME_TEST_MODELS="${rt_models}"
                                                        VYN_DEFAULT_MODEL_DIR="${VYN_MODEL_DIR}")
    add_dependencies(runtime_phone_test vyn_models runtime_model_unsupported)
    if(CMAKE_READELF)
      set(_vyn_readelf ${CMAKE_READELF})
    else()
      set(_vyn_readelf readelf)
    endif()
    add_test(NAME runtime_links_no_opencv
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_no_opencv.sh $<TARGET_FILE:VYNTRX> ${_vyn_readelf})
  endif()
endif()

# The XNNPACK path against the OpenCV path: only where the runtime has both.
if(TARGET VYNTRX AND VYN_XNNPACK AND VYN_OPENCV)
  # The XNNPACK path against OpenCV on the stand-ins, the models above and
  # the operator fixtures of xnn_models.py. Its real-pack case runs as the
  # realmodels test runtime_xnnpack_real (tests/realmodels/xnnpack.cmake).
  set(rt_models ${CMAKE_BINARY_DIR}/tests/runtime_models)
  set(xnn_fixtures ${CMAKE_BINARY_DIR}/tests/xnn_fixtures)
  add_custom_command(OUTPUT ${xnn_fixtures}/conv_chain.trx
                     COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/xnn_models.py ${xnn_fixtures}
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/xnn_models.py
                     COMMENT "Operator fixtures for the XNNPACK path" VERBATIM)
  add_custom_target(runtime_xnn_fixtures DEPENDS ${xnn_fixtures}/conv_chain.trx)
  add_executable(runtime_xnnpack_test ${CMAKE_CURRENT_LIST_DIR}/runtime_xnnpack_test.cpp)
  target_link_libraries(runtime_xnnpack_test PRIVATE VYNTRX GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(runtime_xnnpack_test PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
  target_compile_definitions(runtime_xnnpack_test PRIVATE VYN_RUNTIME_TEST_MODELS="${rt_models}"
                             VYN_DEFAULT_MODEL_DIR="${VYN_MODEL_DIR}" VYN_XNN_FIXTURES="${xnn_fixtures}")
  add_dependencies(runtime_xnnpack_test vyn_models runtime_model_det runtime_model_card runtime_xnn_fixtures)
  gtest_discover_tests(runtime_xnnpack_test DISCOVERY_TIMEOUT 60 TEST_FILTER "-RuntimeXnnpackRealModels.*")
endif()

if(TARGET VYNTRX AND VYN_XNNPACK)
  # The operator fixtures of the lowering, one test file per operator family:
  # every graph of xnn_op_fixtures.py on both paths against numpy. The
  # coverage test fails when an operator a builder registers has no fixture.
  set(xnn_op_fixtures ${CMAKE_BINARY_DIR}/tests/xnn_op_fixtures)
  set(xnn_op_families convolution elementwise activation shape)
  set(xnn_op_manifests "")
  foreach(family ${xnn_op_families})
    list(APPEND xnn_op_manifests ${xnn_op_fixtures}/${family}/fixtures.txt)
  endforeach()
  add_custom_command(OUTPUT ${xnn_op_manifests}
                     COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/xnn_op_fixtures.py ${xnn_op_fixtures}
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/xnn_op_fixtures.py ${CMAKE_CURRENT_LIST_DIR}/xnn_models.py
                     COMMENT "Operator fixtures of the XNNPACK lowering, with numpy's outputs" VERBATIM)
  add_custom_target(runtime_xnn_op_fixtures DEPENDS ${xnn_op_manifests})
  set(xnn_op_tests "")
  foreach(family ${xnn_op_families})
    list(APPEND xnn_op_tests ${CMAKE_CURRENT_LIST_DIR}/runtime_xnn_${family}_test.cpp)
  endforeach()
  vyn_add_unit_test(runtime_xnn_ops_test SOURCES ${xnn_op_tests} LIBS VYNTRX)
  target_compile_definitions(runtime_xnn_ops_test PRIVATE VYN_XNN_OP_FIXTURES="${xnn_op_fixtures}"
                                                       VYN_RUNTIME_HAS_OPENCV=$<BOOL:${VYN_OPENCV}>)
  add_dependencies(runtime_xnn_ops_test runtime_xnn_op_fixtures)
  add_test(NAME runtime_xnn_fixture_coverage
           COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/xnn_op_fixtures.py --coverage
                   ${PROJECT_SOURCE_DIR}/src/runtime)
endif()
