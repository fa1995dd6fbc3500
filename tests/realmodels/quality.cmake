# face_qualityscore.trx through the engine's quality-score stage: the
# stated formula on the stage's own input, and real faces scoring lower
# step by step as they are blurred and darkened (quality_test.py).
include(${CMAKE_CURRENT_LIST_DIR}/probe/face_attr_probe.cmake)
vyn_add_realmodel_test(realmodels_quality
  COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/quality_test.py $<TARGET_FILE:face_attr_probe>
  TIMEOUT 300)
