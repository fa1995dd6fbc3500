vyn_add_unit_test(face_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/face_records_test.cpp
  LIBS vyn_records)
vyn_add_unit_test(face_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/face_config_test.cpp
  LIBS vyn_records)
