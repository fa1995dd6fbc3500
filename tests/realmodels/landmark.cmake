# landmark.trx and PFLD_landmark.trx of the real pack (models/wrap_landmark.py).
vyn_add_realmodel_test(realmodels_landmark
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/landmark_check.py TIMEOUT 300)
