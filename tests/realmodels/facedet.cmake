# Face detector of the real pack (facedet_yolo.trx, models/wrap_facedet.py).
vyn_add_realmodel_test(realmodels_facedet_wrapper
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/facedet_wrapper.py TIMEOUT 120)
vyn_add_realmodel_test(realmodels_facedet_table
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/facedet_table.py TIMEOUT 300)
