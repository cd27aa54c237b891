// The UART model of metersim.
#include "uart.h"

#include <cstdint>

using std::string;

bool operator==(Format a, Format b)
{
    return a.baud == b.baud && a.data == b.data && a.parity == b.parity;
}

// Any parity other than 'n' or 'e' shows as 'O', and the stop bits always show as 1. For example,
// {4800, 8, 'n'} gives "4800 baud, 8N1".
string Shown(Format f)
{
    return std::to_string(f.baud) + " baud, " + std::to_string(f.data) +
           char(f.parity == 'n'   ? 'N'
                : f.parity == 'e' ? 'E'
                                  : 'O') +
           "1";
}

namespace {

int Ones(unsigned v)
{
    int n = 0;
    for (; v; v >>= 1)
        n += int(v & 1);
    return n;
}

} // namespace

string Garble(const string& bytes, Format tx, Format rx)
{
    if (tx == rx)
        return bytes;
    // A receiver with no speed takes nothing. Returning here also keeps the divisions below, by
    // sentBit and frame, away from zero.
    if (rx.baud <= 0)
        return string();
    // Time in units of 1 / (2 * tx.baud * rx.baud) s: a sent bit lasts 2 * rx.baud of them, a
    // received one 2 * tx.baud.
    const int64_t sentBit = 2 * int64_t(rx.baud), takenBit = 2 * int64_t(tx.baud);
    // A frame is the start bit, the data bits, an optional parity bit and one stop bit. For 8N1
    // sent at 4800 and taken at 9600: sentBit = 19200 units, takenBit = 9600 units, frame = 192000
    // units.
    const int64_t frame = (2 + tx.data + (tx.parity != 'n' ? 1 : 0)) * sentBit;
    const int64_t end = int64_t(bytes.size()) * frame;
    auto level = [&](int64_t t) {
        if (t < 0 || t >= end)
            return 1;
        // Only the low tx.data bits of a byte go out, least significant first.
        unsigned c = (unsigned char)bytes[size_t(t / frame)] & ((1u << tx.data) - 1);
        int64_t bit = (t % frame) / sentBit;
        if (bit == 0)
            return 0;
        if (bit <= tx.data)
            return int((c >> (bit - 1)) & 1);
        if (tx.parity != 'n' && bit == tx.data + 1)
            return (Ones(c) + (tx.parity == 'o' ? 1 : 0)) & 1;
        return 1;
    };
    const int parityBits = rx.parity != 'n' ? 1 : 0;
    string out;
    for (int64_t t = 0; t < end;) {
        if (level(t) == 1) {
            // The level is constant within a sent bit, so an idle line can skip ahead to the next
            // bit edge.
            t = (t / sentBit + 1) * sentBit; // the line changes only where a sent bit starts
            continue;
        }
        int64_t start = t;
        if (level(start + takenBit / 2) != 0) { // a glitch, not a start bit
            t = start + takenBit / 2;
            continue;
        }
        unsigned value = 0;
        int ones = 0;
        for (int i = 0; i < rx.data; ++i) {
            int b = level(start + (1 + i) * takenBit + takenBit / 2);
            value |= unsigned(b) << i;
            ones += b;
        }
        bool bad = false;
        if (parityBits) {
            ones += level(start + (1 + rx.data) * takenBit + takenBit / 2);
            bad = ((ones + (rx.parity == 'o' ? 1 : 0)) & 1) != 0;
        }
        int64_t stop = start + (1 + rx.data + parityBits) * takenBit + takenBit / 2;
        bad = bad || level(stop) == 0;
        // Without parity, a framing error still delivers the sampled value.
        out += char(bad && parityBits ? 0 : value);
        t = stop;
    }
    return out;
}
