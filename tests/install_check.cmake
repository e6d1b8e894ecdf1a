# Run by CTest: installs the build into a scratch prefix and checks what lands there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/orvelgen share/man/man1/orvelgen.1 share/doc/orvelgen/definition.md)
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/orvelgen" --version OUTPUT_VARIABLE version_text
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version_text MATCHES "^orvelgen ${VERSION}\n")
    message(FATAL_ERROR "installed orvelgen --version: ${result} ${version_text}")
endif()

file(READ "${PREFIX}/share/man/man1/orvelgen.1" page)
if(NOT page MATCHES "\"orvelgen ${VERSION}\"")
    message(FATAL_ERROR "the manual page does not name version ${VERSION}")
endif()
find_program(MAN man)
if(NOT MAN)
    message(FATAL_ERROR "man is not installed (make deps installs man-db)")
endif()
# groff's warnings go to standard error: a clean page prints none.
execute_process(COMMAND ${MAN} --warnings=w -l "${PREFIX}/share/man/man1/orvelgen.1"
                OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "" OR NOT rendered MATCHES "EXIT STATUS")
    message(FATAL_ERROR "man -l: ${result}\n${warnings}")
endif()
