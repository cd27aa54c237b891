// A scripted serial port for in-process tests: it stands in for the platform seam, so the
// meter and channel code run exactly as in the library while the test decides what arrives.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace fakeport {

void Reset();                        // closed, nothing queued, counters zero
void Feed(const std::string& bytes); // bytes the meter sends (queued at once)
size_t Pending();                    // bytes still queued

// Failure modes.
void SetReadsFail(bool fail); // reads deliver nothing though bytes are queued
void SetFlood(bool flood);    // an endless stream: always 255 bytes waiting
void SetOpenFails(bool fail); // the device is missing (or busy)
void SetError(uint32_t code);  // what PlatformError gives (Reset: 5)

// The device goes away, as an unplugged adapter: the open handle is dead for good (its
// queries and reads fail), what was queued is gone, and opens fail until PlugIn.
void Unplug();
void PlugIn();

// The open handle goes stale, as some USB serial drivers leave an unplugged adapter's: it
// answers every query with "nothing queued" and no error, for ever. What is fed from then on
// (the adapter plugged in again) reaches only a handle opened afterwards.
void GoStale();

// The clock of the seam (PlatformMilliseconds): it stands still unless moved. Reset sets it
// to 0.
void SetClock(uint32_t ms);
void Advance(uint32_t ms);
uint32_t Clock();
void SetOpenTakes(uint32_t ms); // each open moves the clock on by this much

struct Calls {
    unsigned opens, closes, queries, reads, clockReads;
};
Calls Counted();

// The clock at the start of each open since Reset.
std::vector<uint32_t> OpenTimes();

// The debug lines said since Reset, without their line ends; and since the last call of Said.
std::vector<std::string> Said();
std::vector<std::string> NewlySaid();

// What the last open was asked for.
std::string OpenedName();
std::string OpenedMode();
unsigned OpenedTimeout();
bool IsOpen();

} // namespace fakeport
