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
