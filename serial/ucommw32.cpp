#include "serial/ucommw32.h"
#include "serial/port.h"
#include "base/hot_path.h"

namespace tivrel {

char PortName[PortNameCapacity] = "Com2:";
char PortMode[PortModeCapacity] = "baud=1200 parity=e data=7 stop=1";

// The open port; NoPort while none is open.
static PortHandle OpenedPort = NoPort;
static unsigned char ReadBuffer[ReadCapacity];

// When the last open attempt ended (or the port was lost), and the wait after it before the
// next attempt. Only differences of clock readings are used: the wrap-round of the clock
// (GetTickCount every 49.7 days) does not matter.
static uint32_t AttemptEnded;
static uint32_t RetryWait = RetryShortest;

// The open, timed from `started`: the same calls at load and at every later attempt.
static NOINLINE void Attempt(uint32_t started)
{
    OpenedPort = PlatformOpen(PortName, PortMode, PortTimeout);
    AttemptEnded = PlatformMilliseconds();
    RetryWait = NextRetryWait(RetryWait, AttemptEnded - started);
}

void OpenPort()
{
    RetryWait = RetryShortest;
    Attempt(PlatformMilliseconds());
}

void ClosePort()
{
    if (OpenedPort != NoPort)
        PlatformClose(OpenedPort);
    OpenedPort = NoPort;
}

// No port open: one clock reading, and an attempt to open it when one is due. A port just
// opened is asked at the next poll.
static NOINLINE uint32_t Reopen()
{
    const uint32_t now = PlatformMilliseconds();
    if (now - AttemptEnded >= RetryWait)
        Attempt(now);
    return 0;
}

// The query failed: the handle is dead (an unplugged adapter's stays dead even once it is
// plugged in again), so it is closed, and the port is tried again after the wait.
static NOINLINE uint32_t Lose()
{
    ClosePort();
    AttemptEnded = PlatformMilliseconds();
    return PortLost;
}

POLL_PATH uint32_t BytesWaiting()
{
    uint32_t count = 0;
    if (OpenedPort == NoPort)
        return Reopen();
    if (!PlatformQueued(OpenedPort, &count))
        return Lose();
    // Saturate rather than truncate: a full 64 KiB queue must not read as empty.
    return count > 0xFFFF ? 0xFFFF : count;
}

Received ReadQueued(unsigned waiting)
{
    // The bytes are already queued, so the read returns at once instead of waiting for the
    // time-out.
    if (waiting == 0 || OpenedPort == NoPort)
        return {ReadBuffer, 0};
    unsigned n = waiting > ReadCapacity ? ReadCapacity : waiting;
    unsigned got = PlatformRead(OpenedPort, ReadBuffer, n);
    return {ReadBuffer, got <= n ? got : 0};
}

Received ReadWaiting() { return ReadQueued(BytesWaiting()); }

} // namespace tivrel
