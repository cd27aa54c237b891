# Version resources for the Windows files. Everything comes from the one version number in
# the file VERSION (read by the top-level CMakeLists.txt into PROJECT_VERSION).

# tivrel_version_resource(TARGET FILETYPE DESCRIPTION COMMENT [PORT NAME]): compiles a version
# resource into TARGET. FILETYPE is 1 for a program, 2 for a DLL. DESCRIPTION and COMMENT are
# Windows-1252 texts with the escapes of a C string (the value \xE8 for the e grave). A library gives the port it
# opens ("Com4:") in the value PortName, where tivprobe reads it.
function(tivrel_version_resource target filetype description comment)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "PORT" "")
    set(RC_PORT_VALUE "")
    if(arg_PORT)
        set(RC_PORT_VALUE "VALUE \"PortName\", \"${arg_PORT}\"")
    endif()
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set(RC_INTERNAL ${name})
    if(filetype EQUAL 2)
        set(RC_FILENAME ${name}.dll)
    else()
        set(RC_FILENAME ${name}.exe)
    endif()
    set(RC_FILETYPE ${filetype})
    set(RC_DESCRIPTION "${description}")
    set(RC_COMMENT "${comment}")
    string(REPLACE "." "," RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(rc ${PROJECT_BINARY_DIR}/version/${name}.rc)
    set(obj ${PROJECT_BINARY_DIR}/version/${name}.res.o)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    add_custom_command(OUTPUT ${obj}
        COMMAND ${CMAKE_RC_COMPILER} --codepage=1252 -O coff -i ${rc} -o ${obj}
        DEPENDS ${rc} ${PROJECT_SOURCE_DIR}/cmake/version.rc.in
        VERBATIM)
    target_sources(${target} PRIVATE ${obj})
endfunction()
