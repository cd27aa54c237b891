// The thunk table of the 32-bit host checks: every export called in its own x86 calling
// convention through the thunk (thunk.S), at each stack alignment and under each host x87
// control word, with its result and the machine state it leaves behind checked: the stack
// pointer, the callee-saved registers, the direction flag, the caller's stack above the
// arguments, the x87 control word, exception flags and register stack. Shared by the Windows
// host check (hostcheck.cpp, in the VM) and the i386 Linux build's convention test.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "thunk.h"

namespace callcheck {

// Reporting: one line per distinct failed check ("FAIL ..."), every failure counted.
extern unsigned Passed, Failed, Repeated;
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// `detail` is shown with the failure but does not make it a different one.
bool Check(bool ok, const std::string& what, const std::string& detail = "");
void Info(const std::string& what);
std::string Quote(const char* s);
uint64_t Bits(double d);

enum Rounding { Nearest = 0, Down = 1, Up = 2, Chop = 3 }; // the x87 RC field

constexpr int32_t NoValueInt = -777;
constexpr double NoValue = -777.0;

enum Conv { Reg, Std, Ltr };
enum Kind { None, Int, Dbl, Sgl, Txt, Ptr };
enum Op {
    EA,
    EAD,
    NEA,
    NEAD,
    SA,
    SAD,
    NSA,
    NSAD,
    RSA,
    RSAD,
    EB,
    NEB,
    SB,
    NSB,
    RSB,
    TITRE,
    DETAIL,
    PEAD,
    PSAD
};

struct Form {
    const char* name;
    Op op;
    Conv conv;
    Kind result;
    Kind arg0, arg1;
    uint32_t removes;
};

struct Arg {
    Kind kind;
    uint64_t bits; // the value's own bits: 32 for Int, Sgl and Ptr, 64 for Dbl
};

struct Layout {
    uint32_t eax = 0, edx = 0, ecx = 0;
    std::vector<uint8_t> stack; // from ESP upwards, first byte nearest the return address
};

struct CallRecord {
    TivState s;
    uint32_t sentinels[4];
    long fault;
    long floatTraps, trapCode;
};

// The exports: operation, calling convention, argument and result types, bytes the callee
// removes from the stack.
#if !defined(TIVREL_EXPORT_COUNT)
#error "TIVREL_EXPORT_COUNT: the number of exports in driver/exports.txt"
#endif
constexpr unsigned FormCount = TIVREL_EXPORT_COUNT; // a form for each export of the list
extern const Form Forms[FormCount];
const Form* FindForm(const char* name); // nullptr when there is none
unsigned FormIndex(const char* name);   // ends the program when there is none

Arg IntArg(int32_t v);
Arg DblArg(uint64_t bits);
Arg SglArg(uint32_t bits);
Arg PtrArg(const void* p);

// Where each argument goes in the convention.
Layout Place(Conv conv, const std::vector<Arg>& args);

// Set by the program's fault and trap handler: a fault during a call (InCall) is recorded in
// CallFault and ends the call through tiv_call_recover; trapped x87 exceptions are counted.
extern volatile long FloatTraps, LastTrapCode, CallFault;
extern volatile long StrayTraps; // outside any call: the program's own arithmetic
extern volatile bool InCall;

extern uint32_t CallCounter;
// One call through the thunk, ESP at the call `offset` modulo 16, under control word `cw`.
CallRecord RawCall(uint32_t target, const Layout& l, uint16_t cw, unsigned offset);
// What a call must leave as it found it; false, with the failures reported, otherwise.
bool CheckMachine(const CallRecord& r, uint32_t removes, bool floatResult, uint16_t cw,
                  const std::string& ctx);

// What the library has decoded so far, as the checks expect it.
struct Meter {
    double main, temp;
    std::string mainLabel, tempLabel;
};
extern const Meter Fresh;

// The library under test: its image, the address of each form (in the order of Forms), what it
// has decoded, and its texts.
struct Library {
    const char* file = "";
    uint32_t low = 0, high = 0;
    uint32_t address[FormCount] = {};
    Meter meter = Fresh;
    std::string title, detail;
};

bool InImage(const Library& d, uint32_t p, uint32_t size);

// The export called as the host's default set-up calls it (all exceptions masked, nearest), at
// each stack offset, expecting what the operations give for the library's meter state.
void Call(const Library& d, const char* name, std::vector<Arg> args, const char* note = nullptr);

// Arguments of the table: OwnDouble, and the second pointers of psad (set by the program: null,
// an unreadable page, a stray value, &OwnDouble).
extern const double OwnDouble;
extern std::vector<const void*> SecondPointers;

// Every export (or only those that report the meter) with the table of arguments, under each
// host control word in each rounding mode, at each stack offset.
void Sweep(const Library& d, bool meterFormsOnly, const char* note);

} // namespace callcheck
