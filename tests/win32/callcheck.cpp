// The thunk table of the 32-bit host checks (callcheck.h).
#include "callcheck.h"

#include <float.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <set>

TivState tiv_state;

namespace callcheck {

// ---------------------------------------------------------------------------------------------
// Reporting

unsigned Passed, Failed, Repeated;
const unsigned MaxShown = 300; // distinct failures shown; all are counted
std::set<std::string> DistinctFailures;

std::string Format(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A failure under one control word or stack offset usually recurs under the others: it is
// shown once, with the context of its first occurrence, and its repetitions are counted.
std::string WithoutCallContext(const std::string& what)
{
    const size_t open = what.find(" [cw ");
    const size_t close = open == std::string::npos ? open : what.find(']', open);
    return close == std::string::npos ? what : what.substr(0, open) + what.substr(close + 1);
}

// `detail` is shown with the failure but does not make it a different one (register contents,
// status words).
bool Check(bool ok, const std::string& what, const std::string& detail)
{
    if (ok) {
        ++Passed;
        return true;
    }
    ++Failed;
    const std::string key = WithoutCallContext(what);
    if (!DistinctFailures.insert(key).second) {
        ++Repeated;
        return false;
    }
    if (DistinctFailures.size() <= MaxShown)
        printf("FAIL %s%s\n", what.c_str(), detail.c_str());
    else if (DistinctFailures.size() == MaxShown + 1)
        printf("FAIL ... further failures are counted but not shown\n");
    fflush(stdout);
    return false;
}

void Info(const std::string& what)
{
    printf("info: %s\n", what.c_str());
    fflush(stdout);
}

std::string Quote(const char* s)
{
    std::string out = "\"";
    for (; *s; ++s) {
        unsigned char c = *s;
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out += char(c);
        else
            out += Format("\\x%02X", c);
    }
    return out + "\"";
}

uint64_t Bits(double d)
{
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

double FromBits(uint64_t b)
{
    double d;
    memcpy(&d, &b, sizeof d);
    return d;
}

float SingleFromBits(uint32_t b)
{
    float f;
    memcpy(&f, &b, sizeof f);
    return f;
}

// ---------------------------------------------------------------------------------------------
// The reference: rounding as the x87 unit does it under each rounding-control setting, computed
// here without the x87 unit.

const char* const RoundingName[] = {"nearest", "down", "up", "chop"};

// The 64-bit integer x rounds to; false when there is none (NaN, infinite, out of range).
bool RoundToInt64(double x, int rc, int64_t* out)
{
    const uint64_t b = Bits(x);
    const bool negative = b >> 63;
    int e = int((b >> 52) & 0x7FF);
    uint64_t m = b & ((uint64_t(1) << 52) - 1);
    if (e == 0x7FF)
        return false;
    if (e != 0)
        m |= uint64_t(1) << 52;
    else
        e = 1;
    // |x| = m * 2^(e - 1075)
    const int scale = e - 1075;
    if (scale >= 0) {
        if (m == 0) {
            *out = 0;
            return true;
        }
        if (scale > 10) { // |x| >= 2^63: only -2^63 itself is a 64-bit integer
            if (negative && scale == 11 && m == uint64_t(1) << 52) {
                *out = INT64_MIN;
                return true;
            }
            return false;
        }
        const uint64_t magnitude = m << scale;
        if (magnitude >> 63) {
            if (negative && magnitude == uint64_t(1) << 63) {
                *out = INT64_MIN;
                return true;
            }
            return false;
        }
        *out = negative ? -int64_t(magnitude) : int64_t(magnitude);
        return true;
    }
    const int shift = -scale;
    uint64_t whole;
    bool fraction, half, aboveHalf;
    if (shift >= 64) {
        whole = 0;
        fraction = m != 0;
        half = aboveHalf = false; // m < 2^53: below 2^-11
    } else {
        whole = m >> shift;
        const uint64_t rest = m & ((uint64_t(1) << shift) - 1);
        const uint64_t halfway = uint64_t(1) << (shift - 1);
        fraction = rest != 0;
        half = rest == halfway;
        aboveHalf = rest > halfway;
    }
    bool away = false;
    switch (rc) {
    case Nearest: away = aboveHalf || (half && (whole & 1)); break;
    case Down: away = negative && fraction; break;
    case Up: away = !negative && fraction; break;
    case Chop: away = false; break;
    }
    whole += away;
    *out = negative ? -int64_t(whole) : int64_t(whole);
    return true;
}

// The host's integer of a double: the low 32 bits of the 64-bit integer, or NoValueInt.
int32_t ToInt32(double x, int rc)
{
    int64_t r;
    if (!RoundToInt64(x, rc, &r))
        return NoValueInt;
    return int32_t(uint32_t(uint64_t(r)));
}

// The double as a single under the rounding mode, by the SSE unit (MXCSR uses the same RC
// encoding); NoValue as a single beyond single range and for NaN.
float ToSingle(double x, int rc)
{
    if (x != x || x > double(FLT_MAX) || x < -double(FLT_MAX))
        return float(NoValue);
    float r;
    uint32_t saved, mode;
    asm volatile("stmxcsr %0" : "=m"(saved));
    mode = (saved & ~0x6000u) | (uint32_t(rc) << 13);
    asm volatile("ldmxcsr %2\n\t"
                 "cvtsd2ss %1, %0\n\t"
                 "ldmxcsr %3"
                 : "=&x"(r)
                 : "x"(x), "m"(mode), "m"(saved));
    return r;
}

// ---------------------------------------------------------------------------------------------
// The exports: operation, calling convention, argument and result types, bytes the callee
// removes from the stack.

const Form Forms[FormCount] = {
    // Register forms: integers and addresses in EAX, EDX, ECX; doubles on the stack.
    {"ea", EA, Reg, Int, Int, None, 0},
    {"ead", EAD, Reg, Dbl, Int, None, 0},
    {"nea", NEA, Reg, Txt, Int, None, 0},
    {"nead", NEAD, Reg, Txt, Int, None, 0},
    {"sa", SA, Reg, Int, Int, Int, 0},
    {"sad", SAD, Reg, Dbl, Int, Dbl, 8},
    {"nsa", NSA, Reg, Txt, Int, None, 0},
    {"nsad", NSAD, Reg, Txt, Int, None, 0},
    {"rsa", RSA, Reg, Int, Int, None, 0},
    {"rsad", RSAD, Reg, Dbl, Int, None, 0},
    {"eb", EB, Reg, Int, Int, None, 0},
    {"neb", NEB, Reg, Txt, Int, None, 0},
    {"sb", SB, Reg, Int, Int, Int, 0},
    {"nsb", NSB, Reg, Txt, Int, None, 0},
    {"rsb", RSB, Reg, Int, Int, None, 0},
    {"titre", TITRE, Reg, Txt, None, None, 0},
    {"detail", DETAIL, Reg, Txt, None, None, 0},
    {"pead", PEAD, Reg, Ptr, Int, None, 0},
    {"psad", PSAD, Reg, Ptr, Int, Ptr, 0},
    // stdcall forms.
    {"stdea", EA, Std, Int, Int, None, 4},
    {"stdead", EAD, Std, Dbl, Int, None, 4},
    {"stdnea", NEA, Std, Txt, Int, None, 4},
    {"stdnead", NEAD, Std, Txt, Int, None, 4},
    {"stdsa", SA, Std, Int, Int, Int, 8},
    {"stdsad", SAD, Std, Dbl, Int, Dbl, 12},
    {"stdnsa", NSA, Std, Txt, Int, None, 4},
    {"stdnsad", NSAD, Std, Txt, Int, None, 4},
    {"stdrsad", RSAD, Std, Dbl, Int, None, 4},
    {"stdeb", EB, Std, Int, Int, None, 4},
    {"stdneb", NEB, Std, Txt, Int, None, 4},
    {"stdsb", SB, Std, Int, Int, Int, 8},
    {"stdnsb", NSB, Std, Txt, Int, None, 4},
    {"stdrsb", RSB, Std, Int, Int, None, 4},
    {"stdtitre", TITRE, Std, Txt, None, None, 0},
    {"stddetail", DETAIL, Std, Txt, None, None, 0},
    // Single forms.
    {"stdeas", EAD, Std, Sgl, Int, None, 4},
    {"stdrsas", RSAD, Std, Sgl, Int, None, 4},
    {"stdsas", SAD, Std, Sgl, Int, Sgl, 8},
    // Double forms, pushed left to right.
    {"eadouble", EAD, Ltr, Dbl, Dbl, None, 8},
    {"neadouble", NEAD, Ltr, Txt, Dbl, None, 8},
    {"sadouble", SAD, Ltr, Dbl, Dbl, Dbl, 16},
    {"nsadouble", NSAD, Ltr, Txt, Dbl, None, 8},
    {"rsadouble", RSAD, Ltr, Dbl, Dbl, None, 8},
    {"ebdouble", EB, Ltr, Dbl, Dbl, None, 8},
    {"nebdouble", NEB, Ltr, Txt, Dbl, None, 8},
    {"sbdouble", SB, Ltr, Dbl, Dbl, Dbl, 16},
    {"nsbdouble", NSB, Ltr, Txt, Dbl, None, 8},
    {"rsbdouble", RSB, Ltr, Dbl, Dbl, None, 8},
    // stdcall double forms.
    {"stdeadouble", EAD, Std, Dbl, Dbl, None, 8},
    {"stdneadouble", NEAD, Std, Txt, Dbl, None, 8},
    {"stdsadouble", SAD, Std, Dbl, Dbl, Dbl, 16},
    {"stdnsadouble", NSAD, Std, Txt, Dbl, None, 8},
    {"stdrsadouble", RSAD, Std, Dbl, Dbl, None, 8},
    {"stdebdouble", EB, Std, Dbl, Dbl, None, 8},
    {"stdnebdouble", NEB, Std, Txt, Dbl, None, 8},
    {"stdsbdouble", SB, Std, Dbl, Dbl, Dbl, 16},
    {"stdnsbdouble", NSB, Std, Txt, Dbl, None, 8},
    {"stdrsbdouble", RSB, Std, Dbl, Dbl, None, 8},
};

const Form* FindForm(const char* name)
{
    for (const Form& f : Forms)
        if (strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Arguments and their placement.

Arg IntArg(int32_t v) { return {Int, uint32_t(v)}; }
Arg DblArg(uint64_t bits) { return {Dbl, bits}; }
Arg SglArg(uint32_t bits) { return {Sgl, bits}; }
Arg PtrArg(const void* p) { return {Ptr, uint32_t(uintptr_t(p))}; }

std::string Describe(const Arg& a)
{
    switch (a.kind) {
    case Int: return Format("%d", int32_t(a.bits));
    case Ptr: return Format("0x%08X", unsigned(a.bits));
    case Dbl: {
        double d = FromBits(a.bits);
        if (d != d)
            return Format("NaN(%016llX)", (unsigned long long)a.bits);
        return Format("%.17g", d);
    }
    case Sgl: {
        float f = SingleFromBits(uint32_t(a.bits));
        if (f != f)
            return Format("NaNf(%08X)", unsigned(a.bits));
        return Format("%.9gf", double(f));
    }
    default: return "?";
    }
}

void Push(std::vector<uint8_t>& stack, const Arg& a)
{
    const unsigned n = a.kind == Dbl ? 8 : 4;
    for (unsigned i = 0; i < n; ++i)
        stack.push_back(uint8_t(a.bits >> (8 * i)));
}

// Where each argument goes in the form's convention.
Layout Place(Conv conv, const std::vector<Arg>& args)
{
    Layout l;
    if (conv == Reg) {
        uint32_t* regs[] = {&l.eax, &l.edx, &l.ecx};
        unsigned used = 0;
        std::vector<Arg> pushed;
        for (const Arg& a : args) {
            if (a.kind == Dbl)
                pushed.push_back(a);
            else
                *regs[used++] = uint32_t(a.bits);
        }
        // Doubles are pushed in declaration order: the last one ends up nearest.
        for (auto it = pushed.rbegin(); it != pushed.rend(); ++it)
            Push(l.stack, *it);
    } else if (conv == Std) {
        for (const Arg& a : args) // pushed last to first: the first ends up nearest
            Push(l.stack, a);
    } else {
        for (auto it = args.rbegin(); it != args.rend(); ++it) // pushed first to last
            Push(l.stack, *it);
    }
    return l;
}

// ---------------------------------------------------------------------------------------------
// Faults and traps during a call, counted by the program's own handler.

volatile long FloatTraps, LastTrapCode, CallFault;
volatile long StrayTraps; // outside any call: the program's own arithmetic
volatile bool InCall;

// ---------------------------------------------------------------------------------------------
// One call through the thunk.

const uint16_t HostControlWords[] = {0x1332, 0x037F}; // unmasked IE/ZE/OE, and all masked
const unsigned StackOffsets[] = {0, 4, 8, 12};
const uint16_t StatusErrors = 0x0001 | 0x0004 | 0x0008 | 0x0040; // IE, ZE, OE, SF

uint16_t WithRounding(uint16_t cw, int rc) { return uint16_t((cw & ~0x0C00) | (rc << 10)); }

uint32_t CallCounter;

// Laid on the stack just above the arguments, where the caller's own data would be.
const uint8_t Guard[TS_GUARD_BYTES] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0,
                                       0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1};

CallRecord RawCall(uint32_t target, const Layout& l, uint16_t cw, unsigned offset)
{
    std::vector<uint8_t> block(l.stack);
    block.insert(block.end(), Guard, Guard + TS_GUARD_BYTES);

    ++CallCounter;
    TivState& s = tiv_state;
    memset(&s, 0, sizeof s);
    s.target = target;
    s.eax = l.eax;
    s.edx = l.edx;
    s.ecx = l.ecx;
    s.block = block.data();
    s.argBytes = uint32_t(l.stack.size());
    s.blockBytes = uint32_t(block.size());
    s.offset = offset;
    s.controlWord = cw;
    const uint32_t salt = CallCounter * 0x01000193u;
    s.sentinels[0] = 0xEB0EB0E0u ^ salt;
    s.sentinels[1] = 0x51515151u ^ salt;
    s.sentinels[2] = 0xD1D1D1D1u ^ salt;
    s.sentinels[3] = 0xBE5EBE5Eu ^ salt;

    CallRecord r;
    memcpy(r.sentinels, s.sentinels, sizeof r.sentinels);
    FloatTraps = 0;
    CallFault = 0;
    InCall = true;
    tiv_call();
    InCall = false;
    r.fault = s.faulted ? CallFault : 0;
    r.floatTraps = FloatTraps;
    r.trapCode = LastTrapCode;
    r.s = s;
    return r;
}

bool GuardIntact(const CallRecord& r) { return memcmp(r.s.guardAfter, Guard, TS_GUARD_BYTES) == 0; }

unsigned Top(uint16_t sw) { return (sw >> 11) & 7; }
uint16_t TagWord(const uint8_t* env)
{
    uint16_t t;
    memcpy(&t, env + 8, 2);
    return t;
}

// What a call must leave as it found it: stack pointer where the convention puts it, the
// callee-saved registers, the direction flag, the caller's data above the arguments, the x87
// control word, no exception flag, and an x87 stack holding the floating result alone.
bool CheckMachine(const CallRecord& r, uint32_t removes, bool floatResult, uint16_t cw,
                  const std::string& ctx)
{
    if (!Check(r.fault == 0, ctx + Format(": the call faulted (exception 0x%08lX)", r.fault)))
        return false;
    const TivState& s = r.s;
    bool ok = true;
    const int32_t moved = int32_t(s.espAfter - s.espAtCall);
    ok &= Check(
        moved == int32_t(removes),
        ctx + Format(": callee removed %d stack bytes, the convention says %u", moved, removes));
    static const char* const RegNames[] = {"EBX", "ESI", "EDI", "EBP"};
    for (int i = 0; i < 4; ++i)
        ok &=
            Check(s.regsAfter[i] == r.sentinels[i], ctx + Format(": %s not preserved", RegNames[i]),
                  Format(" (0x%08X before, 0x%08X after)", r.sentinels[i], s.regsAfter[i]));
    ok &= Check(!(s.eflagsAfter & 0x400), ctx + ": direction flag left set");
    ok &= Check(GuardIntact(r), ctx + ": caller's stack above the arguments was overwritten");
    ok &=
        Check(s.cwAfter == cw,
              ctx + Format(": x87 control word 0x%04X after the call, was 0x%04X", s.cwAfter, cw));
    ok &=
        Check(!(s.swAfter & StatusErrors),
              ctx + Format(": x87 exception flags raised:%s%s%s%s", s.swAfter & 1 ? " invalid" : "",
                           s.swAfter & 4 ? " zero-divide" : "", s.swAfter & 8 ? " overflow" : "",
                           s.swAfter & 0x40 ? " stack-fault" : ""),
              Format(" (status word 0x%04X)", s.swAfter));
    ok &= Check(r.floatTraps == 0, ctx + ": floating-point exception trapped",
                Format(" (%ld, last 0x%08lX)", r.floatTraps, r.trapCode));

    // The stack after the call: TOP one below the caller's with only that register in use for
    // a floating result, TOP unchanged and every register empty otherwise.
    const unsigned topBefore = Top(s.swBefore), topAfter = Top(s.swAfter);
    const uint16_t tags = TagWord(s.envAfter);
    unsigned used = 0;
    for (unsigned reg = 0; reg < 8; ++reg)
        if (((tags >> (2 * reg)) & 3) != 3)
            ++used;
    if (floatResult) {
        const unsigned want = (topBefore + 7) & 7;
        ok &= Check(s.hadFloat && used == 1 && topAfter == want && ((tags >> (2 * want)) & 3) != 3,
                    ctx + ": x87 stack should hold the result alone",
                    Format(" (%u register(s) in use, TOP %u -> %u, tag word 0x%04X)", used,
                           topBefore, topAfter, tags));
    } else {
        ok &= Check(used == 0 && topAfter == topBefore, ctx + ": x87 stack should be empty",
                    Format(" (%u register(s) in use, TOP %u -> %u, tag word 0x%04X)", used,
                           topBefore, topAfter, tags));
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The library under test.

extern const Meter Fresh = {NoValue, NoValue, "xxxxxxxx", "xxxxxxx"};

bool InImage(const Library& d, uint32_t p, uint32_t size)
{
    return p >= d.low && p + size <= d.high && p + size >= p;
}

// ---------------------------------------------------------------------------------------------
// Expected results.

struct Expect {
    Kind kind;
    int32_t i = 0;
    double d = 0; // Dbl, and the double a Ptr result points to
    float f = 0;
    std::string text;
};

// The result of an export for these arguments, from the operations: channel 0 is the reading,
// channel 1 the temperature, any other channel has no value; the set/read-back/second-value
// operations have nothing behind them; sb echoes its channel. A double channel is rounded
// like a value, and one without an integer is no channel at all.
Expect Expected(const Library& d, const Form& f, const std::vector<Arg>& args, int rc)
{
    bool noChannel = false;
    int32_t channel = 0;
    if (f.arg0 == Int)
        channel = int32_t(args[0].bits);
    else if (f.arg0 == Dbl) {
        int64_t r;
        if (RoundToInt64(FromBits(args[0].bits), rc, &r))
            channel = int32_t(uint32_t(uint64_t(r)));
        else
            noChannel = true;
    }
    const Meter& m = d.meter;
    double value = NoValue;
    std::string label;
    if (!noChannel && channel == 0) {
        value = m.main;
        label = m.mainLabel;
    } else if (!noChannel && channel == 1) {
        value = m.temp;
        label = m.tempLabel;
    }

    Expect e;
    e.kind = f.result;
    double number = NoValue;
    switch (f.op) {
    case EA: e.i = ToInt32(value, rc); return e;
    case EAD:
    case PEAD: number = value; break;
    case NEA:
    case NEAD: e.text = label; return e;
    case SA:
    case SAD:
    case RSA:
    case RSAD:
    case EB:
    case RSB:
    case PSAD: number = NoValue; break;
    case NSA:
    case NSAD:
    case NEB:
    case NSB: e.text = ""; return e;
    case SB: number = noChannel ? NoValue : double(channel); break;
    case TITRE: e.text = d.title; return e;
    case DETAIL: e.text = d.detail; return e;
    }
    e.i = int32_t(number);
    e.d = number;
    e.f = ToSingle(number, rc);
    return e;
}

std::string Describe80(const uint8_t* x)
{
    long double v;
    memcpy(&v, x, 10);
    uint16_t se;
    uint64_t mant;
    memcpy(&mant, x, 8);
    memcpy(&se, x + 8, 2);
    return Format("%.17g [%04X:%016llX]", double(v), se, (unsigned long long)mant);
}

bool CheckResult(const Library& d, const CallRecord& r, const Expect& e, const std::string& ctx)
{
    const TivState& s = r.s;
    switch (e.kind) {
    case Int:
        return Check(int32_t(s.outEax) == e.i,
                     ctx + Format(" = %d, expected %d", int32_t(s.outEax), e.i));
    case Dbl:
    case Sgl: {
        if (!s.hadFloat)
            return Check(false, ctx + ": no result in ST(0)");
        // Exactly the double (or single): same 80-bit image, sign of zero included.
        long double want = e.kind == Dbl ? (long double)e.d : (long double)e.f;
        uint8_t w[12] = {};
        memcpy(w, &want, 10);
        return Check(
            memcmp(s.st0, w, 10) == 0,
            ctx + Format(" = %s, expected %s", Describe80(s.st0).c_str(), Describe80(w).c_str()));
    }
    case Txt: {
        const uint32_t p = s.outEax;
        if (!Check(InImage(d, p, 1), ctx + Format(": text at 0x%08X, outside the DLL", p)))
            return false;
        const char* text = reinterpret_cast<const char*>(uintptr_t(p));
        const size_t room = d.high - p;
        if (!Check(strnlen(text, room) < room, ctx + ": text not terminated inside the DLL"))
            return false;
        return Check(e.text == text, ctx + Format(" = %s, expected %s", Quote(text).c_str(),
                                                  Quote(e.text.c_str()).c_str()));
    }
    case Ptr: {
        const uint32_t p = s.outEax;
        if (!Check(InImage(d, p, 8), ctx + Format(": address 0x%08X, outside the DLL", p)))
            return false;
        double got;
        memcpy(&got, reinterpret_cast<const void*>(uintptr_t(p)), 8);
        return Check(Bits(got) == Bits(e.d), ctx + Format(" -> %.17g, expected %.17g", got, e.d));
    }
    default: return false;
    }
}

std::string CallText(const Library& d, const Form& f, const std::vector<Arg>& args)
{
    std::string s = Format("%s %s(", d.file, f.name);
    for (size_t i = 0; i < args.size(); ++i)
        s += (i ? ", " : "") + Describe(args[i]);
    return s + ")";
}

unsigned FormIndex(const char* name)
{
    for (unsigned i = 0; i < FormCount; ++i)
        if (strcmp(Forms[i].name, name) == 0)
            return i;
    printf("hostcheck: no form %s\n", name);
    exit(2);
}

// Calls the export at each of the four stack offsets under the control word and checks each
// call. Returns the record of the last call.
CallRecord CallAndCheck(const Library& d, unsigned form, const std::vector<Arg>& args, uint16_t cw,
                        const Expect& e, const char* note)
{
    const Form& f = Forms[form];
    const Layout l = Place(f.conv, args);
    const std::string call = CallText(d, f, args);
    CallRecord r;
    for (unsigned offset : StackOffsets) {
        r = RawCall(d.address[form], l, cw, offset);
        const std::string ctx =
            call + Format(" [cw 0x%04X %s, ESP%%16=%u%s%s]", cw, RoundingName[(cw >> 10) & 3],
                          offset, note ? ", " : "", note ? note : "");
        if (CheckMachine(r, f.removes, f.result == Dbl || f.result == Sgl, cw, ctx))
            CheckResult(d, r, e, ctx);
    }
    return r;
}

// The export called as the host's default set-up calls it (all exceptions masked, nearest),
// expecting what the operations give for the DLL's current meter state.
void Call(const Library& d, const char* name, std::vector<Arg> args, const char* note)
{
    const unsigned form = FormIndex(name);
    CallAndCheck(d, form, args, 0x037F, Expected(d, Forms[form], args, Nearest), note);
}

// ---------------------------------------------------------------------------------------------
// The table of arguments.

const int32_t Channels[] = {INT_MIN, INT_MAX, -1, 0, 1, 2};
const int32_t SecondInts[] = {INT_MIN, 5, INT_MAX};
const uint64_t DoubleChannels[] = {
    0x0000000000000000, // 0
    0x8000000000000000, // -0
    Bits(0.5),          Bits(0.7),           Bits(1.0),  Bits(1.5),
    Bits(2.4),          Bits(2.5),           Bits(-0.4), Bits(-1.0),
    0x0000000000000001, // the smallest subnormal: channel 1 when rounding up
    Bits(4294967296.0), // 2^32: low 32 bits 0
    Bits(4294967297.0), // low 32 bits 1
    Bits(2147483647.0), Bits(-2147483648.0),
    0x43DFFFFFFFFFFFFF, // 2^63 - 1024, the largest double below 2^63
    0xC3E0000000000000, // -2^63: a 64-bit integer, low 32 bits 0
    0x43E0000000000000, // 2^63: no 64-bit integer
    Bits(1e300),        Bits(-1e300),
    0x7FF0000000000000, // +inf
    0xFFF0000000000000, // -inf
    0x7FF8000000000000, // quiet NaN
    0xFFF8000000000000, // negative quiet NaN
    0x7FF0000000000001, // signalling NaN
};
const uint64_t SecondDoubles[] = {Bits(5.0),          0x7FF8000000000000, 0x7FF0000000000001,
                                  0x7FF0000000000000, Bits(-1e300),       0x0000000000000001};
const uint32_t SecondSingles[] = {0x40200000 /* 2.5 */, 0x7FC00000 /* NaN */,
                                  0x7F800001 /* signalling NaN */, 0x7F800000 /* inf */,
                                  0x00000001 /* smallest subnormal */};
extern const double OwnDouble = 3.25;
std::vector<const void*>
    SecondPointers; // set in main: null, an unreadable page, a stray value, a double

std::vector<std::vector<Arg>> ArgumentTable(const Form& f)
{
    std::vector<Arg> firsts, seconds;
    if (f.arg0 == Int)
        for (int32_t c : Channels)
            firsts.push_back(IntArg(c));
    if (f.arg0 == Dbl)
        for (uint64_t c : DoubleChannels)
            firsts.push_back(DblArg(c));
    switch (f.arg1) {
    case Int:
        for (int32_t v : SecondInts)
            seconds.push_back(IntArg(v));
        break;
    case Dbl:
        for (uint64_t v : SecondDoubles)
            seconds.push_back(DblArg(v));
        break;
    case Sgl:
        for (uint32_t v : SecondSingles)
            seconds.push_back(SglArg(v));
        break;
    case Ptr:
        for (const void* p : SecondPointers)
            seconds.push_back(PtrArg(p));
        break;
    default: break;
    }
    std::vector<std::vector<Arg>> table;
    if (f.arg0 == None)
        table.push_back({});
    for (const Arg& a : firsts) {
        if (seconds.empty())
            table.push_back({a});
        for (const Arg& b : seconds)
            table.push_back({a, b});
    }
    return table;
}

// Forms whose results depend on what the meter sent.
bool ReadsTheMeter(const Form& f)
{
    return f.op == EA || f.op == EAD || f.op == NEA || f.op == NEAD || f.op == PEAD;
}

long Milliseconds(std::chrono::steady_clock::time_point since)
{
    using namespace std::chrono;
    return long(duration_cast<milliseconds>(steady_clock::now() - since).count());
}

// Every export (or only those that report the meter) with the table of arguments, under each
// host control word in each rounding mode, at each stack offset.
void Sweep(const Library& d, bool meterFormsOnly, const char* note)
{
    const auto start = std::chrono::steady_clock::now();
    const unsigned before = CallCounter;
    for (uint16_t host : HostControlWords)
        for (int rc = 0; rc < 4; ++rc) {
            const uint16_t cw = WithRounding(host, rc);
            for (unsigned i = 0; i < FormCount; ++i) {
                const Form& f = Forms[i];
                if (meterFormsOnly && !ReadsTheMeter(f))
                    continue;
                for (const std::vector<Arg>& args : ArgumentTable(f))
                    CallAndCheck(d, i, args, cw, Expected(d, f, args, rc), note);
            }
        }
    Info(Format("%s: %s sweep (%s): %u calls in %ld ms", d.file,
                meterFormsOnly ? "meter-form" : "full", note, CallCounter - before,
                Milliseconds(start)));
}

} // namespace callcheck
