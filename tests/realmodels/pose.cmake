# Head pose through landmark.trx against known turns and the mesh's own 3D
# points (pose_check.py).
vyn_add_realmodel_test(realmodels_pose
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pose_check.py TIMEOUT 300)
