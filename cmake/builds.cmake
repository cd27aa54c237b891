# The builds tivrel1 to tivrel9, from their one definition in driver/build.h: the port numbers,
# and each build's port name, mode string and title for the version resources.
#
#   TIVREL_FIRST_PORT, TIVREL_LAST_PORT   the port numbers of the first and last build (1, 9)
#   TIVREL_LAST_MAIN_PORT                 the last of the main builds (2); the others go into
#                                         the extra folder
#   TIVREL_EXTRA_FOLDER                   the extra folder's name ("COM3-COM9"), in dist/<platform>/
#                                         as in the archives
#   TIVREL_PORT_MODE                      the mode string ("baud=4800 parity=n data=8 stop=1")
#   TIVREL_PORT_BAUD, TIVREL_PORT_FORMAT  its speed and format ("4800", "8N1")
#   tivrel_build_text(NAME PORT OUT)      the text BUILD_<NAME> of the build for port PORT, as
#                                         the C string has it (\xE8 for the e grave)
set(TIVREL_BUILD_HEADER ${PROJECT_SOURCE_DIR}/driver/build.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TIVREL_BUILD_HEADER})
file(STRINGS ${TIVREL_BUILD_HEADER} tivrel_build_lines REGEX "^#define BUILD_")

# The definition of BUILD_<name>, with N replaced by `port`: a number, or a C string's text.
function(tivrel_build_text name port out)
    foreach(line IN LISTS tivrel_build_lines)
        if(line MATCHES "^#define BUILD_${name}(\\(N\\))? (.+)$")
            set(body "${CMAKE_MATCH_2}")
            string(REGEX REPLACE "\" *N *\"" "${port}" body "${body}")
            if(body MATCHES "^\"([^\"]*)\"$")
                set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
                return()
            elseif(body MATCHES "^[0-9]+$")
                set(${out} "${body}" PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
    message(FATAL_ERROR "driver/build.h: no one-line definition of BUILD_${name} in the form expected")
endfunction()

tivrel_build_text(FIRST_PORT "" TIVREL_FIRST_PORT)
tivrel_build_text(LAST_PORT "" TIVREL_LAST_PORT)
tivrel_build_text(LAST_MAIN_PORT "" TIVREL_LAST_MAIN_PORT)
tivrel_build_text(EXTRA_FOLDER "" TIVREL_EXTRA_FOLDER)
tivrel_build_text(PORT_MODE "" TIVREL_PORT_MODE)
if(NOT TIVREL_PORT_MODE MATCHES "^baud=([0-9]+) parity=([neo]) data=([78]) stop=([12])$")
    message(FATAL_ERROR "driver/build.h: BUILD_PORT_MODE is not in the form baud=N parity=P data=D stop=S")
endif()
set(TIVREL_PORT_BAUD ${CMAKE_MATCH_1})
string(TOUPPER "${CMAKE_MATCH_3}${CMAKE_MATCH_2}${CMAKE_MATCH_4}" TIVREL_PORT_FORMAT)
