// What the parts of tivprobe share: the check and the scan (verdict.cpp), and the readings on
// screen, in CSV and in an SVG chart (readings.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

inline std::string Format(const char* format, double v)
{
    char text[64];
    snprintf(text, sizeof text, format, v);
    return text;
}

// ---- the check and the scan; each returns the exit status ----

// --check LIBRARY: `device` is the port on Linux, unused on Windows.
int CheckLibrary(const std::string& library, const char* device, double seconds);
// --scan: the verdict for each port, and where the meter is.
int Scan(const std::vector<PortInfo>& ports, double seconds);

// ---- readings ----

struct Poll {
    double t;
    double v0, v1;
    std::string label0, label1;
};

// The library's labels before any line: all 'x'.
bool Placeholder(const std::string& label);
// The value in the decimals its unit has ("" for no value).
std::string Fixed(double v, const std::string& label, bool temperature);
std::string LocalTime();

struct Csv {
    FILE* f = nullptr;
    bool french = false;

    std::string Number(const std::string& text) const;
    void Row(const std::vector<std::string>& fields);
};

// The SVG chart of the run.
std::string Chart(const std::string& title, const std::string& started,
                  const std::vector<Poll>& polls, double plannedSeconds, bool running);
// Writes a temporary file and puts it in place of `path`.
bool WriteWhole(const std::string& path, const std::string& text);
