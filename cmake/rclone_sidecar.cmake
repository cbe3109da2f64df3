# rclone is the program's sidecar: it runs the file beside its own executable. The build puts a link to the
# system's rclone there for every executable that runs it (the program, zorv-invoke, the tests).
find_program(ZORV_RCLONE rclone REQUIRED)

function(zorv_place_rclone target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E create_symlink ${ZORV_RCLONE} $<TARGET_FILE_DIR:${target}>/rclone
        VERBATIM)
endfunction()
