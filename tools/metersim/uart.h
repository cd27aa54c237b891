// A model of a UART: the bytes a receiver takes from a sender set to another speed or format.
#pragma once

#include <string>

// A serial format: speed, data bits, parity ('n', 'e', 'o'); one stop bit.
struct Format {
    long baud;
    int data;
    char parity;
};

bool operator==(Format a, Format b);
inline bool operator!=(Format a, Format b) { return !(a == b); }

// "4800 baud, 8N1".
std::string Shown(Format f);

// The bytes a UART set to `rx` takes from `bytes` sent back to back at `tx`, the line idle
// before and after. The receiver waits for a start bit, samples each bit in its middle, and
// hunts again from the middle of the stop bit. With parity on (the reading side checks it), a
// byte with a parity or framing error comes as NUL, as Linux delivers it. The same bytes and
// formats always give the same result: where a sample falls on the edge between two sent bits,
// it takes the later one.
std::string Garble(const std::string& bytes, Format tx, Format rx);
