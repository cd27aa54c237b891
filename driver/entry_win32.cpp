// The DLL's own entry point: no C runtime start-up runs before or around it.
#include "driver/lifecycle.h"

#include <windows.h>

namespace {

// A path of any length that Windows allows, in .bss: it takes no room in the file.
constexpr DWORD PathCapacity = 32768;
wchar_t WidePath[PathCapacity];
char OwnPath[PathCapacity];

// Functions that Windows 95 lacks (or has only as a stub), looked up when the DLL loads so
// that it still loads there.
using ModuleNameW = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
using LongNameW = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);
using LongNameA = DWORD(WINAPI*)(LPCSTR, LPSTR, DWORD);
template <typename F>
F Lookup(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The file this DLL was loaded from, by its long name when the system gives a short (8.3)
// one; null when it cannot be read whole. Windows NT has the wide forms, which take a path of
// any length; Windows 9x only the 8-bit ones. An expansion that fails leaves the name as it
// was.
const char* OwnFileName(HINSTANCE self)
{
    const HMODULE kernel32 = GetModuleHandleA("KERNEL32");
    const auto moduleNameW = Lookup<ModuleNameW>(kernel32, "GetModuleFileNameW");
    const auto longNameW = Lookup<LongNameW>(kernel32, "GetLongPathNameW");
    const auto longNameA = Lookup<LongNameA>(kernel32, "GetLongPathNameA");
    // Windows 9x has no GetModuleFileNameW, or one that fails (a stub): the 8-bit form there.
    const DWORD wide = moduleNameW != nullptr ? moduleNameW(self, WidePath, PathCapacity) : 0;
    if (wide == 0) {
        // Windows 9x paths fit MAX_PATH; a count that fills it is a name cut short.
        const DWORD length = GetModuleFileNameA(self, OwnPath, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return nullptr;
        if (longNameA != nullptr)
            longNameA(OwnPath, OwnPath, PathCapacity);
        return OwnPath;
    }
    if (wide >= PathCapacity)
        return nullptr;
    if (longNameW != nullptr)
        longNameW(WidePath, WidePath, PathCapacity);
    // The name rule reads ASCII alone: any other character stands as '?'.
    DWORD i = 0;
    for (; WidePath[i] != 0; ++i)
        OwnPath[i] = WidePath[i] < 0x80 ? char(WidePath[i]) : '?';
    OwnPath[i] = '\0';
    return OwnPath;
}

} // namespace

extern "C" BOOL WINAPI DllEntry(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // The file's name names its port (tivrel12.dll); a name that cannot be read whole
        // leaves the build's own port.
        tivrel::LibraryStart(OwnFileName(self));
        break;
    case DLL_PROCESS_DETACH:
        // reserved is non-null when the process is terminating rather than unloading us.
        tivrel::LibraryStop(reserved != nullptr);
        break;
    default: // thread attach and detach: nothing to do
        break;
    }
    return TRUE;
}
