# bench_memory: the resident set of a face session (every model, frames
# running) and of a card session with the real pack, each case in a child
# process of its own; the frame is bench_realpack's (realpack.cmake, which
# writes it in a tree with OpenCV; elsewhere VYN_SELFIE_FRAME names one).
if(TARGET vyn_core AND TARGET vyn_doc)
  if(DEFINED VYN_REAL_MODELS)
    set(_vyn_memory_models ${VYN_REAL_MODELS})
  else()
    set(_vyn_memory_models ${CMAKE_BINARY_DIR}/models/real)
  endif()
  vyn_add_bench(bench_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_memory.cpp LIBS vyn_core vyn_doc)
  target_compile_definitions(bench_memory PRIVATE VYN_DEFAULT_REAL_MODELS="${_vyn_memory_models}"
                             VYN_DEFAULT_SELFIE="${CMAKE_BINARY_DIR}/bench/data/astronaut-selfie.ppm"
                             VYN_BENCH_HAS_OPENCV=$<BOOL:${VYN_OPENCV}>)
  if(VYN_OPENCV)
    add_dependencies(bench_memory bench_realpack_frame)
  endif()
endif()
