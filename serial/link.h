// The library's one serial port: receive only, opened at load. A port that fails is closed,
// and a port that is not open is tried again now and then, so that an adapter unplugged and
// plugged in again, or one plugged in after the load, is read without reloading the library.
// A port that stays silent is closed and opened again now and then too: some USB serial
// drivers keep the handle of an unplugged adapter answering "nothing queued" for ever.
// Each change of the port's state is said in one line of debug output (PlatformSay).
#pragma once
#include "base/text.h"
#include <stdint.h>

namespace tivrel {

// Settings handed to the platform's open call: empty until the start-up sets them to the port
// and mode of the library, before its first open.
constexpr unsigned PortNameCapacity = 32;
constexpr unsigned PortModeCapacity = 64;
extern char PortName[PortNameCapacity]; // e.g. "Com1:"
extern char PortMode[PortModeCapacity]; // e.g. "baud=4800 parity=n data=8 stop=1"
constexpr uint16_t PortTimeout = 1000;  // total read (and write) time-out, ms

// The largest single read: the capacity of the read buffer.
constexpr unsigned ReadCapacity = 255;

// Bytes handed out by ReadQueued; they live in the module's read buffer until the next read.
struct Received {
    const unsigned char* data;
    unsigned length;
};

// How the debug lines name the library and its port: "tivrel12" and 12 give
// "tivrel12: COM12 opened (baud=4800 parity=n data=8 stop=1)". Set at load, before the open.
extern Phrase SayName;
extern unsigned SayPort;

// Hands one debug line to PlatformSay: SayName and `format` (": COM%P back\n"), in which %P
// stands for the port's number, %M for PortMode, %W for the wait between open attempts in
// seconds, %1 for `number`, %S for `text`, and %( for " (text)", or nothing when text is null.
SMALL_CALLS void Say(const char* format, uint32_t number = 0, const char* text = nullptr);

// Opens and configures the port named by PortName with PortMode. Failures are not reported:
// the port then has nothing waiting until a later attempt opens it.
void OpenPort();

// Releases the port, so that a later load in the same process can open it again.
void ClosePort();

// While no port is open, BytesWaiting tries to open it again once a wait has passed since the
// last attempt ended (or the port was lost): RetryShortest ms at first. An attempt that takes
// longer than SlowOpen (a Bluetooth port connecting to a device that is off blocks in its
// open) doubles the wait, up to RetryLongest; a quick one brings it back to RetryShortest.
constexpr uint32_t RetryShortest = 1000;
constexpr uint32_t RetryLongest = 60000;
constexpr uint32_t SlowOpen = 200;
constexpr uint32_t NextRetryWait(uint32_t wait, uint32_t attemptTook)
{
    return attemptTook <= SlowOpen    ? RetryShortest
           : wait >= RetryLongest / 2 ? RetryLongest
                                      : wait * 2;
}

// A port that is open but has delivered nothing for SilenceLimit ms (since its last byte, or
// since it was opened) is closed and opened again with the same calls, and again after each
// further SilenceLimit ms while it stays silent. A meter in continuous mode sends far more
// often; one that prints on a key press is silent for long, and keeps its reading: only an
// open that fails makes the port lost.
constexpr uint32_t SilenceLimit = 10000;

// What BytesWaiting gives when the port's query has just failed: the port is lost (unplugged,
// hung up) and has been closed. Beyond any count it gives.
constexpr uint32_t PortLost = 0xFFFFFFFF;

// Number of received bytes waiting, at most 0xFFFF; PortLost when the query fails (the port is
// then closed), or when a silent port cannot be opened again. While no port is open (missing
// or busy at load, or lost), it also reopens the port when a retry is due (the waits above),
// and gives 0. An open port costs one query, and one clock reading when nothing is waiting.
uint32_t BytesWaiting();

// Reads the bytes that BytesWaiting has just counted, `waiting` of them (at most ReadCapacity),
// in the order received, without asking again. Empty when nothing is waiting, no port is open
// or the read fails. Every byte value comes through, NUL included.
Received ReadQueued(unsigned waiting);

} // namespace tivrel
