# Fault tests: regressions of what the fuzz targets (tests/fuzz) found, and
# the engine's answers to broken inputs.
vyn_add_unit_test(fault_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_records_test.cpp
  LIBS vyn_doc)

# Broken model files and model directories, derived at build time from the
# stand-in models (fault_models.py): used here and by the JVM fault tests.
set(VYN_FAULT_MODELS ${CMAKE_BINARY_DIR}/fault-models CACHE INTERNAL "broken models of the fault tests")
add_custom_command(OUTPUT ${VYN_FAULT_MODELS}/files/weight_short_raw.trx
                   COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/fault_models.py
                           --models ${CMAKE_BINARY_DIR}/models --out ${VYN_FAULT_MODELS}
                   DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fault_models.py ${CMAKE_BINARY_DIR}/models/blink.trx
                   COMMENT "Writing the fault tests' broken models"
                   VERBATIM)
add_custom_target(fault_models ALL DEPENDS ${VYN_FAULT_MODELS}/files/weight_short_raw.trx)
# vyn_models (tests/models) writes the stand-in models this starts from.
add_dependencies(fault_models vyn_models)

vyn_add_unit_test(fault_models_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_models_test.cpp
  LIBS VYNTRX)
target_compile_definitions(fault_models_test PRIVATE VYN_FAULT_MODELS="${VYN_FAULT_MODELS}")
add_dependencies(fault_models_test fault_models)

# Hostile model files (hostile_models.py): graphs made to crash OpenCV's
# importer or the lowering, or to exhaust memory, each run in a child
# process by hostile_models_test.
set(VYN_HOSTILE_MODELS ${CMAKE_BINARY_DIR}/hostile-models)
add_custom_command(OUTPUT ${VYN_HOSTILE_MODELS}/good_relu.trx
                   COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/hostile_models.py
                           --models ${CMAKE_BINARY_DIR}/models --out ${VYN_HOSTILE_MODELS}
                   DEPENDS ${CMAKE_CURRENT_LIST_DIR}/hostile_models.py ${CMAKE_BINARY_DIR}/models/blink.trx
                   COMMENT "Writing the hostile model files"
                   VERBATIM)
add_custom_target(hostile_models ALL DEPENDS ${VYN_HOSTILE_MODELS}/good_relu.trx)
add_dependencies(hostile_models vyn_models)

vyn_add_unit_test(hostile_models_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_models_test.cpp
  LIBS VYNTRX)
target_compile_definitions(hostile_models_test PRIVATE VYN_HOSTILE_MODELS="${VYN_HOSTILE_MODELS}"
                                                       VYN_RUNTIME_HAS_OPENCV=$<BOOL:${VYN_OPENCV}>)
add_dependencies(hostile_models_test hostile_models)
