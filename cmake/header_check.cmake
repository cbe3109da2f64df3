# Every header compiles on its own: for each header of a library, a source that holds nothing but its
# #include, compiled with the library's own flags and include paths (and EXTRA: what the library links
# privately that its headers need). A header that leans on what its includer happened to include before it
# fails here. `cmake --build BUILD --target check_headers` builds them all; scripts/test does.
add_custom_target(check_headers)

function(zorv_check_headers library)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
    set(sources)
    foreach(header IN LISTS headers)
        get_filename_component(name ${header} NAME_WE)
        set(source ${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}.cpp)
        file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
        list(APPEND sources ${source})
    endforeach()
    add_library(${library}_header_check OBJECT EXCLUDE_FROM_ALL ${sources})
    target_link_libraries(${library}_header_check PRIVATE ${library} ${ARGN})
    add_dependencies(check_headers ${library}_header_check)
endfunction()
