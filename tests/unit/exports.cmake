# The engine exports only the symbols listed in exported_symbols.txt.
add_test(NAME engine_exports
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh $<TARGET_FILE:vynEngine>
                 ${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols)
