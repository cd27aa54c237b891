// hostcheck: loads the shipped 32-bit DLLs tivrel1.dll and tivrel2.dll the way the
// data-acquisition host does, calls every export in its own calling convention through the
// thunk in thunk.S, and checks the results, the machine state each call leaves behind, the
// export directory, and the readings that arrive through the serial ports.
//
//   hostcheck full     meters on COM1 and COM2 (meterpty, driven through meterctl.h)
//   hostcheck noport   COM1 and COM2 lead nowhere: the DLLs load and read no value
//   hostcheck relay    a short load, read and unload, for the relay trace of the port set-up;
//                      prints the address range of each loaded DLL ("range NAME LOW HIGH")
//   hostcheck named FILE N
//                      FILE, a copy of a shipped DLL named for COM N (tivrel12.dll), with a
//                      meter on COM N: its texts name COM N and it reads that meter; prints
//                      its address range for the relay trace as `relay` does
//   hostcheck usb LINK [FILE N]
//                      COM1 (COM N) is LINK, the udev link of an emulated USB serial adapter
//                      that the VM's host feeds, unplugs and plugs in again (tests/vm/usb.sh):
//                      tivrel1.dll (FILE) read across unplugs, and with the adapter plugged in
//                      late
//   hostcheck stale    COM1's meter goes stale, as an adapter unplugged on a Windows driver
//                      that never reports it: tivrel1.dll's handle stays on a silent pty while
//                      COM1 leads to a new one, then to none, then to a new one again; prints
//                      its address range for the relay trace as `relay` does
//
// Prints one line per failed check ("FAIL ...") and a summary; exits 1 on any failure.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "callcheck.h"
#include "meterctl.h"

namespace {

using namespace callcheck;

struct ExportName {
    const char* name;
    unsigned ordinal;
};
// The export list of driver/exports.txt, turned into {"name", ordinal}, lines at build time.
const ExportName ExportList[] = {
#include "exports.inc"
};
const unsigned ExportCount = sizeof ExportList / sizeof ExportList[0];

// ---------------------------------------------------------------------------------------------
// Exceptions: x87 exceptions the host has unmasked arrive as exceptions; each is counted as a
// failure of the call in flight and the flags are cleared so that the program goes on. Any
// other fault during a call ends that call through the thunk's recovery path.

bool IsFloatException(DWORD code)
{
    switch (code) {
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case 0xC00002B4: // STATUS_FLOAT_MULTIPLE_FAULTS
    case 0xC00002B5: // STATUS_FLOAT_MULTIPLE_TRAPS
        return true;
    default: return false;
    }
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    CONTEXT* c = info->ContextRecord;
    if (IsFloatException(code)) {
        LastTrapCode = LONG(code);
        if (!InCall)
            ++StrayTraps;
        const LONG traps = ++FloatTraps;
        // Clear the exception flags, the error summary and the stack fault: the instruction
        // that took the trap then runs again without it. fxsave image: FCW at 0, FSW at 2,
        // MXCSR at 24.
        c->FloatSave.StatusWord &= ~0x80FFu;
        uint16_t fsw, fcw;
        uint32_t mxcsr;
        memcpy(&fsw, c->ExtendedRegisters + 2, 2);
        memcpy(&fcw, c->ExtendedRegisters + 0, 2);
        memcpy(&mxcsr, c->ExtendedRegisters + 24, 4);
        fsw &= 0x7F00;
        mxcsr &= ~0x3Fu;
        if (traps > 100) { // no progress: mask everything (the call is failed anyway)
            c->FloatSave.ControlWord |= 0x3F;
            fcw |= 0x3F;
            mxcsr |= 0x1F80;
        }
        memcpy(c->ExtendedRegisters + 2, &fsw, 2);
        memcpy(c->ExtendedRegisters + 0, &fcw, 2);
        memcpy(c->ExtendedRegisters + 24, &mxcsr, 4);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (InCall && (code & 0x80000000u)) {
        CallFault = LONG(code);
        InCall = false;
        c->Eip = DWORD(uintptr_t(&tiv_call_recover));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// ---------------------------------------------------------------------------------------------
// The DLLs.

struct Dll : Library {
    int port;
    HMODULE module = nullptr;
};

const IMAGE_NT_HEADERS32* Headers(HMODULE m)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

// The export directory as the loaded image holds it: exactly the names and ordinals of the
// export list, sorted for the loader's binary search, each a function in the code, and
// GetProcAddress by name and by ordinal agreeing with it.
void CheckExportDirectory(const Dll& d)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(d.module);
    const IMAGE_NT_HEADERS32* nt = Headers(d.module);
    const std::string ctx = Format("%s export directory", d.file);
    Check(nt->FileHeader.Machine == IMAGE_FILE_MACHINE_I386 &&
              (nt->FileHeader.Characteristics & IMAGE_FILE_DLL),
          ctx + ": not a 32-bit x86 DLL");
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!Check(dir.VirtualAddress != 0 && dir.Size != 0, ctx + ": missing"))
        return;
    const IMAGE_EXPORT_DIRECTORY* ed =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    Check(ed->Base == 1, ctx + Format(": ordinal base %lu, expected 1", ed->Base));
    Check(ed->NumberOfFunctions == ExportCount,
          ctx + Format(": %lu functions, expected %u", ed->NumberOfFunctions, ExportCount));
    Check(ed->NumberOfNames == ExportCount,
          ctx + Format(": %lu names, expected %u", ed->NumberOfNames, ExportCount));
    const DWORD* functions = reinterpret_cast<const DWORD*>(base + ed->AddressOfFunctions);
    const DWORD* names = reinterpret_cast<const DWORD*>(base + ed->AddressOfNames);
    const WORD* ordinals = reinterpret_cast<const WORD*>(base + ed->AddressOfNameOrdinals);

    // The section holding the code, for "each export is a function".
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    auto executable = [&](DWORD rva) {
        for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& sh = sections[i];
            if (rva >= sh.VirtualAddress && rva < sh.VirtualAddress + sh.Misc.VirtualSize)
                return (sh.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
        }
        return false;
    };

    std::vector<bool> listed(ExportCount, false);
    const char* previous = "";
    for (DWORD i = 0; i < ed->NumberOfNames; ++i) {
        const char* name = reinterpret_cast<const char*>(base + names[i]);
        const unsigned ordinal = ed->Base + ordinals[i];
        Check(i == 0 || strcmp(previous, name) < 0,
              ctx + Format(": names not in ascending order at %s (after %s)", name, previous));
        previous = name;
        unsigned k = 0;
        while (k < ExportCount && strcmp(ExportList[k].name, name) != 0)
            ++k;
        if (!Check(k < ExportCount, ctx + Format(": unexpected export %s", Quote(name).c_str())))
            continue;
        Check(!listed[k], ctx + Format(": %s exported twice", name));
        listed[k] = true;
        Check(ordinal == ExportList[k].ordinal, ctx + Format(": %s has ordinal %u, expected %u",
                                                             name, ordinal, ExportList[k].ordinal));
        if (ordinals[i] >= ed->NumberOfFunctions)
            continue;
        const DWORD rva = functions[ordinals[i]];
        Check(!(rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size),
              ctx + Format(": %s is a forwarder", name));
        Check(executable(rva),
              ctx + Format(": %s (RVA 0x%lX) is not in an executable section", name, rva));
        const FARPROC byName = GetProcAddress(d.module, name);
        const FARPROC byOrdinal = GetProcAddress(d.module, MAKEINTRESOURCEA(ExportList[k].ordinal));
        Check(uintptr_t(byName) == uintptr_t(base + rva),
              ctx + Format(": GetProcAddress(%s) = %p, the directory says %p", name, (void*)byName,
                           base + rva));
        Check(byName == byOrdinal,
              ctx + Format(": GetProcAddress by name %s = %p, by ordinal %u = %p", name,
                           (void*)byName, ExportList[k].ordinal, (void*)byOrdinal));
    }
    for (unsigned k = 0; k < ExportCount; ++k)
        Check(listed[k], ctx + Format(": %s is not exported", ExportList[k].name));
}

// The imports: nothing that writes to a port.
void CheckImports(const Dll& d)
{
    static const char* const Forbidden[] = {"WriteFile", "WriteFileEx", "WriteFileGather",
                                            "TransmitCommChar", "NtWriteFile"};
    const uint8_t* base = reinterpret_cast<const uint8_t*>(d.module);
    const IMAGE_NT_HEADERS32* nt = Headers(d.module);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return;
    for (const IMAGE_IMPORT_DESCRIPTOR* id =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         id->Name != 0; ++id) {
        const char* dll = reinterpret_cast<const char*>(base + id->Name);
        Check(_stricmp(dll, "KERNEL32.dll") == 0, Format("%s imports from %s", d.file, dll));
        const DWORD* thunk = reinterpret_cast<const DWORD*>(
            base + (id->OriginalFirstThunk ? id->OriginalFirstThunk : id->FirstThunk));
        for (; *thunk; ++thunk) {
            if (*thunk & IMAGE_ORDINAL_FLAG32)
                continue;
            const char* name = reinterpret_cast<const char*>(base + *thunk + 2);
            for (const char* f : Forbidden)
                Check(strcmp(name, f) != 0,
                      Format("%s imports %s, which writes to a port", d.file, name));
        }
    }
}

bool Resolve(Dll& d)
{
    const IMAGE_NT_HEADERS32* nt = Headers(d.module);
    d.low = uint32_t(uintptr_t(d.module));
    d.high = d.low + nt->OptionalHeader.SizeOfImage;
    bool ok = true;
    for (unsigned i = 0; i < FormCount; ++i) {
        d.address[i] = uint32_t(uintptr_t(GetProcAddress(d.module, Forms[i].name)));
        ok &= Check(d.address[i] != 0,
                    Format("%s: GetProcAddress(%s) failed", d.file, Forms[i].name));
    }
    return ok;
}

bool Load(Dll& d)
{
    d.module = LoadLibraryA(d.file);
    if (!Check(d.module != nullptr,
               Format("LoadLibrary(%s) failed, error %lu", d.file, GetLastError())))
        return false;
    d.meter = Fresh;
    return Resolve(d);
}

// ---------------------------------------------------------------------------------------------
// The meters.

struct Port {
    tivrel_meter m;
    bool open = false;
};

bool OpenMeter(Port& p, const char* name)
{
    p.open = tivrel_meter_open(&p.m, name) == 0;
    return Check(p.open, Format("meter %s: %s", name, p.m.error));
}

bool Send(Port& p, const std::string& bytes)
{
    if (!p.open)
        return false;
    if (!bytes.empty() && tivrel_meter_send(&p.m, bytes.data(), bytes.size()) != 0)
        return Check(false, p.m.error);
    return true;
}

// Reports a meter call's failure. The message is taken after the call has set it: as an
// argument beside the call, it could be read before (the order is unspecified).
bool MeterOk(const Port& p, int status) { return Check(status == 0, p.m.error); }

bool Sync(Port& p) { return p.open && MeterOk(p, tivrel_meter_sync(&p.m)); }

// What the meter sends, and what the DLL reports once a channel-0 reading has decoded it.
struct Reading {
    const char* what;
    std::string bytes;
    bool decodes;   // false: not a line the meter decodes; the last decode stands
    Meter meter;    // what the DLL holds after a channel-0 reading of it
    bool fullSweep; // run every export over it, not only those that report it
};

const char* const Degrees = "T(\xB0"
                            "C)";

std::string RightAligned(const char* field, size_t width)
{
    const size_t n = strlen(field);
    if (n > width) {
        printf("hostcheck: field %s wider than %u\n", field, unsigned(width));
        ExitProcess(2);
    }
    return std::string(width - n, ' ') + field;
}

// The meter ends each line with CR LF, or begins it with its line feed and ends it with CR. A
// line is read once the last position that its decode reads has arrived (15 for a pH line, 7
// for an mV line), or once a line feed ends it. Position 1 is the line feed that began the line.
// A pH line: "pH" at positions 2-3, value at 5-9, temperature at 13-15.
std::string PhLine(const char* value, const char* temperature)
{
    return "pH " + RightAligned(value, 5) + "   " + RightAligned(temperature, 3) + "\r\n";
}

// An mV line: value at 2-6, "mV" at 7-8.
std::string MvLine(const char* value) { return RightAligned(value, 5) + "mV\r\n"; }

std::string Junk(unsigned lines)
{
    std::string s;
    for (unsigned i = 0; i < lines; ++i)
        s += Format("XYZ junk %04u\r\n", i);
    return s;
}

const std::vector<Reading>& Readings()
{
    const Meter none = {};
    static const std::vector<Reading> list = {
        {"pH line", PhLine("7.01", "25."), true, {7.01, 25.0, "pH", Degrees}, true},
        {"pH half", PhLine("7.5", "25."), true, {7.5, 25.0, "pH", Degrees}, true},
        {"negative pH and temperature",
         PhLine("-2.5", "-10"),
         true,
         {-2.5, -10.0, "pH", Degrees},
         false},
        {"mV line", MvLine("-123"), true, {-123.0, NoValue, "mV", ""}, true},
        {"a line whose fields are not all in", "pH  3.33   1", false, none, false},
        {"the rest of that line", "8.0 C\r\n", true, {3.33, 18.0, "pH", Degrees}, false},
        {"a line of neither kind", "XYZ garbage\r\n", false, none, false},
        {"three lines at once",
         PhLine("1.00", "20.") + PhLine("4.00", "21.") + PhLine("9.99", "22."),
         true,
         {9.99, 22.0, "pH", Degrees},
         false},
        {"a long burst", Junk(120) + MvLine("-50"), true, {-50.0, NoValue, "mV", ""}, false},
        {"NUL and 8-bit bytes between the fields",
         "pH  6.02" + std::string("\x00\xFF\x80", 3) + "30.\r\n",
         true,
         {6.02, 30.0, "pH", Degrees},
         false},
        {"an overlong line",
         "pH  5.55   19." + std::string(40, 'x') + "\r\n",
         true,
         {5.55, 19.0, "pH", Degrees},
         false},
        // A meter that begins each line with its line feed and sends nothing after its CR: the
        // line is read at once. The row after these begins with a line feed, to end the last.
        {"a line that begins with its line feed",
         "\npH  4.01   21.\r",
         true,
         {4.01, 21.0, "pH", Degrees},
         true},
        {"an mV line that begins with its line feed",
         "\n  -88mV\r",
         true,
         {-88.0, NoValue, "mV", ""},
         false},
        {"such a line, its fields not all in", "\npH  8.0", false, none, false},
        {"the rest of it", "1   22.\r", true, {8.01, 22.0, "pH", Degrees}, false},
        {"a CR LF line after them",
         "\n" + PhLine("2.22", "19."),
         true,
         {2.22, 19.0, "pH", Degrees},
         false},
        {"negative zero", PhLine("-0.0", "25."), true, {-0.0, 25.0, "pH", Degrees}, false},
        {"half to even", PhLine("6.5", "25."), true, {6.5, 25.0, "pH", Degrees}, false},
        {"beyond 64 bits and single range",
         PhLine("1e300", "25."),
         true,
         {1e300, 25.0, "pH", Degrees},
         true},
        {"beyond 64 bits, temperature beyond 32",
         PhLine("9e99", "9e9"),
         true,
         {9e99, 9e9, "pH", Degrees},
         false},
        {"within 64 bits, beyond 32",
         PhLine("9e18", "25."),
         true,
         {9e18, 25.0, "pH", Degrees},
         false},
        {"negative within 64 bits",
         PhLine("-9e18", "25."),
         true,
         {-9e18, 25.0, "pH", Degrees},
         false},
        {"within single range", PhLine("3e38", "25."), true, {3e38, 25.0, "pH", Degrees}, false},
        {"beyond single range", PhLine("4e38", "25."), true, {4e38, 25.0, "pH", Degrees}, false},
        {"single subnormal", PhLine("1e-40", "25."), true, {1e-40, 25.0, "pH", Degrees}, false},
        {"below every single", PhLine("1e-99", "25."), true, {1e-99, 25.0, "pH", Degrees}, false},
        {"mV beyond 32 bits", MvLine("4.5e9"), true, {4.5e9, NoValue, "mV", ""}, false},
    };
    return list;
}

// What a host sees of a reading that has just arrived: label queries and channel 1 report the
// last decode (the label query drains the port but does not decode), a channel-0 reading
// decodes it, and then every channel reports it.
void Take(Dll& d, const Reading& r)
{
    const std::string note = Format("after %s", r.what);
    Call(d, "nea", {IntArg(0)}, (note + ", before decoding").c_str());
    Call(d, "ea", {IntArg(1)}, (note + ", before decoding").c_str());
    if (r.decodes)
        d.meter = r.meter;
    Call(d, "ea", {IntArg(0)}, note.c_str());
    Call(d, "ead", {IntArg(0)}, note.c_str());
    Call(d, "ea", {IntArg(1)}, note.c_str());
    Call(d, "nea", {IntArg(0)}, note.c_str());
    Call(d, "nea", {IntArg(1)}, note.c_str());
}

// Results by address stay readable and unchanged while other exports run.
void CheckAddressesOutliveLaterCalls(const Dll& d)
{
    const uint16_t cw = 0x037F;
    const CallRecord value = RawCall(d.address[FormIndex("pead")], Place(Reg, {IntArg(0)}), cw, 0);
    const CallRecord none =
        RawCall(d.address[FormIndex("psad")], Place(Reg, {IntArg(1), PtrArg(nullptr)}), cw, 0);
    const CallRecord label = RawCall(d.address[FormIndex("nea")], Place(Reg, {IntArg(0)}), cw, 0);
    if (!Check(!value.fault && !none.fault && !label.fault && InImage(d, value.s.outEax, 8) &&
                   InImage(d, none.s.outEax, 8) && InImage(d, label.s.outEax, 1),
               Format("%s: pead/psad/nea results are not addresses inside the DLL", d.file)))
        return;
    for (const char* name : {"ea", "ead", "titre", "sad", "stdeas"}) {
        const Form& f = Forms[FormIndex(name)];
        std::vector<Arg> args = {IntArg(1)};
        if (f.arg1 == Dbl)
            args.push_back(DblArg(Bits(2.0)));
        if (f.arg0 == None)
            args.clear();
        RawCall(d.address[FormIndex(name)], Place(f.conv, args), cw, 0);
    }
    double v, n;
    memcpy(&v, reinterpret_cast<const void*>(uintptr_t(value.s.outEax)), 8);
    memcpy(&n, reinterpret_cast<const void*>(uintptr_t(none.s.outEax)), 8);
    Check(Bits(v) == Bits(d.meter.main),
          Format("%s: *pead(0) became %.17g after later calls, expected %.17g", d.file, v,
                 d.meter.main));
    Check(n == NoValue, Format("%s: *psad(1, NULL) became %.17g after later calls", d.file, n));
    const char* text = reinterpret_cast<const char*>(uintptr_t(label.s.outEax));
    Check(d.meter.mainLabel == text,
          Format("%s: the nea(0) label became %s after later calls", d.file, Quote(text).c_str()));
}

// LoadLibrary and FreeLibrary as a host with unmasked exceptions makes them: through the thunk
// under control word 0x1332, so that the DLL's start-up and shut-down run under it too.
HMODULE LoadUnderHostControlWord(const char* file)
{
    Layout l = Place(Std, {PtrArg(file)});
    CallRecord r = RawCall(uint32_t(uintptr_t(&LoadLibraryA)), l, 0x1332, 4);
    CheckMachine(r, 4, false, 0x1332, Format("LoadLibraryA(%s) under cw 0x1332", file));
    return r.fault ? nullptr : reinterpret_cast<HMODULE>(uintptr_t(r.s.outEax));
}

bool FreeUnderHostControlWord(HMODULE m, const char* file)
{
    Layout l = Place(Std, {PtrArg(m)});
    CallRecord r = RawCall(uint32_t(uintptr_t(&FreeLibrary)), l, 0x1332, 12);
    CheckMachine(r, 4, false, 0x1332, Format("FreeLibrary(%s) under cw 0x1332", file));
    return !r.fault && r.s.outEax != 0;
}

// ---------------------------------------------------------------------------------------------
// The runs.

void SetUp(Dll& d, int port)
{
    d.port = port;
    d.title = Format("phm\xE8tre Handylab2 en Com%d:", port);
    d.detail = Format(
        "DLL pour phm\xE8tre Schott Handylab2 en com%d:, par Vosquet, le 23 janvier 2003", port);
}

void CheckTables()
{
    // The convention table here and the export list describe the same names.
    Check(FormCount == ExportCount,
          Format("%u forms described here, %u exports listed", FormCount, ExportCount));
    for (const ExportName& e : ExportList)
        Check(FindForm(e.name) != nullptr,
              Format("export %s has no calling convention described here", e.name));
}

void CheckFreshState(Dll& d)
{
    Call(d, "nea", {IntArg(0)}, "right after load");
    Call(d, "nea", {IntArg(1)}, "right after load");
    Call(d, "ea", {IntArg(0)}, "right after load");
    Call(d, "ead", {IntArg(0)}, "right after load");
    Call(d, "ea", {IntArg(1)}, "right after load");
}

int RunNoPort(Dll* dlls)
{
    for (int i = 0; i < 2; ++i) {
        Dll& d = dlls[i];
        if (!Load(d))
            continue;
        CheckExportDirectory(d);
        CheckFreshState(d);
        Sweep(d, false, "no port");
        CheckFreshState(d); // reading a missing port changes nothing
    }
    for (int i = 0; i < 2; ++i)
        if (dlls[i].module)
            Check(FreeLibrary(dlls[i].module) != 0, Format("FreeLibrary(%s) failed", dlls[i].file));
    return 0;
}

int RunRelay(Dll* dlls)
{
    Port ports[2];
    for (int i = 0; i < 2; ++i) {
        if (!OpenMeter(ports[i], i == 0 ? "COM1" : "COM2") || !Load(dlls[i]))
            return 1;
        printf("range %s %08X %08X\n", dlls[i].file, dlls[i].low, dlls[i].high);
    }
    for (int i = 0; i < 2; ++i) {
        const Reading& r = Readings()[i == 0 ? 0 : 3];
        Send(ports[i], r.bytes);
        Sync(ports[i]);
        Take(dlls[i], r);
    }
    for (int i = 0; i < 2; ++i)
        Check(FreeLibrary(dlls[i].module) != 0, Format("FreeLibrary(%s) failed", dlls[i].file));
    return 0;
}

int RunNamed(Dll& d)
{
    Port meter;
    if (!OpenMeter(meter, Format("COM%d", d.port).c_str()) || !Load(d))
        return 1;
    printf("range %s %08X %08X\n", d.file, d.low, d.high);
    CheckFreshState(d);
    for (const char* text : {"titre", "detail", "stdtitre", "stddetail"})
        Call(d, text, {}, "named for its port");
    const Reading& r = Readings()[0];
    Send(meter, r.bytes);
    Sync(meter);
    Take(d, r);
    Check(FreeLibrary(d.module) != 0, Format("FreeLibrary(%s) failed", d.file));
    return 0;
}

int RunFull(Dll* dlls)
{
    Port ports[2];
    if (!OpenMeter(ports[0], "COM1") || !OpenMeter(ports[1], "COM2"))
        return 1;
    Dll& one = dlls[0];
    Dll& two = dlls[1];
    Info("meters open");
    if (!Load(one) || !Load(two))
        return 1;
    Info("both DLLs loaded");
    for (int i = 0; i < 2; ++i) {
        CheckExportDirectory(dlls[i]);
        CheckImports(dlls[i]);
        CheckFreshState(dlls[i]);
        Sweep(dlls[i], false, "right after load");
    }

    // Each DLL has its own port and its own state.
    Info("readings: each DLL has its own port");
    const std::vector<Reading>& readings = Readings();
    Send(ports[0], readings[0].bytes);
    Sync(ports[0]);
    Take(one, readings[0]);
    Call(two, "ea", {IntArg(0)}, "COM2 has received nothing");
    Call(two, "nea", {IntArg(0)}, "COM2 has received nothing");
    Send(ports[1], readings[3].bytes);
    Sync(ports[1]);
    Take(two, readings[3]);
    Call(one, "ea", {IntArg(0)}, "COM1 has received nothing new");
    Call(one, "nea", {IntArg(0)}, "COM1 has received nothing new");
    Call(one, "ea", {IntArg(1)}, "COM1 has received nothing new");

    // The readings, COM1 from the first and COM2 from the middle of the list, both ports fed
    // before either is read. (A line still arriving and its end stay next to each other.)
    const size_t n = readings.size();
    for (size_t i = 0; i < n; ++i) {
        const Reading& r1 = readings[i];
        const Reading& r2 = readings[(i + n / 2) % n];
        Info(Format("readings: COM1 %s, COM2 %s", r1.what, r2.what));
        Send(ports[0], r1.bytes);
        Send(ports[1], r2.bytes);
        Sync(ports[0]);
        Sync(ports[1]);
        Take(one, r1);
        Take(two, r2);
        if (r1.decodes)
            Sweep(one, !r1.fullSweep, r1.what);
        if (r2.decodes)
            Sweep(two, !r2.fullSweep, r2.what);
    }
    for (int i = 0; i < 2; ++i)
        CheckAddressesOutliveLaterCalls(dlls[i]);

    // Unloading closes the port and loading again opens it again, with a fresh state.
    Info("unloading tivrel1.dll and loading it again");
    Send(ports[0], readings[1].bytes);
    Sync(ports[0]);
    Take(one, readings[1]);
    if (Check(FreeUnderHostControlWord(one.module, one.file), "FreeLibrary(tivrel1.dll) failed")) {
        Check(GetModuleHandleA(one.file) == nullptr,
              "tivrel1.dll is still loaded after FreeLibrary");
        one.module = LoadUnderHostControlWord(one.file);
        if (Check(one.module != nullptr, "loading tivrel1.dll again failed") && Resolve(one)) {
            one.meter = Fresh;
            CheckExportDirectory(one);
            CheckFreshState(one);
            Send(ports[0], readings[3].bytes);
            Sync(ports[0]);
            Take(one, readings[3]);
            Send(ports[0], readings[0].bytes);
            Sync(ports[0]);
            Take(one, readings[0]);
            Sweep(one, true, "loaded again");
        }
    }
    Call(two, "ea", {IntArg(0)}, "tivrel1.dll was unloaded and loaded again");
    Call(two, "nea", {IntArg(0)}, "tivrel1.dll was unloaded and loaded again");

    for (int i = 0; i < 2; ++i)
        if (dlls[i].module)
            Check(FreeLibrary(dlls[i].module) != 0, Format("FreeLibrary(%s) failed", dlls[i].file));
    for (Port& p : ports)
        tivrel_meter_close(&p.m);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The USB serial adapter. Its meter runs on the VM's host (tests/vm/usbmeter.py), which also
// plugs and unplugs it; the guest relays the commands and reports the adapter's device.

bool AdapterCommand(Port& p, const char* command)
{
    return p.open && MeterOk(p, tivrel_meter_cmd(&p.m, command));
}

// Unplugs the adapter; returns once the guest's link to it is gone.
bool Unplug(Port& p)
{
    return AdapterCommand(p, "unplug") && MeterOk(p, tivrel_meter_ask(&p.m, "absent", nullptr, 0));
}

// Plugs the adapter in again; returns its device (/dev/ttyUSBn) once the link leads to it, or
// "" when that failed.
std::string Plug(Port& p)
{
    char device[300];
    if (!AdapterCommand(p, "plug") ||
        !MeterOk(p, tivrel_meter_ask(&p.m, "present", device, sizeof device)))
        return "";
    return device;
}

// One poll as a host makes it: channel 0 (which reads the port), then channel 1 and the labels.
Meter Seen(const Dll& d)
{
    const uint16_t cw = 0x037F;
    auto value = [&](int32_t channel) {
        const CallRecord r =
            RawCall(d.address[FormIndex("pead")], Place(Reg, {IntArg(channel)}), cw, 0);
        double v = 0;
        if (Check(!r.fault && InImage(d, r.s.outEax, 8),
                  Format("%s: pead(%d) failed", d.file, channel)))
            memcpy(&v, reinterpret_cast<const void*>(uintptr_t(r.s.outEax)), 8);
        return v;
    };
    auto label = [&](int32_t channel) {
        const CallRecord r =
            RawCall(d.address[FormIndex("nea")], Place(Reg, {IntArg(channel)}), cw, 0);
        if (!Check(!r.fault && InImage(d, r.s.outEax, 1),
                   Format("%s: nea(%d) failed", d.file, channel)))
            return std::string("?");
        return std::string(reinterpret_cast<const char*>(uintptr_t(r.s.outEax)));
    };
    Meter m;
    m.main = value(0);
    m.temp = value(1);
    m.mainLabel = label(0);
    m.tempLabel = label(1);
    return m;
}

bool Same(const Meter& a, const Meter& b)
{
    return Bits(a.main) == Bits(b.main) && Bits(a.temp) == Bits(b.temp) &&
           a.mainLabel == b.mainLabel && a.tempLabel == b.tempLabel;
}

std::string Describe(const Meter& m)
{
    return Format("%.17g %s, %.17g %s", m.main, Quote(m.mainLabel.c_str()).c_str(), m.temp,
                  Quote(m.tempLabel.c_str()).c_str());
}

// Polls every 50 ms until the DLL shows `want`, for at most `limit` ms; every state shown before
// must be one of `before`. Returns whether `want` came. With a `meter`, that meter sends `line`
// at the start and every 100 ms, as a meter that streams its readings: the adapter drops what
// it received while its port was closed (its driver resets the chip at each open), so only a
// line sent after the reopen can be read.
bool PollUntil(const Dll& d, const Meter& want, const std::vector<Meter>& before, DWORD limit,
               const std::string& what, Port* meter = nullptr, const std::string& line = "")
{
    const DWORD start = GetTickCount();
    DWORD lines = 0;
    std::string failure;
    for (;;) {
        if (meter && GetTickCount() - start >= lines * 100) {
            Send(*meter, line);
            ++lines;
        }
        const Meter seen = Seen(d);
        const DWORD t = GetTickCount() - start;
        if (Same(seen, want)) {
            Info(Format("%s: %lu ms", what.c_str(), t));
            break;
        }
        bool known = false;
        for (const Meter& m : before)
            known |= Same(seen, m);
        if (!known || t > limit) {
            failure = Format("%s: %s %s %s after %lu ms", what.c_str(), d.file,
                             known ? "still shows" : "showed", Describe(seen).c_str(), t);
            if (known)
                failure += ", expected " + Describe(want);
            break;
        }
        Sleep(50);
    }
    if (meter)
        Sync(*meter);
    return Check(failure.empty(), failure.empty() ? what : failure);
}

// Polls every 100 ms for `span` ms: the DLL must show `want` at every poll.
bool PollSteady(const Dll& d, const Meter& want, DWORD span, const std::string& what)
{
    const DWORD start = GetTickCount();
    for (DWORD t = 0; t <= span; t = GetTickCount() - start) {
        const Meter seen = Seen(d);
        if (!Same(seen, want))
            return Check(false, Format("%s: %s showed %s after %lu ms", what.c_str(), d.file,
                                       Describe(seen).c_str(), GetTickCount() - start));
        Sleep(100);
    }
    return Check(true, what);
}

// Every form that reports the meter, at each stack offset, once the DLL shows `m`.
void CheckShows(Dll& d, const Meter& m, const char* note)
{
    d.meter = m;
    for (const char* name : {"ea", "ead", "nea"})
        for (int32_t channel : {0, 1})
            Call(d, name, {IntArg(channel)}, note);
}

int RunUsb(Dll* dlls, const char* link)
{
    Port usb;
    if (!OpenMeter(usb, "USB"))
        return 1;
    Dll& d = dlls[0];
    const Meter none = Fresh;
    const Meter a = {7.01, 25.0, "pH", Degrees}, b = {4.01, 21.0, "pH", Degrees},
                c = {9.18, 19.0, "pH", Degrees}, e = {6.86, 22.0, "pH", Degrees},
                f = {5.0, 23.0, "pH", Degrees};
    Info(Format("COM%d is %s", d.port, link));

    Info("the adapter is in at load; unplugged while the DLL is polled, then plugged in again");
    if (!Load(d))
        return 1;
    CheckFreshState(d);
    Send(usb, PhLine("7.01", "25."));
    Sync(usb);
    if (!PollUntil(d, a, {none}, 3000, Format("%s reads the adapter", d.file)))
        return 1;
    CheckShows(d, a, "read from the adapter");
    if (!Unplug(usb))
        return 1;
    // The adapter's tty is hung up before its link goes: the very next poll finds the port lost.
    const DWORD unplugged = GetTickCount();
    const Meter seen = Seen(d);
    Info(Format("the first poll after the unplug took %lu ms", GetTickCount() - unplugged));
    Check(Same(seen, none), Format("the first poll after the unplug reads no value: %s showed %s",
                                   d.file, Describe(seen).c_str()));
    PollSteady(d, none, 2500, "no value while the adapter is out");
    const std::string first = Plug(usb);
    if (PollUntil(d, b, {none}, 1500,
                  "the reading resumes within 1.5 s of the first line after the replug", &usb,
                  PhLine("4.01", "21.")))
        CheckShows(d, b, "after the replug");

    Info("unplugged and plugged in again between two polls, the port still open");
    // A line, then the start of another: once the DLL shows the line, it holds that start.
    Send(usb, PhLine("9.18", "19.") + "pH  3.33   1");
    Sync(usb);
    PollUntil(d, c, {b, none}, 3000, "a line before the second unplug");
    Unplug(usb);
    const std::string second = Plug(usb);
    Info(Format("the adapter came back as %s after the first replug, as %s after the second; COM%d "
                "is %s",
                first.c_str(), second.c_str(), d.port, link));
    // First the rest of the cut line: with what came before the unplug it would read 3.33 at 18
    // degrees. Read as a line of its own, it is no reading.
    // The port was lost while it was open: the driver opens it again at its next attempt, up to
    // a second after the loss, and the emulated machine adds its own delays on top.
    if (PollUntil(
            d, e, {none}, 2500,
            "after a replug with the port open, the reading resumes within 2.5 s of the first "
            "line, and nothing from before the unplug is read",
            &usb, "8.0 C\r\n" + PhLine("6.86", "22.")))
        CheckShows(d, e, "after the replug with the port open");
    Check(FreeLibrary(d.module) != 0, Format("FreeLibrary(%s) failed", d.file));
    d.module = nullptr;

    Info("the adapter is plugged in only after the DLL was loaded");
    if (!Unplug(usb) || !Load(d))
        return 1;
    CheckFreshState(d);
    PollSteady(d, none, 1500, "no value with no adapter");
    const std::string third = Plug(usb);
    Info(Format("the adapter is %s", third.c_str()));
    if (PollUntil(d, f, {none}, 1500,
                  "an adapter plugged in after the load is read within 1.5 s of its "
                  "first line",
                  &usb, PhLine("5.0", "23.")))
        CheckShows(d, f, "plugged in after the load");
    Check(FreeLibrary(d.module) != 0, Format("FreeLibrary(%s) failed", d.file));
    d.module = nullptr;

    char written[100];
    if (MeterOk(usb, tivrel_meter_ask(&usb.m, "written", written, sizeof written)))
        Check(strcmp(written, "0") == 0,
              Format("%s bytes were written to the adapter, expected none", written));
    tivrel_meter_close(&usb.m);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// A stale port. meterpty's "stale" keeps the pty that the DLL holds open, silent for ever, and
// points COM1's link to a new pty ("stale none": to nothing, until "plug"). The DLL opens its
// port's name again once it has heard nothing for 10 s: within 12 s of the last byte it reads
// the new meter, or gives no value when the name leads nowhere. Meanwhile it shows the old
// reading or no value (a blend of the two in the poll that finds the port lost), never
// anything else.

// The states of a poll that finds the port lost part-way (see Seen): every call of a poll
// reads the port, and from the call that finds it lost on they show no value, so its first
// fields show `x` and the rest `y`.
std::vector<Meter> Blends(const Meter& x, const Meter& y)
{
    std::vector<Meter> all;
    for (unsigned fromX = 0; fromX <= 4; ++fromX)
        all.push_back({(fromX > 0 ? x : y).main, (fromX > 1 ? x : y).temp,
                       (fromX > 2 ? x : y).mainLabel, (fromX > 3 ? x : y).tempLabel});
    return all;
}

bool MeterCommand(Port& p, const char* command)
{
    return p.open && MeterOk(p, tivrel_meter_cmd(&p.m, command)) && Sync(p);
}

int RunStale(Dll& d)
{
    Port meter;
    if (!OpenMeter(meter, "COM1") || !Load(d))
        return 1;
    printf("range %s %08X %08X\n", d.file, d.low, d.high);
    const Meter none = Fresh;
    const Meter a = {7.01, 25.0, "pH", Degrees}, b = {4.01, 21.0, "pH", Degrees},
                c = {9.18, 19.0, "pH", Degrees};
    // Each limit counts from the moment the line's last byte is in the port: the DLL reads it
    // after that, and its silence starts later still.
    Send(meter, PhLine("7.01", "25."));
    Sync(meter);
    if (!PollUntil(d, a, {none}, 3000, "the meter's line is read"))
        return 1;

    Info("the meter goes stale and COM1 leads to a new one, which sends another line");
    const DWORD staleSince = GetTickCount();
    if (!MeterCommand(meter, "stale") || !Send(meter, PhLine("4.01", "21.")) || !Sync(meter))
        return 1;
    if (!PollUntil(d, b, Blends(a, none), 12000 - (GetTickCount() - staleSince),
                   "the new meter's line is read within 12 s of the stale one's last byte"))
        return 1;
    // The DLL read the new meter's line, its last byte, in the poll that has just shown it.
    const DWORD lastByte = GetTickCount();
    Info(Format("read %lu ms after the stale meter's last byte", lastByte - staleSince));
    CheckShows(d, b, "read from the new meter");

    Info("the meter goes stale and COM1 leads nowhere; then a meter comes back");
    if (!MeterCommand(meter, "stale none"))
        return 1;
    if (!PollUntil(d, none, Blends(b, none), 12000 - (GetTickCount() - lastByte),
                   "no value within 12 s of the stale meter's last byte"))
        return 1;
    Info(Format("no value %lu ms after the stale meter's last byte", GetTickCount() - lastByte));
    PollSteady(d, none, 2000, "no value while COM1 leads nowhere");
    if (MeterCommand(meter, "plug") && Send(meter, PhLine("9.18", "19.")) && Sync(meter) &&
        PollUntil(d, c, {none}, 5000, "the meter that came back is read within 5 s"))
        CheckShows(d, c, "read from the meter that came back");
    Check(FreeLibrary(d.module) != 0, Format("FreeLibrary(%s) failed", d.file));
    d.module = nullptr;
    tivrel_meter_close(&meter.m);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const bool usb = strcmp(mode, "usb") == 0 && (argc == 3 || argc == 5);
    const bool named = strcmp(mode, "named") == 0 && argc == 4;
    if (strcmp(mode, "full") != 0 && strcmp(mode, "noport") != 0 && strcmp(mode, "relay") != 0 &&
        strcmp(mode, "stale") != 0 && !usb && !named) {
        printf("usage: hostcheck full|noport|relay|stale|named FILE N|usb LINK [FILE N]\n");
        return 2;
    }
    AddVectoredExceptionHandler(1, OnException);
    void* unreadable = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    SecondPointers = {nullptr, unreadable, reinterpret_cast<const void*>(uintptr_t(0x10)),
                      &OwnDouble};

    Dll dlls[2];
    dlls[0].file = "tivrel1.dll";
    dlls[1].file = "tivrel2.dll";
    SetUp(dlls[0], 1);
    SetUp(dlls[1], 2);
    // A copy named for its port takes the place of tivrel1.dll.
    if (named || (usb && argc == 5)) {
        dlls[0].file = argv[argc - 2];
        SetUp(dlls[0], atoi(argv[argc - 1]));
    }
    CheckTables();

    const DWORD start = GetTickCount();
    if (strcmp(mode, "full") == 0)
        RunFull(dlls);
    else if (strcmp(mode, "noport") == 0)
        RunNoPort(dlls);
    else if (usb)
        RunUsb(dlls, argv[2]);
    else if (named)
        RunNamed(dlls[0]);
    else if (strcmp(mode, "stale") == 0)
        RunStale(dlls[0]);
    else
        RunRelay(dlls);
    Check(StrayTraps == 0, "a floating-point exception was trapped outside the calls");
    Info(Format("%u calls in %lu ms", CallCounter, GetTickCount() - start));
    if (Repeated)
        printf(
            "(%u of the failures repeat one shown above under another control word or stack offset)\n",
            Repeated);
    printf("hostcheck %s: %u passed, %u failed\n", mode, Passed, Failed);
    fflush(stdout);
    return Failed ? 1 : 0;
}
