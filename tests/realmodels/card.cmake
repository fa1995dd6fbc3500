# The trained card model (models/card.py): its figures on held-out scenes
# through the engine's card core, and the command-line host's card job on a
# held-out card. Both read the model's training schedule from its metadata
# and hold it to that schedule's bars. A cross build (arm64 under qemu)
# leaves them out: the model file and the scenes are the host tree's.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

add_executable(card_infer ${CMAKE_CURRENT_LIST_DIR}/card_infer.cpp)
target_link_libraries(card_infer PRIVATE vyn_doc)

vyn_add_realmodel_test(realmodel_card_eval
  COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/card_eval.py --infer $<TARGET_FILE:card_infer>
  TIMEOUT 600)

vyn_add_realmodel_host_test(realmodel_card_host ${CMAKE_CURRENT_LIST_DIR}/card_host.py TIMEOUT 300)
