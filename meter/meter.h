// The meter's lines as values: the assembly of received bytes into the line to read, and the
// decode of a line into a reading. Nothing here touches a port or any state of its own, so the
// driver, the probe and the tests all read lines with this same code.
//
// The meter sends text lines separated by line feeds: ended by CR LF, or begun by their line
// feed and ended by CR. The assembler keeps the first characters of the line being received.
// As soon as every position that its decode reads has arrived (the last position of its row in
// meter/layouts.h; for a line of no row, the last key position), or when a line feed ends it
// before that, the line is taken: it becomes the line to read, blank beyond the positions it
// reached. Nothing that arrives after that changes it, so a reading never mixes the start of a
// line still arriving with the rest of an older one, and a line that the meter sends on a key
// press, with nothing after it, is read at once.
//
// The layouts, with each field's positions, are the table in meter/layouts.h. The assembler takes
// a table, the meter's by default, and the decode has a form that takes one: a test may give
// one of its own.
#pragma once
#include "meter/layouts.h"
#include "meter/number.h"

namespace tivrel {

constexpr unsigned AssemblerCapacity = 20; // the assembler's buffer: positions 1..20
constexpr unsigned LastKeptPosition = 19;  // characters of a line beyond this are dropped

// A line to read: at[p] is position p (at[0] is unused), blank where the line did not reach.
struct MeterLine {
    unsigned char at[LinePositions + 1];
};

// The line being received.
struct LineAssembler {
    unsigned char frame[AssemblerCapacity + 1]; // frame[p] is position p; frame[0] unused
    unsigned pos;                               // position of the last character, 1..20
};

// The assembler at load: every position 'x', as if a line feed had just arrived, so the first
// line received after load is placed from position 2.
LineAssembler StartAssembler();

// The line that the assembler holds at load, before any byte: 'x' throughout (of no row).
MeterLine StartLine();

// Passes received bytes through the assembler. Returns true when one or more lines were taken
// among them; *line is then the last one.
bool AssembleLine(LineAssembler* a, const unsigned char* data, unsigned length, MeterLine* line,
                  const LineLayouts& layouts = MeterLayouts);

// What a line says: the kind and labels of its row, and its fields. A line of no row (kind
// Other) says nothing: the last reading stands.
struct Reading {
    LineKind kind;
    FieldNumber value;       // pH or mV
    FieldNumber temperature; // whole degrees C, cut; never read in mV mode
    const char* mainLabel;   // "pH", "mV"; empty for a line of no row
    const char* tempLabel;   // "T(\xB0C)" (Windows-1252 degree sign), or empty
};

// A line of the meter's own layouts, each compiled with its positions as constants.
Reading DecodeLine(const MeterLine& line);

// The same with a table given (a test's own). The libraries never call it, so their linker
// leaves it out of them.
Reading DecodeLine(const MeterLine& line, const LineLayouts& layouts);

} // namespace tivrel
