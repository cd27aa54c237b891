// metersim's scenarios: the lines the meter prints, one after the other.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "options.h"

// The meter of a run: its options, its seeded noise and the lines made so far.
struct Meter {
    explicit Meter(const Options& options) : o(options), random(uint32_t(options.seed)) {}

    const Options& o;
    std::mt19937 random;
    long line = 0; // lines produced so far

    // A whole number of hundredths in [-limit, +limit], from the seeded generator alone so
    // that a seed gives the same lines on every machine.
    double Jitter(double limit);
    int Byte(int below) { return int(random() % uint32_t(below)); }
};

struct Line {
    std::string bytes; // what goes on the wire, framing included
    std::string said;  // what it reads as, for the log
};

// The next line of the scenario, `elapsed` seconds after the scenario's start. A line is one
// reading: junk that the garbage scenario puts before or inside it belongs to it.
Line NextLine(Meter& m, double elapsed);
