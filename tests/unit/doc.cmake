# Document capture: card records, geometry checks, decoding, the card core.
vyn_add_unit_test(doc_unit_tests
  SOURCES doc_records_test.cpp doc_geometry_test.cpp doc_decode_test.cpp
  LIBS vyn_doc)
