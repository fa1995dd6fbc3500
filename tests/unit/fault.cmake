# Fault tests: regressions of what the fuzz targets (tests/fuzz) found, and
# the engine's answers to broken inputs.
vyn_add_unit_test(fault_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_records_test.cpp
  LIBS vyn_doc)
