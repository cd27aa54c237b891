#include "serial/link.h"
#include "serial/port.h"
#include "base/hot_path.h"

namespace tivrel {

char PortName[PortNameCapacity];
char PortMode[PortModeCapacity];
Phrase SayName;
unsigned SayPort;

// The open port; NoPort while none is open.
static PortHandle OpenedPort = NoPort;
static unsigned char ReadBuffer[ReadCapacity];

// When the last open attempt ended (or the port was lost), and the wait after it before the
// next attempt. Only differences of clock readings are used: the wrap-round of the clock
// (GetTickCount every 49.7 days) does not matter.
static uint32_t AttemptEnded;
static uint32_t RetryWait = RetryShortest;

// The silence of the open port: timed from SilentSince, the open or the first poll that found
// nothing after a byte was read (Heard: a byte since then, not timed yet). Unproven: opened again after
// it was lost, and not yet answered a query; a port that fails its first query was never back
// (Wine opens a port whose device is gone).
static uint32_t SilentSince;
static bool Heard;
static bool Unproven;
static bool Refreshed; // opened again during this silence (and said so)

// What the debug output has said: a failure is said once, not at every attempt.
static bool SaidOpened;      // "opened" has been said since the load
static uint32_t FailureSaid; // the error the last attempt failed with, and said; NoFailure
constexpr uint32_t NoFailure = 0xFFFFFFFF;

SMALL_CALLS void Say(const char* format, uint32_t number, const char* text)
{
    Phrase p;
    p.length = 0;
    Add(&p, SayName.text);
    for (const char* f = format; *(f = Add(&p, f, '%')) != '\0'; f += 2) {
        if (f[1] == '(' && text != nullptr) {
            Add(&p, " (");
            Add(&p, text);
            Add(&p, ")");
        } else if (f[1] == 'M' || f[1] == 'S')
            Add(&p, f[1] == 'M' ? PortMode : text);
        else if (f[1] != '(')
            AddNumber(&p, f[1] == 'P' ? SayPort : f[1] == 'W' ? RetryWait / 1000 : number);
    }
    PlatformSay(p.text);
}

SELDOM_TEXT(SaidOpen, ": COM%P opened (%M)\n");
SELDOM_TEXT(SaidBack, ": COM%P back\n");
SELDOM_TEXT(SaidCannot, ": COM%P cannot be opened: error %1%(\n");
SELDOM_TEXT(SaidLost, ": COM%P lost (error %1); trying again every %W s\n");
SELDOM_TEXT(SaidSilent, ": COM%P silent for %1 s; opened again\n");

// "opened (baud=4800 ...)" the first time, "back" after a loss.
static void SayOpened()
{
    Say(SaidOpened ? SaidBack : SaidOpen);
    SaidOpened = true;
}

// The open, timed from `started`: the same calls at load and at every later attempt. A
// failure is said, unless the one before failed the same way.
static NOINLINE bool Attempt(uint32_t started)
{
    OpenedPort = PlatformOpen(PortName, PortMode, PortTimeout);
    const uint32_t error = OpenedPort == NoPort ? PlatformOpenError() : 0;
    AttemptEnded = SilentSince = PlatformMilliseconds();
    Heard = false;
    RetryWait = NextRetryWait(RetryWait, AttemptEnded - started);
    if (OpenedPort != NoPort) {
        FailureSaid = NoFailure;
        return true;
    }
    if (error != FailureSaid)
        Say(SaidCannot, error, PlatformErrorText(error));
    FailureSaid = error;
    return false;
}

void OpenPort()
{
    RetryWait = RetryShortest;
    SaidOpened = Unproven = Refreshed = false;
    FailureSaid = NoFailure;
    if (Attempt(PlatformMilliseconds()))
        SayOpened();
}

void ClosePort()
{
    if (OpenedPort != NoPort)
        PlatformClose(OpenedPort);
    OpenedPort = NoPort;
}

// No port open: one clock reading, and an attempt to open it when one is due. A port just
// opened is asked at the next poll, and said to be back once it answers.
static NOINLINE uint32_t Reopen()
{
    const uint32_t now = PlatformMilliseconds();
    if (now - AttemptEnded >= RetryWait && Attempt(now)) {
        Unproven = true;
        Refreshed = false;
    }
    return 0;
}

// The query failed: the handle is dead (an unplugged adapter's stays dead even once it is
// plugged in again), so it is closed, and the port is tried again after the wait.
static NOINLINE uint32_t Lose()
{
    const uint32_t error = PlatformError();
    ClosePort();
    AttemptEnded = PlatformMilliseconds();
    if (!Unproven)
        Say(SaidLost, error);
    return PortLost;
}

// A query found nothing: one clock reading, and nothing more unless bytes came since the
// silence was last timed (it is timed from now), or the port has just come back (said now), or
// the silence has lasted SilenceLimit: the handle may be one that an unplugged adapter left behind, which answers
// "nothing queued" for ever. It is closed and the port opened again by its name. Opened: the
// same port, or the adapter plugged in again; the reading stays. Not opened: the port is lost.
static POLL_PATH NOINLINE uint32_t Quiet()
{
    const uint32_t now = PlatformMilliseconds();
    if (!Heard && !Unproven && now - SilentSince < SilenceLimit)
        return 0;
    if (Unproven)
        SayOpened();
    Unproven = false;
    if (Heard) {
        SilentSince = now;
        Heard = Refreshed = false;
    }
    if (now - SilentSince < SilenceLimit)
        return 0;
    ClosePort();
    if (!Attempt(now))
        return PortLost;
    if (!Refreshed)
        Say(SaidSilent, SilenceLimit / 1000);
    Refreshed = true;
    return 0;
}

POLL_PATH uint32_t BytesWaiting()
{
    uint32_t count = 0;
    if (OpenedPort == NoPort)
        return Reopen();
    if (!PlatformQueued(OpenedPort, &count))
        return Lose();
    if (count != 0) // saturated rather than truncated: a full 64 KiB queue must not read as empty
        return count > 0xFFFF ? 0xFFFF : count;
    return Quiet();
}

Received ReadQueued(unsigned waiting)
{
    // The bytes are already queued, so the read returns at once instead of waiting for the
    // time-out.
    if (waiting == 0 || OpenedPort == NoPort)
        return {ReadBuffer, 0};
    unsigned n = waiting > ReadCapacity ? ReadCapacity : waiting;
    unsigned got = PlatformRead(OpenedPort, ReadBuffer, n);
    if (got > n)
        got = 0;
    Heard = Heard || got > 0; // a byte ends the silence
    return {ReadBuffer, got};
}

} // namespace tivrel
