# The trained eye-state model (models/eyestate.py) on still faces and on
# real blinks: the eye bits of a face that does not move never flip
# (eye_stability.py), every labelled blink of the webcam videos completes
# the blink action and no stretch without one does (eye_blinks.py), and a
# printed face moved by hand and a still face with glasses, through the
# command-line host in a JVM, never complete the blink
# (eye_stability_host.py). The videos are test data fetched into the
# download cache and decoded by the build machine's python: a cross tree
# leaves these tests out. The first two run only Python and OpenCV, none of
# the tree's own code, so a sanitizer tree leaves them out too (they would
# repeat the same figures slower); the host run drives the tree's library.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

vyn_add_realmodel_host_test(realmodels_eye_stability_host ${CMAKE_CURRENT_LIST_DIR}/eye_stability_host.py
                            TIMEOUT 600)
if(VYN_SANITIZE)
  return()
endif()
vyn_add_realmodel_test(realmodels_eye_stability
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/eye_stability.py TIMEOUT 1200)
vyn_add_realmodel_test(realmodels_eye_blinks
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/eye_blinks.py TIMEOUT 600)
# The same measure with the detector's and landmark.trx's weights rounded
# to half precision: the 98 points move a little, blink.trx stays the one
# trained on the full-precision points, and the bar holds all the same.
vyn_add_realmodel_test(realmodels_eye_stability_half
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/eye_stability.py --half TIMEOUT 1200)
