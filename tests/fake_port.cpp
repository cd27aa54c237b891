#include "tests/fake_port.h"
#include "serial/port.h"

#include <string.h>

using namespace tivrel;

namespace {
std::string queue;
bool readsFail, flood, openFails, unplugged, open, stale;
fakeport::Calls calls;
std::string name, mode;
unsigned timeout;
uint32_t clock, openTakes;
std::vector<uint32_t> openTimes;
std::vector<std::string> said;
size_t saidSeen;
uint32_t error;
// Each open hands out a new handle, so that a dead one never comes back to life.
constexpr PortHandle FirstHandle = 42;
PortHandle handle = FirstHandle;
bool Live(PortHandle port) { return open && port == handle && !unplugged; }
} // namespace

namespace fakeport {
void Reset()
{
    queue.clear();
    readsFail = flood = openFails = unplugged = open = stale = false;
    calls = {};
    name.clear();
    mode.clear();
    timeout = 0;
    clock = openTakes = 0;
    openTimes.clear();
    said.clear();
    saidSeen = 0;
    // Reset's default 5 is the one code PlatformErrorText has text for.
    error = 5;
    handle = FirstHandle;
}
void Feed(const std::string& bytes) { queue += bytes; }
size_t Pending() { return queue.size(); }
void SetReadsFail(bool fail) { readsFail = fail; }
void SetFlood(bool on) { flood = on; }
void SetOpenFails(bool fail) { openFails = fail; }
void SetError(uint32_t code) { error = code; }
std::vector<std::string> Said() { return said; }
std::vector<std::string> NewlySaid()
{
    // Returns only lines said since the previous call: three lines said give all three, then none
    // until more are said.
    std::vector<std::string> lines(said.begin() + long(saidSeen), said.end());
    saidSeen = said.size();
    return lines;
}
void Unplug()
{
    unplugged = true;
    queue.clear();
}
void PlugIn() { unplugged = false; }
void GoStale() { stale = true; }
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
    // The start time is taken before openTakes moves the clock: clock 100, openTakes 30 records
    // 100 and leaves 130.
    openTimes.push_back(clock);
    clock += openTakes;
    name = portName;
    mode = portMode;
    timeout = timeoutMs;
    // A failed open is still counted and timed, and leaves open and stale as they were.
    if (openFails || unplugged)
        return NoPort;
    open = true;
    // Only a newly opened handle clears stale, so fed bytes reach it and not the old one.
    stale = false;
    return ++handle;
}

bool PlatformQueued(PortHandle port, uint32_t* count)
{
    ++calls.queries;
    if (!Live(port))
        return false;
    *count = stale ? 0 : flood ? 255 : uint32_t(queue.size());
    return true;
}

unsigned PlatformRead(PortHandle port, unsigned char* buffer, unsigned n)
{
    ++calls.reads;
    if (!Live(port) || readsFail || stale)
        return 0;
    if (flood) {
        // Flood fills the buffer without consuming the queue.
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
    // Closing an older handle leaves the current one open.
    if (open && port == handle)
        open = false;
}

uint32_t PlatformMilliseconds()
{
    ++calls.clockReads;
    return clock;
}

uint32_t PlatformError() { return error; }
uint32_t PlatformOpenError() { return error; }

const char* PlatformErrorText(uint32_t code) { return code == 5 ? "access denied" : nullptr; }

void PlatformSay(const char* line)
{
    std::string l = line;
    // A missing trailing newline is marked rather than silently accepted.
    if (!l.empty() && l.back() == '\n')
        l.pop_back();
    else
        l += " <no line end>";
    said.push_back(l);
}

} // namespace tivrel
