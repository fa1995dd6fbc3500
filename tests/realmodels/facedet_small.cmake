# Small faces against the detector (facedet_small.py): found from 48 pixels
# across and told to come closer.
vyn_add_realmodel_test(realmodels_facedet_small
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/facedet_small.py TIMEOUT 120)
