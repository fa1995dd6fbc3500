# The card path without the model against one NV21-to-RGB conversion.
if(TARGET vyn_doc AND TARGET vyn_imgutil)
  vyn_add_bench(bench_doc SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_doc.cpp LIBS vyn_doc vyn_imgutil)
endif()
