// A library as one layer of the fault matrix loads it, with the test playing the meter on its
// port: the library's own code in process against the scripted port (fault_test.cpp), or a built
// shared object loaded as a host loads it, its port bound to a pseudo-terminal in a private /dev
// (fault_library_test.cpp). A table row names its layer, and one test runs every row alike.
#pragma once
#include "tests/host.h"

#include <memory>
#include <stddef.h>
#include <string>

// What the meter showed at the last channel-0 reading.
struct MeterShows {
    const char* line; // sent since load
    double main, temperature;
    const char* mainLabel;
    const char* tempLabel;
};

// What stands in the way of the library's port when it loads.
enum class Obstacle {
    None,
    OpenFails,    // the scripted port cannot be opened
    Removed,      // the device of the port is gone
    NoTerminal,   // something that is no terminal in its place
    LockedHere,   // this process has the device open and locked
    HeldElsewhere // another process has it open, raw, locked and exclusive
};

class Bench {
public:
    virtual ~Bench() = default;
    // Called while no library is loaded: empties the port of what the meter sent, and puts the
    // obstacle in the way of it for the next loads (None: nothing). False when the layer cannot.
    virtual bool Obstruct(Obstacle obstacle) = 0;
    virtual bool Load() = 0; // fills `exports`
    virtual void Unload() = 0;
    virtual bool Send(const std::string& bytes) = 0; // what the meter sends
    // A channel-0 reading once what was sent has had time to arrive: the last value read.
    virtual double ReadUntil(double expected) = 0;
    // How many of the `sent` bytes last sent are still queued at the port, untaken by the library.
    virtual size_t Untaken(size_t sent) = 0;
    // Whether the port is the loaded library's: nobody else can have it.
    virtual bool PortIsTheLibrarys() = 0;
    virtual std::string Written() = 0; // what the library wrote to the port
    // Every export the layer reaches, checked against the reading.
    virtual void ExpectEveryExport(const MeterShows& r) = 0;

    Driver exports;
};

using MakeBench = std::unique_ptr<Bench> (*)(int port, std::string* why);

// The built shared object of port n (0: COM1, 1: COM2). Null, with the reason, when the ports
// cannot be bound in a private /dev; then no library is loaded.
std::unique_ptr<Bench> LibraryBench(int port, std::string* why);
