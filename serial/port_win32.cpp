// The serial seam on Windows: the Win32 communications API. Nothing here writes to the port.
#include "serial/port.h"
#include "serial/port_win32.h"
#include "base/hot_path.h"

namespace tivrel {

// The system's error code for the last open that failed: the set-up calls after it fail too,
// and leave their own.
static DWORD OpenFailed;

PortHandle PlatformOpen(const char* name, const char* mode, uint16_t timeoutMs)
{
    HANDLE h = OpenCalls(name, mode, timeoutMs, [](OpenStep step, bool ok) {
        if (step == OpenStep::Create && !ok)
            OpenFailed = GetLastError();
    });
    return h == INVALID_HANDLE_VALUE ? NoPort : PortHandle(h);
}

bool PlatformSetMode(PortHandle port, const char* mode)
{
    bool taken = true;
    ModeCalls(HANDLE(port), mode, [&](bool ok) { taken = taken && ok; });
    return taken;
}

POLL_PATH bool PlatformQueued(PortHandle port, uint32_t* count)
{
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(HANDLE(port), &errors, &status))
        return false;
    *count = status.cbInQue;
    return true;
}

unsigned PlatformRead(PortHandle port, unsigned char* buffer, unsigned n)
{
    DWORD got = 0;
    if (!ReadFile(HANDLE(port), buffer, n, &got, nullptr))
        return 0;
    return unsigned(got);
}

void PlatformClose(PortHandle port) { CloseHandle(HANDLE(port)); }

uint32_t PlatformMilliseconds() { return GetTickCount(); }

uint32_t PlatformError() { return GetLastError(); }

uint32_t PlatformOpenError() { return OpenFailed; }

SELDOM_TEXT(NoSuchPort, "no such port");
SELDOM_TEXT(AccessDenied, "access denied: another program uses it");

const char* PlatformErrorText(uint32_t code)
{
    return code == ERROR_FILE_NOT_FOUND  ? NoSuchPort
           : code == ERROR_ACCESS_DENIED ? AccessDenied
                                         : nullptr;
}

void PlatformSay(const char* line) { OutputDebugStringA(line); }

} // namespace tivrel
