# Run by CTest: installs the build into a scratch prefix and checks what lands there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/orvelgen share/man/man1/orvelgen.1 share/doc/orvelgen/definition.md
             share/doc/orvelgen/LICENSE share/doc/orvelgen/THIRD_PARTY.md)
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

# The documents come with the pictures they show: every picture a document links to by a path
# relative to it is installed at that path.
set(docdir "${PREFIX}/share/doc/orvelgen")
set(pictures 0)
foreach(doc definition.md getting-started.md recipes.md troubleshooting.md)
    if(NOT EXISTS "${docdir}/${doc}")
        message(FATAL_ERROR "not installed: share/doc/orvelgen/${doc}")
    endif()
    file(READ "${docdir}/${doc}" text)
    # "(path)" without the "]" before it: a bracket in a list element would keep CMake from
    # splitting the list there.
    string(REGEX MATCHALL "\\([A-Za-z0-9_./-]+\\.(png|jpg)\\)" links "${text}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\((.*)\\)$" "\\1" path "${link}")
        if(NOT EXISTS "${docdir}/${path}")
            message(FATAL_ERROR "${doc} shows ${path}, which is not installed")
        endif()
        math(EXPR pictures "${pictures} + 1")
    endforeach()
endforeach()
if(pictures LESS 20)
    message(FATAL_ERROR "the installed documents link to only ${pictures} pictures")
endif()
