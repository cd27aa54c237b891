// The DLL's own entry point: no C runtime start-up runs before or around it.
#include "driver/lifecycle.h"

#include <windows.h>

extern "C" BOOL WINAPI DllEntry(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        // The file this DLL was loaded from names its port (tivrel12.dll). A path that does
        // not fit (0, or the whole buffer: cut short, and unterminated on Windows XP) leaves
        // the build's own port.
        char path[MAX_PATH];
        DWORD length = GetModuleFileNameA(self, path, sizeof path);
        LibraryStart(length > 0 && length < sizeof path ? path : nullptr);
        break;
    }
    case DLL_PROCESS_DETACH:
        // reserved is non-null when the process is terminating rather than unloading us.
        LibraryStop(reserved != nullptr);
        break;
    default: // thread attach and detach: nothing to do
        break;
    }
    return TRUE;
}
