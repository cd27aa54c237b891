// What the bytes received from a port hold, as the driver reads them. Every byte goes through
// the library's own line assembler and decode (meter/meter.h), from the state the library has
// at load: a line is the meter's when the library takes it as a pH or mV line, and its value is
// the one the library gives. Only whole lines are judged, whatever they read as: a line still
// arriving when the listening ends says nothing yet, nor does the part before the first line
// feed, which may be the end of a line sent before the listening began (when the library reads
// that part as the meter's, its reading is kept aside: the driver may show that one value). A
// run of text longer than any line of the meter's, with no line feed, is text in another layout
// wherever it began. Bytes that are not text count wherever they are.
//
// No port, clock or output here: the check feeds in what a port delivers; the tests and the
// fuzzer feed in bytes of their own and compare with the library.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "meter/meter.h"
#include "status.h"

// The library's meter code, by its own names.
using tivrel::AssembleLine;
using tivrel::DecodeLine;
using tivrel::LineAssembler;
using tivrel::LineKind;
using tivrel::MeterLine;
using tivrel::Reading;
using tivrel::StartAssembler;

// No line read yet.
inline constexpr Reading NoReading = {LineKind::Other, {false, 0.0}, {false, 0.0}, "", ""};

// What was heard.
struct Heard {
    size_t bytes = 0;           // every byte received
    unsigned lineErrors = 0;    // framing, parity and overrun errors the port reported
    unsigned meterLines = 0;    // lines the library takes as pH or mV lines
    unsigned unreadable = 0;    // of these, lines whose value the library cannot read
    unsigned readAsNoValue = 0; // ... and lines whose value reads -777, the host's "no value"
    Reading meter = NoReading;  // the last of these, as read
    std::string unreadableLine; // the last line whose value cannot be read, as received
    // The library's reading of the last line it took, of any kind: a poll now shows it when
    // it is a pH or mV line, and keeps what it showed before when it is neither.
    Reading latest = NoReading;
    // The part before the first line feed, when the library takes it as a pH or mV line: not
    // judged, as it may be the end of a line, but the library shows it until a line comes.
    Reading first = NoReading;
    unsigned otherLines = 0;           // whole lines of plain text in another layout
    std::vector<std::string> examples; // the first two of them, as received
    size_t nonText = 0;                // bytes that are not text
    size_t judged = 0; // bytes of the whole lines judged, and non-text bytes elsewhere
};

// More text than this with no line feed is no line of the meter's, wherever it began.
constexpr size_t LongestRun = 1024;

// The line being received: the bytes since the last line feed.
struct HeardLine {
    std::string text; // as received (its first bytes, when it is very long)
    size_t length = 0;
    size_t nonText = 0;
    bool endsInCr = false;
    bool first = true;           // no line feed came before it in this listening
    bool taken = false;          // the library has taken it ...
    Reading reading = NoReading; // ... and reads it so
};

// A listening in progress.
struct Listener {
    LineAssembler assembler = StartAssembler();
    HeardLine line;
    Heard heard; // the lines that a line feed has ended
};

// Takes in received bytes, in the order received.
void Hear(Listener* listener, const char* data, size_t length);

// What the listening has heard so far, with the line errors the port reported.
Heard Judge(const Listener& listener, unsigned lineErrors);

// The same for bytes heard in one go.
Heard Judge(const std::string& bytes, unsigned lineErrors = 0);

// The verdict on a port from what was heard: Found when the meter's lines arrive and the
// library reads a value from every one; UnreadableValue when it cannot read the value of one;
// OtherLayout for whole lines of text in another layout; Garbled for bytes that are not text
// (or line errors); Silent when nothing was heard, or only text that makes no whole line yet.
Verdict VerdictOf(const Heard& heard);
