#include "meter/meter.h"

#include <string.h>

LineAssembler StartAssembler()
{
    LineAssembler a;
    memset(a.frame, 'x', sizeof a.frame);
    a.frame[0] = 0;
    a.pos = 1;
    return a;
}

MeterLine StartLine()
{
    MeterLine line;
    memset(line.at, 'x', sizeof line.at);
    line.at[0] = 0;
    return line;
}

// The last position that the decode of a line reads, from its character at position 2: a pH
// line ('p') is read up to its temperature at 13..15, any other line up to position 7 (the
// 'm' of an mV line).
static unsigned LastReadPosition(unsigned char second)
{
    return second == 'p' ? LastDecodedPosition : 7;
}

// The line in progress, which has reached position `reached`: positions 1..18, blank where it
// did not reach.
static void TakeLine(const unsigned char* frame, unsigned reached, MeterLine* line)
{
    // Every position is read, whether it is kept or not, so that the compiler may copy the
    // line with a few vector operations rather than a branch for each position.
    for (unsigned p = 1; p <= LinePositions; ++p) {
        const unsigned char c = frame[p];
        line->at[p] = p <= reached ? c : ' ';
    }
}

// The position and the line taken are locals over the whole read, stored once at its end:
// the compiler then knows that no store into the frame changes them, and the drain of a long
// burst neither reloads the position for every byte nor copies a line taken a byte at a time.
bool AssembleLine(LineAssembler* a, const unsigned char* data, unsigned length, MeterLine* line)
{
    unsigned char* frame = a->frame;
    unsigned pos = a->pos;
    MeterLine latest;
    latest.at[0] = 0;
    bool taken = false;
    // Until position 2 has arrived the line cannot have reached this, whatever frame[2] holds.
    unsigned last = LastReadPosition(frame[2]);
    for (unsigned i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        // A line feed ends the line in progress and starts a new one at position 1. Past the
        // last kept position the count stops growing (no wrap-around).
        if (c == '\n') {
            if (pos < last) {
                TakeLine(frame, pos, &latest); // ended before all its fields were in
                taken = true;
            }
            pos = 1;
        } else if (pos <= LastKeptPosition) {
            ++pos;
        }
        if (pos <= LastKeptPosition)
            frame[pos] = c;
        if (pos == 2)
            last = LastReadPosition(c);
        // Read as soon as every position that its decode reads has arrived; nothing that
        // arrives after that changes what a decode reads.
        if (pos == last) {
            TakeLine(frame, pos, &latest);
            taken = true;
        }
    }
    a->pos = pos;
    if (taken)
        *line = latest;
    return taken;
}

static FieldNumber Field(const MeterLine& line, unsigned first, unsigned width)
{
    FieldNumber f = {false, 0.0};
    uint64_t bits;
    if (ParseNumberBits(reinterpret_cast<const char*>(line.at + first), width, &bits)) {
        f.read = true;
        memcpy(&f.number, &bits, sizeof f.number);
    }
    return f;
}

constexpr FieldNumber NoField = {false, 0.0};

Reading DecodeLine(const MeterLine& line)
{
    if (line.at[2] == 'p')
        return {LineKind::PH, Field(line, 5, 5), Field(line, 13, 3), "pH",
                "T(\xB0"
                "C)"};
    if (line.at[7] == 'm')
        return {LineKind::MV, Field(line, 2, 5), NoField, "mV", ""};
    return {LineKind::Other, NoField, NoField, "", ""};
}
