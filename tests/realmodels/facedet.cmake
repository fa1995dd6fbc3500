# Face detector of the real pack (facedet_yolo.trx, models/wrap_facedet.py).
vyn_add_realmodel_test(realmodels_facedet_wrapper
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/facedet_wrapper.py TIMEOUT 120)
vyn_add_realmodel_test(realmodels_facedet_table
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/facedet_table.py TIMEOUT 300)

# The engine end to end on real photographs in a JVM: a setup step writes
# the model folder (real files where the pack has them, stand-ins for the
# rest) and the NV21 frames; RealFaceTest feeds them through IdentityFace.
if(COMMAND vyn_add_jvm_test)
  include(UseJava)
  get_property(VYN_HOST_JAR GLOBAL PROPERTY VYN_HOST_JAR)
  set(VYN_REALFACE_DIR ${CMAKE_BINARY_DIR}/realmodels/facedet-e2e)
  vyn_add_realmodel_test(realmodels_facedet_e2e_prepare
                         COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/facedet_e2e_prepare.py ${VYN_REALFACE_DIR}
                         TIMEOUT 120)
  if(TEST realmodels_facedet_e2e_prepare)
    set_tests_properties(realmodels_facedet_e2e_prepare PROPERTIES FIXTURES_SETUP facedet_e2e)
  endif()
  vyn_add_jvm_test(NAME realmodels_facedet_e2e
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealFaceTest.java ${PROJECT_SOURCE_DIR}/tests/jvm/RecordingDelegate.java
                   CLASSES RealFaceTest CHECK_JNI
                   JVM_ARGS -Dvyn.realface=${VYN_REALFACE_DIR})
  # A cross build registers only the JVM tests marked EMULATED.
  if(TEST realmodels_facedet_e2e)
    set_tests_properties(realmodels_facedet_e2e PROPERTIES FIXTURES_REQUIRED facedet_e2e LABELS realmodels)
  endif()
endif()
# Drawn faces (models/drawn_faces.py) against the detector.
vyn_add_realmodel_test(realmodels_facedet_drawn
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/facedet_drawn.py TIMEOUT 120)
