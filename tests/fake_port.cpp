#include "tests/fake_port.h"
#include "serial/port.h"

#include <string.h>

using namespace tivrel;

namespace {
std::string queue;
bool readsFail, flood, openFails, unplugged, open;
fakeport::Calls calls;
std::string name, mode;
unsigned timeout;
uint32_t clock, openTakes;
std::vector<uint32_t> openTimes;
// Each open hands out a new handle, so that a dead one never comes back to life.
constexpr PortHandle FirstHandle = 42;
PortHandle handle = FirstHandle;
bool Live(PortHandle port) { return open && port == handle && !unplugged; }
} // namespace

namespace fakeport {
void Reset()
{
    queue.clear();
    readsFail = flood = openFails = unplugged = open = false;
    calls = {};
    name.clear();
    mode.clear();
    timeout = 0;
    clock = openTakes = 0;
    openTimes.clear();
    handle = FirstHandle;
}
void Feed(const std::string& bytes) { queue += bytes; }
size_t Pending() { return queue.size(); }
void SetReadsFail(bool fail) { readsFail = fail; }
void SetFlood(bool on) { flood = on; }
void SetOpenFails(bool fail) { openFails = fail; }
void Unplug()
{
    unplugged = true;
    queue.clear();
}
void PlugIn() { unplugged = false; }
void SetClock(uint32_t ms) { clock = ms; }
void Advance(uint32_t ms) { clock += ms; }
uint32_t Clock() { return clock; }
void SetOpenTakes(uint32_t ms) { openTakes = ms; }
Calls Counted() { return calls; }
std::vector<uint32_t> OpenTimes() { return openTimes; }
std::string OpenedName() { return name; }
std::string OpenedMode() { return mode; }
unsigned OpenedTimeout() { return timeout; }
bool IsOpen() { return open; }
} // namespace fakeport

namespace tivrel {

PortHandle PlatformOpen(const char* portName, const char* portMode, uint16_t timeoutMs)
{
    ++calls.opens;
    openTimes.push_back(clock);
    clock += openTakes;
    name = portName;
    mode = portMode;
    timeout = timeoutMs;
    if (openFails || unplugged)
        return NoPort;
    open = true;
    return ++handle;
}

bool PlatformQueued(PortHandle port, uint32_t* count)
{
    ++calls.queries;
    if (!Live(port))
        return false;
    *count = flood ? 255 : uint32_t(queue.size());
    return true;
}

unsigned PlatformRead(PortHandle port, unsigned char* buffer, unsigned n)
{
    ++calls.reads;
    if (!Live(port) || readsFail)
        return 0;
    if (flood) {
        memset(buffer, 'a', n);
        return n;
    }
    size_t got = n < queue.size() ? n : queue.size();
    memcpy(buffer, queue.data(), got);
    queue.erase(0, got);
    return unsigned(got);
}

void PlatformClose(PortHandle port)
{
    ++calls.closes;
    if (open && port == handle)
        open = false;
}

uint32_t PlatformMilliseconds()
{
    ++calls.clockReads;
    return clock;
}

} // namespace tivrel
