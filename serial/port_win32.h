// The Win32 calls of the serial seam's open, in one place for the driver's open (port_win32.cpp)
// and the open that says why it failed (open_saying_win32.cpp, kept out of the libraries so
// that they import nothing more).
#pragma once
#include <stdint.h>
#include <windows.h>

// The calls that set a port's mode: read its settings, let Windows' own parser amend them
// from the mode string, write them back. Each runs whatever the one before returned;
// `after(ok)` is told how each went.
template <typename After>
void ModeCalls(HANDLE h, const char* mode, After after)
{
    // Zeroed first: when GetCommState fails (no port), no uninitialised field reaches
    // SetCommState.
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    after(GetCommState(h, &dcb) != 0);
    after(BuildCommDCBA(mode, &dcb) != 0);
    after(SetCommState(h, &dcb) != 0);
}

enum class OpenStep { Create, Settings };

// The open: the same six calls whoever opens. Each step runs whatever the earlier ones
// returned: with a missing or busy port the handle is invalid and the set-up calls simply
// fail. `after(step, ok)` is told how the open and each settings call went; the queue sizes
// and time-outs are requests whose failure nothing judges.
template <typename After>
HANDLE OpenCalls(const char* name, const char* mode, uint16_t timeoutMs, After after)
{
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    after(OpenStep::Create, h != INVALID_HANDLE_VALUE);
    SetupComm(h, 256, 256);
    ModeCalls(h, mode, [&](bool ok) { after(OpenStep::Settings, ok); });

    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = timeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = timeoutMs;
    SetCommTimeouts(h, &timeouts);
    return h;
}
