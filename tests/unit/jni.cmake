# The face natives' JNI-free rules, and the face detection service over a
# recording stand-in for the analysis core (defined in the test, in place
# of vyn_core).
vyn_add_unit_test(jni_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/jni_rules_test.cpp LIBS vyn_jni)
vyn_add_unit_test(jni_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jni_service_test.cpp
  LIBS vyn_face vyn_chain vyn_records)

# The natives' per-API lock (its header names JNIEnv: the JNI headers the
# natives compile against).
get_property(_vyn_jni_include GLOBAL PROPERTY VYN_JNI_INCLUDE)
vyn_add_unit_test(jni_lock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/jni_lock_test.cpp LIBS vyn_jni)
target_include_directories(jni_lock_test SYSTEM PRIVATE ${_vyn_jni_include})
