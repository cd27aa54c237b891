// The calling conventions of the i386 build, checked with the thunk table of the Windows host
// check (tests/win32/callcheck.h) without Windows: the library's objects, linked here with the
// scripted port, and every export called through the thunk in its own convention, at every
// stack alignment, under the host control words in every rounding mode. Around each call the
// stack pointer, the callee-saved registers, the direction flag, the caller's stack above the
// arguments, the x87 control word, exception flags and register stack are checked, and the
// result against the reference. Under qemu-i386 an unmasked x87 exception does not trap, but
// its flag is set, which is what the checks look at.
#include "driver/exports.h"
#include "driver/lifecycle.h"
#include "tests/fake_port.h"
#include "tests/watchdog.h"
#include "tests/win32/callcheck.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

using namespace tivrel;

extern "C" char __executable_start[], _end[]; // this program's image, the library in it

namespace {

using namespace callcheck;

struct Export {
    const char* name;
    unsigned ordinal;
    uintptr_t address;
};
// The export list of driver/exports.txt, turned into {"name", ordinal, address}, lines.
const Export Exports[] = {
#include "export_addresses.inc"
};

// A fault inside a call ends that call through the thunk's recovery path; one outside a call
// ends the program as it would have.
void OnFault(int sig, siginfo_t*, void* context)
{
    if (!InCall) {
        signal(sig, SIG_DFL);
        return; // the faulting instruction runs again, now without a handler
    }
    CallFault = sig;
    InCall = false;
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP] =
        greg_t(uintptr_t(&tiv_call_recover));
}

const char* const Degrees = "T(\xB0"
                            "C)";

// What the meter sends, and what a channel-0 reading of it gives.
struct Line {
    const char* what;
    const char* bytes;
    Meter meter;
    bool fullSweep; // every export over it, not only those that report the meter
};

const Line Lines[] = {
    {"pH line", "\npH  7.01   25.\r\n", {7.01, 25.0, "pH", Degrees}, true},
    {"mV line", "\n -123mV\r\n", {-123.0, NoValue, "mV", ""}, false},
    {"half to even", "\npH   6.5   -2.\r\n", {6.5, -2.0, "pH", Degrees}, false},
    {"negative zero", "\npH  -0.0   25.\r\n", {-0.0, 25.0, "pH", Degrees}, false},
    {"beyond 64 bits and single range", "\npH 1e300   9e9\r\n", {1e300, 9e9, "pH", Degrees}, true},
    {"beyond 32 bits", "\n4.5e9mV\r\n", {4.5e9, NoValue, "mV", ""}, false},
    {"a subnormal single", "\npH 1e-40   25.\r\n", {1e-40, 25.0, "pH", Degrees}, false},
    {"a field that fails", "\npH  7.0x   25.\r\n", {NoValue, 25.0, "pH", Degrees}, false},
};

TEST(Conventions, EveryExportInItsOwnConvention)
{
    Watchdog watchdog{240};
    struct sigaction fault = {};
    fault.sa_sigaction = OnFault;
    fault.sa_flags = SA_SIGINFO;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        ASSERT_EQ(sigaction(sig, &fault, nullptr), 0);
    void* unreadable = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    SecondPointers = {nullptr, unreadable, reinterpret_cast<const void*>(uintptr_t(0x10)),
                      &OwnDouble};

    // The table and the export list describe the same names.
    Library lib;
    lib.file = "i386 build";
    lib.low = uint32_t(uintptr_t(__executable_start));
    lib.high = uint32_t(uintptr_t(_end));
    lib.title = "phm\xE8tre Handylab2 en Com1:";
    lib.detail = "DLL pour phm\xE8tre Schott Handylab2 en com1:, par Vosquet, le 23 janvier 2003";
    ASSERT_EQ(sizeof Exports / sizeof Exports[0], size_t(FormCount));
    for (const Export& e : Exports) {
        const Form* f = FindForm(e.name);
        ASSERT_NE(f, nullptr) << e.name << " has no calling convention in the table";
        lib.address[f - Forms] = uint32_t(e.address);
    }

    fakeport::Reset();
    LibraryStart();
    Sweep(lib, false, "right after load");
    for (const Line& l : Lines) {
        fakeport::Feed(l.bytes);
        Call(lib, "nea", {IntArg(0)}, "a label query drains but does not decode");
        lib.meter = l.meter;
        Call(lib, "ea", {IntArg(0)}, l.what);
        Sweep(lib, !l.fullSweep, l.what);
    }
    LibraryStop(false);
    munmap(unreadable, 4096);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        signal(sig, SIG_DFL);
    EXPECT_EQ(Failed, 0u) << "(the failures are listed above)";
    EXPECT_GT(Passed, 0u);
}

} // namespace
