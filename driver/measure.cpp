#include "driver/measure.h"
#include "base/hot_path.h"
#include "base/text.h"
#include "serial/link.h"

namespace tivrel {

// Zero until the load sets it (ResetMeter): nothing here runs a constructor.
static MeterState State;

const MeterState& LibraryMeter() { return State; }

// Whether the last line taken has changed since Measure last decoded it. A poll that brought no
// new line then returns the values as they are: decoding the same line again gives the same.
static bool NewLine;
// Whether the debug output has said that lines of no layout arrive; said again only after a
// meter line has read.
static bool SaidForeign;
SELDOM_TEXT(SaidForeignLines, ": lines in another layout arrive on COM%P\n");

void ResetMeter()
{
    State.assembler = StartAssembler();
    State.lastLineTaken = StartLine();
    NewLine = false; // the start line is neither pH nor mV: decoding it changes nothing
    SaidForeign = false;
    // No reading yet: both channels read as no value, not as pH 0.
    State.mainValue = NoValue;
    State.temperature = NoValue;
    SetText(State.mainLabel, LabelCapacity, "xxxxxxxx");
    SetText(State.tempLabel, LabelCapacity, "xxxxxxx");
}

// Takes in what the port holds, starting with the count that the caller has just queried.
// A port that is lost takes its readings with it: the meter is back to its state at load, so
// a reading never outlives its port and the next port's lines mix with nothing from before.
static NOINLINE void DrainPort(uint32_t waiting)
{
    unsigned long taken = 0;
    while (waiting != 0 && taken < DrainLimit) {
        if (waiting == PortLost) {
            ResetMeter();
            return;
        }
        Received r = ReadQueued(waiting);
        if (r.length == 0)
            break;
        if (AssembleLine(&State.assembler, r.data, r.length, &State.lastLineTaken))
            NewLine = true;
        taken += r.length;
        waiting = BytesWaiting();
    }
}

// Decodes the last line taken into the values and labels; a line of neither kind changes nothing.
static NOINLINE void DecodeLastLineTaken()
{
    NewLine = false;
    const Reading r = DecodeLine(State.lastLineTaken);
    if (r.kind == LineKind::Other) {
        // Another instrument, or the meter at other settings: worth a word to a technician.
        if (!SaidForeign) {
            Say(SaidForeignLines);
        }
        SaidForeign = true;
        return;
    }
    SaidForeign = false;
    State.mainValue = HostValue(r.value);
    State.temperature = HostValue(r.temperature);
    SetText(State.mainLabel, LabelCapacity, r.mainLabel);
    SetText(State.tempLabel, LabelCapacity, r.tempLabel);
}

// An idle poll is one port query and nothing else: the drain and the decode are kept out of
// line, so that the query can be made from the export's own frame (see POLL_ENTRY).
POLL_PATH void CollectInput()
{
    uint32_t waiting = BytesWaiting();
    if (waiting != 0)
        DrainPort(waiting);
}

POLL_PATH double Measure()
{
    CollectInput();
    if (NewLine) // a poll that brought no new line gives the values as they are
        DecodeLastLineTaken();
    return State.mainValue;
}

} // namespace tivrel
