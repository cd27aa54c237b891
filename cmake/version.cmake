# Version resources for the Windows files. Everything comes from the one version number in
# the file VERSION (read by the top-level CMakeLists.txt into PROJECT_VERSION).

# tivrel_version_resource(TARGET FILETYPE DESCRIPTION COMMENT): compiles a version resource
# into TARGET. FILETYPE is 1 for a program, 2 for a DLL. DESCRIPTION and COMMENT are
# Windows-1252 texts as in a C string (\\xE8 for the e grave).
function(tivrel_version_resource target filetype description comment)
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
