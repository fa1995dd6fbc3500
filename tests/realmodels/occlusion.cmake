# face_occ.trx through the engine's occlusion stage: held-out faces with
# held-out and training occluder kinds against stated accuracy bars
# (occlusion_test.py).
include(${CMAKE_CURRENT_LIST_DIR}/probe/face_attr_probe.cmake)
vyn_add_realmodel_test(realmodels_occlusion
  COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/occlusion_test.py $<TARGET_FILE:face_attr_probe>
  TIMEOUT 300)
