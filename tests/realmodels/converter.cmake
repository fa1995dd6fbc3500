# The TFJS-to-ONNX converter (models/tfjs2onnx) against TensorFlow.js on
# node, on every network the pack converts and a fixture graph.
vyn_add_realmodel_test(realmodels_converter_oracle
                       COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/converter_check.py TIMEOUT 300)
