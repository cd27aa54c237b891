// Fuzzes the whole receive path: whatever bytes arrive, in reads of whatever sizes, with failing
// queries and reads mixed in, go through CollectInput and Measure by way of the exports, called
// with any channel (integer or double) under any rounding mode. After every call the state is
// checked against what the meter's line rules define (meter/meter.h):
//   - every byte a read delivered went through the line assembler, in order: position p of the
//     line that began with the last line feed is frame[p] for p <= 19; pos stays in 1..20,
//     is 1 on a line feed and otherwise only grows; a line becomes the line read (blank beyond
//     the positions it reached) once the last position that its decode reads has arrived (its
//     layout's, tests/layouts_oracle.h), or when a line feed ends it before that, and only
//     once;
//   - a channel-0 reading decodes the last line read: MainValue and Temperature are the
//     parse of their layout's field positions (a failed parse, or no such field, being
//     NoValue) and the labels are its layout's;
//     nothing else changes the values or labels;
//   - results are those of the channel the (rounded) argument names; calls that have no reason
//     to touch the port don't; a drain ends only when the port has nothing more to give, or after
//     its bounded amount of input;
//   - a failed query loses the port: it is closed at once and the meter state is back to its
//     state at load; a call that drains with no port open reads the clock once and touches
//     nothing else, or makes one open attempt, no sooner than a second after the last attempt
//     ended (or the loss) and no later than the first call 60 s after it; an open port reads
//     the clock once after each query that finds nothing, and nothing more;
//   - a port that has delivered nothing for 10 s (since its open, or since the first query
//     that found nothing after bytes) is closed and opened again at once (fuzz/fuzz_port.cpp
//     keeps that rule), at most once a call; the meter state stays, unless that open fails:
//     then the port is lost;
//   - the port is opened at load and by those attempts, and closed when lost or at unload.
// AddressSanitizer catches any write outside the assembler, the labels and the result buffers; the
// UndefinedBehaviorSanitizer any overflow, bad shift or out-of-range conversion.
#include "driver/port_name.h"
#include "driver/exports.h"
#include "driver/lifecycle.h"
#include "fuzz/fuzz_port.h"
#include "driver/measure.h"
#include "meter/number.h"
#include "serial/link.h"
#include "tests/layouts_oracle.h"
#include "tests/reference.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <float.h>
#include <string.h>
#include <string>

using namespace tivrel;

namespace {

using fuzzport::Fail;
using std::string;

constexpr size_t DrainBound = 65536; // the most input one drain takes, plus at most one read
const int Modes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

uint64_t Bits(double x)
{
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

// What the host gets for a field: its number, or NoValue when it did not read.
uint64_t HostBits(FieldNumber f) { return Bits(f.read ? f.number : NoValue); }

// The meter state an operation is checked against.
struct State {
    unsigned char frame[AssemblerCapacity + 1];
    unsigned char line[LinePositions + 1]; // the last line read
    unsigned pos;
    bool taken; // the line in progress has been read
    uint64_t main, temp;
    string mainLabel, tempLabel;
};

State LibraryState()
{
    const MeterState& m = LibraryMeter();
    State s;
    memcpy(s.frame, m.assembler.frame, sizeof s.frame);
    memcpy(s.line, m.lastLineTaken.at, sizeof s.line);
    s.pos = m.assembler.pos;
    // The line in progress has been read once it reached the last position of its decode.
    s.taken = s.pos >= 2 && s.pos >= oracle::LastRead(s.frame);
    s.main = Bits(m.mainValue);
    s.temp = Bits(m.temperature);
    s.mainLabel = m.mainLabel;
    s.tempLabel = m.tempLabel;
    return s;
}

void Expect(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

// The state after `bytes` went through the line assembler, from the definition: a line feed
// is position 1 of a new line, the next character position 2 and so on; positions past 19 are
// not kept, and the position count stops at 20. A line is read (positions 1..18 of it, blank
// where it did not reach) at the first of: the arrival of the last position its decode reads
// (oracle::LastRead); the line feed that ends it.
void Assemble(State* s, const string& bytes)
{
    auto read = [s] {
        for (unsigned p = 1; p <= LinePositions; ++p)
            s->line[p] = p <= s->pos ? s->frame[p] : ' ';
        s->taken = true;
    };
    for (unsigned char c : bytes) {
        const bool lineFeed = c == '\n';
        if (lineFeed && !s->taken)
            read();
        s->pos = lineFeed ? 1 : (s->pos < AssemblerCapacity ? s->pos + 1 : AssemblerCapacity);
        if (lineFeed)
            s->taken = false;
        if (s->pos <= LastKeptPosition)
            s->frame[s->pos] = c;
        const unsigned last = oracle::LastRead(s->frame);
        if (!s->taken && s->pos >= 2 && s->pos == last)
            read();
    }
}

// A channel-0 reading: the fields of a line of a layout, or nothing changes.
void Decode(State* s)
{
    const char* f = reinterpret_cast<const char*>(s->line);
    const oracle::Layout* l = oracle::LayoutOf(s->line);
    if (l == nullptr)
        return;
    s->main = HostBits(ParseNumber(f + l->valueFirst, l->valueWidth));
    s->temp = l->tempWidth ? HostBits(ParseNumber(f + l->tempFirst, l->tempWidth)) : Bits(NoValue);
    s->mainLabel = l->mainLabel;
    s->tempLabel = l->tempLabel;
}

double Value(const State& s, int64_t channel)
{
    uint64_t b = channel == 0 ? s.main : channel == 1 ? s.temp : Bits(NoValue);
    double d;
    memcpy(&d, &b, sizeof d);
    return d;
}

string Label(const State& s, int64_t channel)
{
    return channel == 0 ? s.mainLabel : channel == 1 ? s.tempLabel : string();
}

int32_t PickChannel(FuzzedDataProvider& in)
{
    static const int32_t table[] = {0, 0, 0, 1, 1, 2, -1, INT_MIN, INT_MAX, 7};
    uint8_t b = in.ConsumeIntegral<uint8_t>();
    return b < 250 ? table[b % 10] : in.ConsumeIntegral<int32_t>();
}

double PickDouble(FuzzedDataProvider& in)
{
    static const double table[] = {0.0,    1.0,    0.5,          0.7,          1.5,       2.4,
                                   -0.5,   -0.0,   NAN,          INFINITY,     -INFINITY, 1e300,
                                   -1e300, 5e-324, 4294967296.0, 4294967297.0, -0x1p63};
    uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (b < 240)
        return table[b % (sizeof table / sizeof table[0])];
    uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

void ExpectLabel(const char* got, const string& expected)
{
    Expect(got != nullptr && strnlen(got, 24) < 24, "label result not a terminated text");
    Expect(got == expected, "label result differs from the channel's label");
}

void ExpectDouble(double got, double expected, const char* what)
{
    if (Bits(got) != Bits(expected))
        Fail(what);
}

void ExpectStartState()
{
    const MeterState& m = LibraryMeter();
    Expect(m.assembler.pos == 1 && m.assembler.frame[0] == 0, "frame not reset at load");
    for (unsigned p = 1; p <= AssemblerCapacity; ++p)
        Expect(m.assembler.frame[p] == 'x', "frame not reset at load");
    Expect(Bits(m.mainValue) == Bits(NoValue) && Bits(m.temperature) == Bits(NoValue),
           "values not reset at load");
    Expect(strcmp(m.mainLabel, "xxxxxxxx") == 0 && strcmp(m.tempLabel, "xxxxxxx") == 0,
           "labels not reset at load");
}

void ExpectBuildPortSettings(const char* what)
{
    Expect(strcmp(PortName, TextsOfPort(BuildPort).name) == 0 &&
               strcmp(PortMode, BuildPortMode) == 0,
           what);
}

enum Op {
    OpEa,
    OpEad,
    OpNea,
    OpNead,
    OpPead,
    OpStdEas,
    OpEadouble,
    OpStdEadouble,
    OpNeadouble,
    OpStdNeadouble,
    OpOtherDoubleForms,
    OpReload,
    OpCount
};

// One step of the script: an export, the rounding mode it runs under and its arguments.
struct Call {
    Op op;
    int mode;
    int32_t channel;
    double dchannel, dvalue;
    int64_t named; // the channel an integer or double argument names, under this call's mode
    bool drains;   // the call drains the port
    bool decodes;  // the call decodes the last line read
};

Call NextCall(FuzzedDataProvider& in)
{
    Call c;
    c.op = Op(in.ConsumeIntegral<uint8_t>() % OpCount);
    c.mode = Modes[in.ConsumeIntegral<uint8_t>() & 3];
    c.channel = PickChannel(in);
    c.dchannel = PickDouble(in);
    c.dvalue = PickDouble(in);
    const Op op = c.op;
    c.named = op >= OpEadouble ? Rounded(c.dchannel, c.mode) : c.channel;
    c.drains = op == OpNea || op == OpNead || op == OpNeadouble || op == OpStdNeadouble ||
               ((op == OpEa || op == OpEad || op == OpPead || op == OpStdEas || op == OpEadouble ||
                 op == OpStdEadouble) &&
                c.named == 0);
    c.decodes =
        c.drains && op != OpNea && op != OpNead && op != OpNeadouble && op != OpStdNeadouble;
    return c;
}

// What the exports a call made returned.
struct Results {
    int32_t intResult = 0;
    double doubleResult = 0;
    float floatResult = 0;
    const char* text = nullptr;
    double* address = nullptr;
    double others[8] = {};
    const char* otherTexts[6] = {};
};

void CallOtherDoubleForms(const Call& c, Results* r)
{
    r->others[0] = sadouble(TIV_LTR_ARGS(c.dchannel, c.dvalue));
    r->others[1] = stdsadouble(c.dchannel, c.dvalue);
    r->others[2] = rsadouble(c.dchannel);
    r->others[3] = stdrsadouble(c.dchannel);
    r->others[4] = ebdouble(c.dchannel);
    r->others[5] = stdebdouble(c.dchannel);
    r->others[6] = sbdouble(TIV_LTR_ARGS(c.dchannel, c.dvalue));
    r->others[7] = stdsbdouble(c.dchannel, c.dvalue);
    r->otherTexts[0] = nsadouble(c.dchannel);
    r->otherTexts[1] = stdnsadouble(c.dchannel);
    r->otherTexts[2] = nebdouble(c.dchannel);
    r->otherTexts[3] = stdnebdouble(c.dchannel);
    r->otherTexts[4] = nsbdouble(c.dchannel);
    r->otherTexts[5] = stdnsbdouble(c.dchannel);
}

// Runs the call's export under its rounding mode.
Results RunCall(const Call& c)
{
    Results r;
    fesetround(c.mode);
    switch (c.op) {
    case OpEa: r.intResult = ea(c.channel); break;
    case OpEad: r.doubleResult = ead(c.channel); break;
    case OpNea: r.text = nea(c.channel); break;
    case OpNead: r.text = nead(c.channel); break;
    case OpPead: r.address = pead(c.channel); break;
    case OpStdEas: r.floatResult = stdeas(c.channel); break;
    case OpEadouble: r.doubleResult = eadouble(c.dchannel); break;
    case OpStdEadouble: r.doubleResult = stdeadouble(c.dchannel); break;
    case OpNeadouble: r.text = neadouble(c.dchannel); break;
    case OpStdNeadouble: r.text = stdneadouble(c.dchannel); break;
    case OpOtherDoubleForms: CallOtherDoubleForms(c, &r); break;
    default: break;
    }
    fesetround(FE_TONEAREST);
    return r;
}

// The port: touched only by calls that drain it, and then until it has nothing more.
void CheckDrain(const Call& c, const fuzzport::Log& before, const fuzzport::Log& after,
                bool wasOpen, const string& arrived)
{
    if (!c.drains || !wasOpen) {
        Expect(after.queries == before.queries && after.reads == before.reads,
               "port touched by a call that has no reason to");
    } else {
        Expect(after.queries > before.queries, "channel-0 reading or label query did not drain");
        Expect(after.lastCallEndedDrain || arrived.size() >= DrainBound,
               "drain stopped while the port still reported bytes");
        Expect(arrived.size() < DrainBound + ReadCapacity, "drain took more than its bound");
    }
}

// Losing the port, and opening it again. Returns whether the call lost the port: a failed
// query, or a port silent for 10 s that could not be opened again.
bool CheckLossAndOpens(const Call& c, const fuzzport::Log& before, const fuzzport::Log& after,
                       bool wasOpen)
{
    const unsigned refreshes = after.refreshes - before.refreshes;
    const bool lost = after.queryFailures != before.queryFailures ||
                      after.refreshFailures != before.refreshFailures;
    const unsigned lostQueries = after.queryFailures - before.queryFailures;
    Expect(after.queryFailures <= before.queryFailures + 1, "query after the port was lost");
    Expect(refreshes <= 1, "port opened again twice in one call");
    Expect(after.closes == before.closes + lostQueries + refreshes,
           "port closed but when lost or silent for 10 s");
    Expect(!lost || !fuzzport::IsOpen(), "lost port not closed");
    const unsigned opens = after.opens - before.opens;
    const unsigned clockReads = after.clockReads - before.clockReads;
    if (!c.drains) {
        Expect(opens == 0 && clockReads == 0,
               "clock read or port opened by a call that does not drain");
    } else if (wasOpen) {
        Expect(opens == refreshes, "port opened but when silent for 10 s");
        Expect(clockReads == after.emptyQueries - before.emptyQueries + lostQueries + opens,
               "clock read by an open port but after a query that found nothing");
    } else {
        Expect(opens <= 1 && clockReads == 1 + opens, "more than a clock reading and an attempt");
        if (opens == 1)
            Expect(after.openGap >= 1000, "open attempts less than a second apart");
        else
            Expect(after.sinceAttempt < 60000, "no open attempt 60 s after the last one");
    }
    return lost;
}

// Every delivered byte went through the assembler.
void CheckAssembler(State* expected, const string& arrived, bool lost)
{
    const unsigned posBefore = expected->pos;
    if (!lost)
        Assemble(expected, arrived);
    const MeterState& m = LibraryMeter();
    Expect(m.assembler.pos >= 1 && m.assembler.pos <= AssemblerCapacity, "position outside 1..20");
    if (arrived.find('\n') == string::npos)
        Expect(m.assembler.pos >= posBefore, "position went back without a line feed");
    Expect(m.assembler.pos == expected->pos, "position is not the position in the current line");
    Expect(memcmp(m.assembler.frame, expected->frame, sizeof m.assembler.frame) == 0,
           "Frame does not hold the current line at its positions");
    Expect(memcmp(m.lastLineTaken.at + 1, expected->line + 1, LinePositions) == 0,
           "the last line taken is not the last line read");
}

// The values and labels: a decode of the last line read, or unchanged.
void CheckValues(State* expected, bool decodes)
{
    if (decodes)
        Decode(expected);
    const MeterState& m = LibraryMeter();
    ExpectDouble(m.mainValue, Value(*expected, 0), "the main value is not the parse of its field");
    ExpectDouble(m.temperature, Value(*expected, 1),
                 "the temperature is not the parse of its field");
    Expect(m.mainLabel == expected->mainLabel && m.tempLabel == expected->tempLabel,
           "labels do not follow the decoded line");
}

// Results are those of the named channel.
void CheckResults(const Call& c, const Results& r, const State& expected)
{
    const int64_t named = c.named;
    switch (c.op) {
    case OpEa: Expect(r.intResult == Rounded(Value(expected, named), c.mode), "ea result"); break;
    case OpEad:
    case OpEadouble:
    case OpStdEadouble: ExpectDouble(r.doubleResult, Value(expected, named), "value result"); break;
    case OpNea:
    case OpNead:
    case OpNeadouble:
    case OpStdNeadouble: ExpectLabel(r.text, Label(expected, named)); break;
    case OpPead:
        Expect(r.address != nullptr, "pead gave no address");
        ExpectDouble(*r.address, Value(expected, named), "pead result");
        break;
    case OpStdEas: {
        const float single = Single(Value(expected, named), c.mode);
        Expect(memcmp(&r.floatResult, &single, sizeof single) == 0, "stdeas result");
    } break;
    case OpOtherDoubleForms:
        for (int i = 0; i < 4; ++i)
            ExpectDouble(r.others[i], NoValue, "double form without a value kind");
        ExpectDouble(r.others[4], -777.0, "ebdouble result");
        ExpectDouble(r.others[5], -777.0, "stdebdouble result");
        ExpectDouble(r.others[6], double(named), "sbdouble result");
        ExpectDouble(r.others[7], double(named), "stdsbdouble result");
        for (const char* t : r.otherTexts)
            ExpectLabel(t, "");
        break;
    default: break;
    }
}

void Reload()
{
    LibraryStop(false);
    Expect(!fuzzport::IsOpen(), "port still open after unload");
    LibraryStart();
    ExpectStartState();
}

// Runs one call and checks the port, the meter state and the results against the oracle.
void RunAndCheck(const Call& c)
{
    State expected = LibraryState();
    const fuzzport::Log before = fuzzport::Current();
    const bool wasOpen = fuzzport::IsOpen();
    const Results got = RunCall(c);

    const fuzzport::Log& after = fuzzport::Current();
    const string arrived = after.delivered.substr(before.delivered.size());
    CheckDrain(c, before, after, wasOpen, arrived);
    const bool lost = CheckLossAndOpens(c, before, after, wasOpen);
    if (lost) {
        ExpectStartState();
        expected = LibraryState();
        fuzzport::ForgetDelivered();
    }
    CheckAssembler(&expected, arrived, lost);
    fuzzport::ForgetDelivered();
    CheckValues(&expected, c.decodes);
    CheckResults(c, got, expected);
    ExpectBuildPortSettings("port settings changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzzport::Begin(&in);
    LibraryStart();
    ExpectStartState();
    ExpectBuildPortSettings("port settings not the build's");

    for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
        const Call call = NextCall(in);
        if (call.op == OpReload)
            Reload();
        else
            RunAndCheck(call);
    }

    LibraryStop(false);
    const fuzzport::Log& end = fuzzport::Current();
    Expect(!fuzzport::IsOpen(), "port still open after unload");
    Expect(end.closes == end.opens - end.openFailures, "every open port is closed once");
    return 0;
}
