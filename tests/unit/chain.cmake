# The chain runs against a scripted stand-in for the face analysis core
# (chain_fake_core.cpp), linked in place of vyn_core.
vyn_add_unit_test(chain_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/chain_fake_core.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chain_context_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chain_processed_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chain_sequences_test.cpp
  LIBS vyn_chain vyn_records)
