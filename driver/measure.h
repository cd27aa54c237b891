// The library's one meter: the line assembler beside the port, the last line taken, and the
// values and labels of the last channel-0 reading. Module state, as the host contract has it:
// one meter per loaded library.
#pragma once
#include "meter/meter.h"

namespace tivrel {

extern LineAssembler Assembler; // the line being received
extern MeterLine LastLineTaken; // the last line taken (cut short when a line feed ended it
                                // early), decoded by the next reading
extern double MainValue;        // pH or mV
extern double Temperature;      // deg C, NoValue in mV mode
constexpr unsigned LabelCapacity = 9;
static_assert(LabelCapacity > LongestLabel, "a label of a line layout does not fit");
extern char MainLabel[LabelCapacity]; // "pH", "mV", or "xxxxxxxx" before the first line
extern char TempLabel[LabelCapacity]; // "T(\xB0C)", empty, or "xxxxxxx" before the first line

// A field's number as the host gets it: NoValue when the field did not read. (A field that
// reads -777 gives the same number, which the host takes as no value too.)
inline double HostValue(FieldNumber f) { return f.read ? f.number : NoValue; }

// At most this many bytes are taken in one drain: a port that never stops delivering must not
// keep the caller forever. What is left stays queued for the next call.
constexpr unsigned long DrainLimit = 65536;

// Drains the port: every waiting byte goes through the line assembler. Returns when the port
// reports nothing waiting, when a read delivers nothing, or after a bounded amount of input,
// so that a failing or flooding port cannot hold the caller. When the port is lost, the meter
// state goes back to its values at load: no value on either channel.
void CollectInput();

// Drains the port, decodes the last line taken into the values and labels, and returns
// MainValue.
double Measure();

// Puts the meter state back to its values at load.
void ResetMeter();

} // namespace tivrel
