# bench_chain: the handler chain's share of a frame, with a stand-in for the
# face analysis core linked in its place (bench_core times the core itself).
if(TARGET vyn_chain AND TARGET vyn_records)
  vyn_add_bench(bench_chain SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_chain.cpp
                LIBS vyn_chain vyn_records)
endif()
