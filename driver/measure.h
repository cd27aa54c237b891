// The library's one meter: the line assembler beside the port, the last line taken, and the
// values and labels of the last channel-0 reading. Module state, as the host contract has it:
// one meter per loaded library.
#pragma once
#include "driver/host_contract.h"
#include "meter/meter.h"

namespace tivrel {

struct MeterState {
    LineAssembler assembler;       // the line being received
    MeterLine lastLineTaken;       // the last line taken (cut short when a line feed ended it
                                   // early), decoded by the next reading
    double mainValue;              // pH or mV
    double temperature;            // deg C, NoValue in mV mode
    char mainLabel[LabelCapacity]; // "pH", "mV", or "xxxxxxxx" before the first line
    char tempLabel[LabelCapacity]; // "T(\xB0C)", empty, or "xxxxxxx" before the first line
};

// The meter state, to read: only the functions below change it.
const MeterState& LibraryMeter();

// Drains the port: every waiting byte goes through the line assembler. Returns when the port
// reports nothing waiting, when a read delivers nothing, or after a bounded amount of input,
// so that a failing or flooding port cannot hold the caller. When the port is lost, the meter
// state goes back to its values at load: no value on either channel.
void CollectInput();

// Drains the port, decodes the last line taken into the values and labels, and returns the
// main value.
double Measure();

// Puts the meter state back to its values at load.
void ResetMeter();

} // namespace tivrel
