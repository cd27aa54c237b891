#include "meter/meter.h"

#include <string.h>

namespace tivrel {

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

// The last position that the decode of the line in `frame` reads, as far as its first `reached`
// positions tell: the rows are tried in order, as the decode tries them. While a key that decides
// it is still to come, that key's position, where it is asked again.
static unsigned LastReadPosition(const unsigned char* frame, unsigned reached,
                                 const LineLayouts& layouts)
{
    unsigned last = 0; // the keys read so far
    for (unsigned i = 0; i < layouts.count; ++i) {
        const LineLayout& row = layouts.rows[i];
        if (row.keyAt > reached)
            return row.keyAt;
        last = Larger(last, row.keyAt);
        if (frame[row.keyAt] == static_cast<unsigned char>(row.key))
            return Larger(last, row.lastRead);
    }
    return last; // a line of no row: its decode reads the keys only
}

// The positions at which LastReadPosition is asked again: the key positions. From a line feed
// to the first of them, the line cannot reach the position asked for an earlier line, since
// every answer is at least the first key position.
static uint32_t KeyPositions(const LineLayouts& layouts)
{
    uint32_t keys = 0;
    for (unsigned i = 0; i < layouts.count; ++i)
        keys |= uint32_t{1} << layouts.rows[i].keyAt;
    return keys;
}

// The line in progress, which has reached position `reached`: positions 1..18, blank where it
// did not reach.
static void LineSoFar(const unsigned char* frame, unsigned reached, MeterLine* line)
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
bool AssembleLine(LineAssembler* a, const unsigned char* data, unsigned length, MeterLine* line,
                  const LineLayouts& layouts)
{
    unsigned char* frame = a->frame;
    unsigned pos = a->pos;
    MeterLine latest;
    latest.at[0] = 0;
    bool taken = false;
    const uint32_t keys = KeyPositions(layouts);
    unsigned last = LastReadPosition(frame, pos, layouts);
    for (unsigned i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        // A line feed ends the line in progress and starts a new one at position 1. Past the
        // last kept position the count stops growing (no wrap-around).
        if (c == '\n') {
            if (pos < last) {
                LineSoFar(frame, pos, &latest); // ended before all its fields were in
                taken = true;
            }
            pos = 1;
        } else if (pos <= LastKeptPosition) {
            ++pos;
        }
        if (pos <= LastKeptPosition)
            frame[pos] = c;
        if (keys >> pos & 1)
            last = LastReadPosition(frame, pos, layouts);
        // Read as soon as every position that its decode reads has arrived; nothing that
        // arrives after that changes what a decode reads.
        if (pos == last) {
            LineSoFar(frame, pos, &latest);
            taken = true;
        }
    }
    a->pos = pos;
    if (taken)
        *line = latest;
    return taken;
}

// Inlined, so that a field of the meter's own rows is parsed with its width as a constant.
static inline __attribute__((always_inline)) FieldNumber Field(const MeterLine& line,
                                                               FieldPlace place)
{
    if (place.width == 0)
        return NoField;
    return ParseNumber(reinterpret_cast<const char*>(line.at + place.first), place.width);
}

static inline __attribute__((always_inline)) Reading ReadRow(const MeterLine& line,
                                                             const LineLayout& row)
{
    return {row.kind, Field(line, row.value), Field(line, row.temperature), row.mainLabel,
            row.tempLabel};
}

constexpr Reading OfNoRow = {LineKind::Other, NoField, NoField, "", ""};

// The rows of the meter's own table, each compiled with its positions as constants: as fast as
// a decode written out by hand for each layout.
template <unsigned I>
static Reading DecodeMeterLine(const MeterLine& line)
{
    if constexpr (I == MeterLayouts.count) {
        return OfNoRow;
    } else {
        constexpr LineLayout row = MeterLayoutRows[I];
        if (line.at[row.keyAt] == static_cast<unsigned char>(row.key))
            return ReadRow(line, row);
        return DecodeMeterLine<I + 1>(line);
    }
}

Reading DecodeLine(const MeterLine& line) { return DecodeMeterLine<0>(line); }

Reading DecodeLine(const MeterLine& line, const LineLayouts& layouts)
{
    if (&layouts == &MeterLayouts)
        return DecodeMeterLine<0>(line);
    for (unsigned i = 0; i < layouts.count; ++i) {
        const LineLayout& row = layouts.rows[i];
        if (line.at[row.keyAt] == static_cast<unsigned char>(row.key))
            return ReadRow(line, row);
    }
    return OfNoRow;
}

} // namespace tivrel
