# The command-line host's face job with the real pack on a real person in
# front of a webcam (webcam_host.py): a live run that blinks and opens the
# mouth to the end, and a control on his speech alone that must never see
# the mouth open. The video is test data fetched into the download cache,
# decoded by the build machine's python: a cross tree leaves the test out.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

vyn_add_realmodel_host_test(realmodels_webcam_host ${CMAKE_CURRENT_LIST_DIR}/webcam_host.py TIMEOUT 900)
