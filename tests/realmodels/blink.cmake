# The eye-state files of the real pack: blink.trx (models/eyestate.py) and
# its peer peer/blink.trx (models/wrap_blink.py).
vyn_add_realmodel_test(realmodels_blink
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/blink_check.py TIMEOUT 300)
