# The open-mouth measure on a real person (the webcam videos of
# models/realvideos.py) through the pack's detector and PFLD files. The
# check runs only Python and OpenCV, none of the tree's own code, so a
# sanitizer tree leaves it out (it would repeat the same figures slower).
if(VYN_SANITIZE)
  return()
endif()
vyn_add_realmodel_test(realmodels_mouth
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/mouth_check.py TIMEOUT 600)
