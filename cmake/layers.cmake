# The library's layers as object libraries, each source file named here and nowhere else. The
# driver libraries, the tools, the tests, the fuzzers and the benches link the layers they use.
#
#   base          texts in fixed buffers
#   meter         line assembly and decode, the number parse of a field
#   serial        the serial link, over the platform seam
#   serial_seam   the platform seam (POSIX: termios, also the tools' speed table; Win32)
#   serial_saying Windows: the open that says why it failed, the tools' alone, so that the
#                 DLLs import nothing more (on POSIX it is in serial_seam)
#   port_name     the port and texts of a library's file name (also tivprobe, libraryport)
#   driver        the meter state, channel operations and exports
#
# tivrel_layers(SUFFIX OPTION...) defines them all once for a set of compile options, each
# named with SUFFIX: "" for the library's own options (the driver libraries, the tests, the
# fuzzers, the benches), "_tool" for the tools'. A layer is compiled only for a program that
# links it.
set(TIVREL_LAYERS base meter serial serial_seam port_name driver)
set(TIVREL_LAYER_base base/text.cpp)
set(TIVREL_LAYER_meter meter/meter.cpp meter/number.cpp)
set(TIVREL_LAYER_serial serial/link.cpp)
if(WIN32)
    set(TIVREL_LAYER_serial_seam serial/port_win32.cpp)
    list(APPEND TIVREL_LAYERS serial_saying)
    set(TIVREL_LAYER_serial_saying serial/open_saying_win32.cpp)
else()
    set(TIVREL_LAYER_serial_seam serial/port_posix.cpp serial/termios_posix.cpp)
endif()
set(TIVREL_LAYER_port_name driver/port_name.cpp)
set(TIVREL_LAYER_driver driver/measure.cpp driver/lifecycle.cpp driver/channels.cpp
    driver/exports.cpp)

function(tivrel_layers suffix)
    foreach(layer IN LISTS TIVREL_LAYERS)
        set(target ${layer}${suffix})
        list(TRANSFORM TIVREL_LAYER_${layer} PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
        add_library(${target} OBJECT EXCLUDE_FROM_ALL ${sources})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
        target_compile_options(${target} PRIVATE ${ARGN})
    endforeach()
endfunction()
