# Face analysis core: geometry, image measures, pose, validation, the
# detection steps, and the pipeline on the stand-in models.
if(NOT TARGET vyn_core)
  return()
endif()

vyn_add_unit_test(core_unit_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/core_geometry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_quality_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_pose_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_validation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_detection_test.cpp
  LIBS vyn_core)

# Model variants for the pipeline tests, one file each; the tests put them
# into model directories under the names Build looks for. On a 640 x 480
# frame (scale 2.5):
#   det_a        one face, box left 50 top 60, 100 x 120
#   det_b        one face, box left 150 top 200, 200 x 100
#   det_corner   one face, box left 0 top 0, 100 x 120
#   det_outside  one face wholly left of the frame (width -50, height 10)
#   det_thin     one face 2 x 40 at (100, 81) on a 256 x 256 frame
#   det_two      the det_a and det_b faces
#   det_two_outside  the det_a face and one like det_outside
#   det_none     no face
#   det_wrong    no output named "output0"
#   landmark_probe  point 0 at the crop's corner, point 1 at the far
#                corner; for det_a: x3 71, x54 100, x29 200 (head turned,
#                ratio 0.29), eye corners 100 / 120 with lids 200 / 210,
#                and a second eye partly left of the frame
#   landmark_short  an output of 2 values
#   landmark_left_eye, landmark_right_eye  every point at the crop's corner
#                but those of one eye: the other eye's crop is empty
#   pfld_probe   points 0 and 1 at the square's corners; for det_a a mouth
#                ratio of exactly 2
#   eye_equal    eye outputs (0.3, 0.3)
#   occ_zero, occ_one, occ_big  occlusion logits (0, 0), (0, 1), (0, 100)
#   occ_red      logits (0, red channel mean)
include(${PROJECT_SOURCE_DIR}/tests/models/ModelGen.cmake)
set(VYN_CORE_MODEL_DIR ${CMAKE_BINARY_DIR}/models/core)
set(_core_model_targets "")
function(core_model_variant name model)
  vyn_add_model_variant(core_model_${name} OUTPUT ${VYN_CORE_MODEL_DIR}/${name}.trx
                        MODEL ${model} ARGS ${ARGN})
  set(_core_model_targets ${_core_model_targets} core_model_${name} PARENT_SCOPE)
endfunction()

# One detector row: centre, size in input pixels, objectness 1, class 1.
function(core_detector name cx cy w h)
  core_model_variant(${name} facedet_yolo --zero --bias output0:0=${cx} --bias output0:1=${cy}
                     --bias output0:2=${w} --bias output0:3=${h} --bias output0:4-5=1)
  set(_core_model_targets ${_core_model_targets} PARENT_SCOPE)
endfunction()

core_detector(det_a 40 48 40 48)
core_detector(det_b 100 100 80 40)
core_detector(det_corner 20 24 40 48)
core_detector(det_outside -40 48 40 4)
core_detector(det_thin 101 101 2 40)
# Two rows: the det_a face and the det_b face; then det_a with the
# det_outside face.
core_model_variant(det_two facedet_yolo --zero --bias output0:0=40 --bias output0:1=48
                   --bias output0:2=40 --bias output0:3=48 --bias output0:4-5=1
                   --bias output0:6=100 --bias output0:7=100 --bias output0:8=80
                   --bias output0:9=40 --bias output0:10-11=1)
core_model_variant(det_two_outside facedet_yolo --zero --bias output0:0=40 --bias output0:1=48
                   --bias output0:2=40 --bias output0:3=48 --bias output0:4-5=1
                   --bias output0:6=-40 --bias output0:7=48 --bias output0:8=40
                   --bias output0:9=4 --bias output0:10-11=0.9)
core_model_variant(det_none facedet_yolo --zero)
core_model_variant(det_wrong face_occ)
# Biases: 2k is u and 2k+1 is v of point k.
core_model_variant(landmark_probe landmark --zero --bias landmarks:2-3=1
                   --bias landmarks:6=0.2314815 --bias landmarks:108=0.5 --bias landmarks:58=1.4259259
                   --bias landmarks:120=0.5 --bias landmarks:125=1.1388889
                   --bias landmarks:128=0.6851852 --bias landmarks:133=1.2314815
                   --bias landmarks:136=-0.6 --bias landmarks:141=0.2
                   --bias landmarks:144=-0.3 --bias landmarks:149=0.3)
core_model_variant(landmark_short blink)
core_model_variant(landmark_left_eye landmark --zero --bias landmarks:136=0.55 --bias landmarks:141=0.35
                   --bias landmarks:144=0.75 --bias landmarks:149=0.42)
core_model_variant(landmark_right_eye landmark --zero --bias landmarks:120=0.25 --bias landmarks:125=0.35
                   --bias landmarks:128=0.45 --bias landmarks:133=0.42)
core_model_variant(pfld_probe PFLD_landmark --zero --bias landmarks:2-3=1
                   --bias landmarks:170=0.5 --bias landmarks:182=0.5694444
                   --bias landmarks:181=0.3611111 --bias landmarks:189=0.5)
core_model_variant(eye_equal blink --zero --bias eye_state:0-1=0.3)
core_model_variant(occ_zero face_occ --zero)
core_model_variant(occ_one face_occ --zero --bias output:1=1)
core_model_variant(occ_big face_occ --zero --bias output:1=100)
core_model_variant(occ_red face_occ --zero --weight output:1:0=1)
# A well-formed model whose operator no inference engine knows.
add_custom_command(OUTPUT ${VYN_CORE_MODEL_DIR}/unsupported.trx
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${VYN_CORE_MODEL_DIR}
                   COMMAND ${VYN_MODEL_GEN} unsupported ${VYN_CORE_MODEL_DIR}/unsupported.trx
                   DEPENDS ${VYN_MODEL_SCRIPT} VERBATIM)
add_custom_target(core_model_unsupported DEPENDS ${VYN_CORE_MODEL_DIR}/unsupported.trx)
list(APPEND _core_model_targets core_model_unsupported)
add_custom_target(core_models ALL DEPENDS ${_core_model_targets})

vyn_add_unit_test(core_pipeline_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_pipeline_test.cpp
  LIBS vyn_core GTest::gmock)
target_compile_definitions(core_pipeline_test PRIVATE VYN_CORE_MODELS="${VYN_CORE_MODEL_DIR}"
                                                     VYN_DEFAULT_MODEL_DIR="${VYN_MODEL_DIR}"
                                                     VYN_HOSTILE_MODELS="${CMAKE_BINARY_DIR}/hostile-models")
# vyn_models (the default set) is defined later, by tests/models, and
# hostile_models (detectors of many rows) by fault.cmake.
add_dependencies(core_pipeline_test core_models vyn_models hostile_models)
