// The serial seam's open that says why it failed, on Windows: the driver's calls, and the
// system's error code of the first that failed.
#include "serial/port.h"
#include "serial/port_win32.h"

namespace {

OpenFailure CreateFailure(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenFailure::Absent;
    case ERROR_SHARING_VIOLATION: return OpenFailure::Busy;
    case ERROR_ACCESS_DENIED: return OpenFailure::Denied; // also what a port in use gives
    default: return OpenFailure::NotSerial;
    }
}

} // namespace

PortHandle PlatformOpenSaying(const char* name, const char* mode, uint16_t timeoutMs,
                              OpenResult* result)
{
    *result = {OpenFailure::None, 0};
    // The first failure is the reason; its code is asked at once, before the next call.
    HANDLE h = OpenCalls(name, mode, timeoutMs, [&](OpenStep step, bool ok) {
        if (ok || result->failure != OpenFailure::None)
            return;
        const DWORD code = GetLastError();
        result->failure =
            step == OpenStep::Create ? CreateFailure(code) : OpenFailure::SettingsRefused;
        result->code = code;
    });
    if (result->failure == OpenFailure::None)
        return PortHandle(h);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return NoPort;
}
