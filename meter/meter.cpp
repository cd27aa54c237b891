#include "meter/meter.h"
#include "serial/ucommw32.h"

#include <string.h>

unsigned char Frame[FrameCapacity + 1];
unsigned FramePos;
unsigned char CompleteLine[FrameCapacity + 1];
// Whether CompleteLine has changed since Measure last decoded it. A poll that brought no new
// line then returns the values as they are: decoding the same line again gives the same.
static bool NewLine;
double MainValue;
double Temperature;
char MainLabel[LabelCapacity];
char TempLabel[LabelCapacity];

// At most this many bytes are taken in one drain: a port that never stops delivering must not
// keep the caller forever. What is left stays queued for the next call.
constexpr unsigned long DrainLimit = 65536;

void ResetMeter()
{
    memset(Frame, 'x', sizeof Frame);
    Frame[0] = 0;
    FramePos = 1;
    memcpy(CompleteLine, Frame, sizeof CompleteLine);
    NewLine = false; // the start line is neither pH nor mV: decoding it changes nothing
    // No reading yet: both channels read as no value, not as pH 0.
    MainValue = NoValue;
    Temperature = NoValue;
    SetText(MainLabel, LabelCapacity, "xxxxxxxx");
    SetText(TempLabel, LabelCapacity, "xxxxxxx");
}

// The last position that the decode of a line reads, from its character at position 2: a pH
// line ('p') is read up to its temperature at 13..15, any other line up to position 7 (the
// 'm' of an mV line).
static unsigned LastDecodedPosition(unsigned char second)
{
    return second == 'p' ? 15 : 7;
}

// Makes the line in progress, which has reached position `reached`, the line that readings
// decode: positions 1..18 of it, blank where it did not reach.
static void TakeLine(unsigned reached)
{
    for (unsigned p = 1; p <= FrameLength; ++p)
        CompleteLine[p] = p <= reached ? Frame[p] : ' ';
    NewLine = true;
}

// Passes received characters through the line assembler. The position and the last position
// that the line's decode reads are kept in locals: every store into Frame could otherwise
// change them as far as the compiler knows, and the drain of a long burst would reload them
// for every byte.
static void Assemble(const unsigned char* data, unsigned length)
{
    unsigned pos = FramePos;
    // Until position 2 has arrived the line cannot have reached this, whatever Frame[2] holds.
    unsigned last = LastDecodedPosition(Frame[2]);
    for (unsigned i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        // A line feed ends the line in progress and starts a new one at position 1. Past the
        // last stored position the count stops growing (no wrap-around).
        if (c == '\n') {
            if (pos < last)
                TakeLine(pos); // ended before all its fields were in: read as it is
            pos = 1;
        } else if (pos <= LastStored) {
            ++pos;
        }
        if (pos <= LastStored)
            Frame[pos] = c;
        if (pos == 2)
            last = LastDecodedPosition(c);
        // A line is read as soon as every position that its decode reads has arrived, whether
        // the meter ends its lines with CR LF or begins them with their line feed; nothing that
        // arrives after that changes what a decode reads.
        if (pos == last)
            TakeLine(pos);
    }
    FramePos = pos;
}

// Takes in what the port holds, starting with the count that the caller has just queried.
static NOINLINE void Drain(unsigned waiting)
{
    unsigned long taken = 0;
    while (waiting != 0 && taken < DrainLimit) {
        Received r = ReadQueued(waiting);
        if (r.length == 0)
            break;
        Assemble(r.data, r.length);
        taken += r.length;
        waiting = BytesWaiting();
    }
}

// Decodes CompleteLine into the values and labels.
static NOINLINE void DecodeLine()
{
    NewLine = false;
    const unsigned char* s = CompleteLine; // s[p] is position p

    if (s[2] == 'p') {
        SetText(MainLabel, LabelCapacity, "pH");
        MainValue = ParseNumber(reinterpret_cast<const char*>(s + 5), 5);    // 5..9
        Temperature = ParseNumber(reinterpret_cast<const char*>(s + 13), 3); // 13..15
        SetText(TempLabel, LabelCapacity, "T(\xB0" "C)");
    } else if (s[7] == 'm') {
        SetText(MainLabel, LabelCapacity, "mV");
        MainValue = ParseNumber(reinterpret_cast<const char*>(s + 2), 5);    // 2..6
        Temperature = NoValue;
        SetText(TempLabel, LabelCapacity, "");
    }
    // Anything else: the last decode stands.
}

// An idle poll is one port query and nothing else: the drain and the decode are kept out of
// line, so that the query can be made from the export's own frame (see POLL_ENTRY).
POLL_PATH void CollectInput()
{
    unsigned waiting = BytesWaiting();
    if (waiting != 0)
        Drain(waiting);
}

POLL_PATH double Measure()
{
    CollectInput();
    if (NewLine) // a poll that brought no new line gives the values as they are
        DecodeLine();
    return MainValue;
}
