# Debian's hardening, as Debian builds its own packages (dpkg-buildflags with every hardening feature): fortified
# C library calls, a strong stack protector, checked format strings, control-flow protection, and relocations
# made read-only and bound at start. Only the hardening is taken: optimisation and debug information stay the
# build type's. It needs an optimising build type (fortification works only with optimisation), and is left out
# of the sanitizer build, whose instrumentation checks more than it would.
#
# ZORV_HARDENED tells the rest of the build whether the flags were taken, and ZORV_UNHARDENED_WHY why not: the
# packages are made only from hardened objects (packaging/CMakeLists.txt).
option(ZORV_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

# A build folder configured without a build type gets RelWithDebInfo, the one scripts/test builds: with none the
# compiler neither optimises nor fortifies, and that build's packages would be unhardened.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type (RelWithDebInfo when none is given)" FORCE)
    message(STATUS "No build type given: RelWithDebInfo")
endif()

set(ZORV_HARDENED OFF)
if(NOT ZORV_HARDENING)
    set(ZORV_UNHARDENED_WHY "-DZORV_HARDENING=OFF leaves Debian's hardening out")
elseif(ZORV_SANITIZE)
    set(ZORV_UNHARDENED_WHY "the sanitizer build (ZORV_SANITIZE) leaves Debian's hardening out")
elseif(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(ZORV_UNHARDENED_WHY "the build type \"${CMAKE_BUILD_TYPE}\" does not optimise, and fortification needs it")
else()
    set(ZORV_HARDENED ON)
    find_program(ZORV_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    function(zorv_debian_flags kind out)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${ZORV_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-f(file|debug|macro)-prefix-map=.*)$")
        set(${out} ${flags} PARENT_SCOPE)
    endfunction()
    zorv_debian_flags(CPPFLAGS preprocessor)
    zorv_debian_flags(CFLAGS c_flags)
    zorv_debian_flags(CXXFLAGS cxx_flags)
    zorv_debian_flags(LDFLAGS linker)
    foreach(flag IN LISTS preprocessor c_flags)
        add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
    endforeach()
    foreach(flag IN LISTS preprocessor cxx_flags)
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
    endforeach()
    add_link_options(${linker})
    message(STATUS "Debian's hardening: ${preprocessor} ${cxx_flags} ${linker}")
endif()
