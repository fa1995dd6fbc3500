# The face natives' JNI-free rules, and the face detection service over a
# recording stand-in for the analysis core (defined in the test, in place
# of vyn_core).
vyn_add_unit_test(jni_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/jni_rules_test.cpp LIBS vyn_jni)
vyn_add_unit_test(jni_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jni_service_test.cpp
  LIBS vyn_face vyn_chain vyn_records)
