# The program finds its resource directory beside its executable (resources/…, such as the driver installer).
# The build links the source tree's resources/ there for every executable that uses them.
function(zorv_place_resources target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E create_symlink ${PROJECT_SOURCE_DIR}/resources $<TARGET_FILE_DIR:${target}>/resources
        VERBATIM)
endfunction()
