// tivprobe's command line: the modes and options, their checks, --help and the short usage.
#pragma once

#include <string>
#include <vector>

#include "probe.h"

// What tivprobe does, as the README lists it.
enum class Mode {
    Help,        // --help
    DoubleClick, // no arguments, in a console of its own (Windows): the guided check
    Scan,        // --scan
    Check,       // --check LIBRARY
    MakeDriver,  // --make-driver COMn [FOLDER]
    FindFolder,  // --find-folder: the acquisition program's driver folder
    Poll,        // LIBRARY
};

struct Options {
    Mode mode = Mode::Poll;
    PollRequest poll;              // the library, --device, and the options of polling
    double seconds = 10;           // --seconds: how long --check and --scan listen to a port
    std::vector<std::string> scan; // --scan: the devices named (Linux)
    int makePort = 0;              // --make-driver: the COM number
    std::string makeFolder = ".";  //   and the folder
};

// Reads the command line (`args`, which must outlive the options: --device points into it).
// False, with the exit status in *status, when the use is wrong: said on standard error.
bool ParseOptions(const std::vector<std::string>& args, Options* o, int* status);

std::string Usage();
