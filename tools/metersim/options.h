// metersim's command line: the options, their checks and --help.
#pragma once

#include <string>
#include <vector>

struct Options {
    std::string scenario = "steady";
    std::string link;
    double interval = 1.0;
    long baud = 4800;
    int data = 0; // with --data or --parity: the meter's own format
    char parity = 0;
    long count = -1;      // no limit
    double duration = -1; // no limit
    double linger = 0;
    long cut = -1;
    double dropAfter = -1; // never hang up
    double backAfter = -1; // once hung up, never come back
    bool stale = false;    // --drop-after leaves the device open and silent instead
    double backPh = -1e9;  // the pH once back (--back-ph); unset: --ph
    unsigned long seed = 1;
    double ph = 7.0;
    double noise = 0.02;
    double temp = 25.0;
    double tempNoise = 0.1;
    double ramp = 60;
    long switchEvery = 5;
    long burst = 16;
    std::vector<std::string> lines;
    bool lfFirst = false; // --framing lf-first
    bool verbose = false;
    bool watch = false;
    bool waitSetup = false;
};

// Reads the command line; prints --help and exits 0, or says what is wrong and exits 2.
Options Parse(int argc, char** argv);

// Says what went wrong on stderr and exits with status 2.
[[noreturn]] void Fail(const std::string& message);
