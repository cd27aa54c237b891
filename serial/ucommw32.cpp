#include "serial/ucommw32.h"
#include "serial/port.h"
#include "base/hot_path.h"

char PortName[PortNameCapacity] = "Com2:";
char PortMode[PortModeCapacity] = "baud=1200 parity=e data=7 stop=1";

static PortHandle Port = NoPort;
static unsigned char ReadBuffer[ReadCapacity];

void OpenPort()
{
    Port = PlatformOpen(PortName, PortMode, PortTimeout);
}

void ClosePort()
{
    if (Port != NoPort)
        PlatformClose(Port);
    Port = NoPort;
}

POLL_PATH uint16_t BytesWaiting()
{
    uint32_t count = 0;
    if (Port == NoPort || !PlatformQueued(Port, &count))
        return 0;
    // Saturate rather than truncate: a full 64 KiB queue must not read as empty.
    return count > 0xFFFF ? 0xFFFF : uint16_t(count);
}

Received ReadQueued(unsigned waiting)
{
    // The bytes are already queued, so the read returns at once instead of waiting for the
    // time-out.
    if (waiting == 0)
        return {ReadBuffer, 0};
    unsigned n = waiting > ReadCapacity ? ReadCapacity : waiting;
    unsigned got = PlatformRead(Port, ReadBuffer, n);
    return {ReadBuffer, got <= n ? got : 0};
}

Received ReadWaiting()
{
    return ReadQueued(BytesWaiting());
}
