# The module layers (tests/unit/layers.py): every include of src/ and every
# module library a module links, against the layer order; and the checker
# itself on planted trees (a climbing and a crossing include, jni.h and
# OpenCV out of place, a climbing link).
add_test(NAME module_layers COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/layers.py ${PROJECT_SOURCE_DIR}/src)
add_test(NAME module_layers_self_test COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/layers.py --self-test)
