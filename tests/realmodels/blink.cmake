# blink.trx of the real pack (models/wrap_blink.py).
vyn_add_realmodel_test(realmodels_blink
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/blink_check.py TIMEOUT 300)
