// The library's one serial port: receive only, opened once at load.
#pragma once
#include <stdint.h>

// Settings handed to the platform's open call. The values here are the module defaults
// ("Com2:", 1200 baud 7E1); every build's start-up replaces them with its own port and mode
// before the open, so they are never used by a shipped library.
constexpr unsigned PortNameCapacity = 32;
constexpr unsigned PortModeCapacity = 64;
extern char PortName[PortNameCapacity];   // e.g. "Com1:"
extern char PortMode[PortModeCapacity];   // e.g. "baud=4800 parity=n data=8 stop=1"
constexpr uint16_t PortTimeout = 1000;    // total read (and write) time-out, ms

// The largest single read: the capacity of the read buffer.
constexpr unsigned ReadCapacity = 255;

// Bytes handed out by ReadWaiting; they live in the module's read buffer until the next read.
struct Received {
    const unsigned char* data;
    unsigned length;
};

// Opens and configures the port named by PortName with PortMode. Failures are not reported:
// the port then simply never has anything waiting.
void OpenPort();

// Releases the port, so that a later load in the same process can open it again.
void ClosePort();

// Number of received bytes waiting; 0 when the port is missing or the query fails.
uint16_t BytesWaiting();

// Reads what is waiting, at most ReadCapacity bytes, in the order received. Empty when
// nothing is waiting or the read fails. Every byte value comes through, NUL included.
Received ReadWaiting();

// The same, for a caller that has just asked BytesWaiting: reads that many bytes (at most
// ReadCapacity) without asking again.
Received ReadQueued(unsigned waiting);
