// metersim's UART model: what a receiver set to one format takes from a sender set to another.
// Each expected result is worked out from the frames on the line (start bit 0, data bits
// lowest first, parity, stop bit 1, the line idle at 1), not taken from the model.
#include "tools/metersim/uart.h"

#include <gtest/gtest.h>

#include <string>

using std::string;

namespace {

const Format At4800_8N1 = {4800, 8, 'n'};
const Format At4800_8E1 = {4800, 8, 'e'};
const Format At4800_7E1 = {4800, 7, 'e'};
const Format At4800_7O1 = {4800, 7, 'o'};
const Format At9600_7E1 = {9600, 7, 'e'};
const Format At9600_8N1 = {9600, 8, 'n'};

struct GarbleCase {
    const char* what;
    Format tx, rx;
    string sent, taken;
};

string AllBytes()
{
    string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    return all;
}

const GarbleCase garbleCases[] = {
    {"matching settings: every byte value unchanged", At4800_8N1, At4800_8N1, AllBytes(),
     AllBytes()},
    {"matching 7E1 settings: a meter line unchanged", At9600_7E1, At9600_7E1,
     "pH  7.01   25.0 C\r\n", "pH  7.01   25.0 C\r\n"},
    // Same frame length (10 bits): the even parity bit is read as the 8th data bit, so each
    // character with an odd number of ones comes with its top bit set.
    {"7E1 read as 8N1: the parity bit becomes bit 7", At4800_7E1, At4800_8N1, "pH 7.01\r\n",
     "\xF0\x48\xA0\xB7\x2E\x30\xB1\x8D\x0A"},
    {"7O1 read as 8N1: the odd parity bit becomes bit 7", At4800_7O1, At4800_8N1, "pH", "\x70\xC8"},
    // The 8th data bit is read as the parity bit: a byte passes when its 8 bits hold an even
    // number of ones, and the others come as NUL (parity checked).
    {"8N1 read as 7E1: bit 7 checked as parity", At4800_8N1, At4800_7E1, "\xF0\xC8pH",
     string("p\0\0H", 4)},
    {"7E1 read as 7O1: every byte fails the parity check", At4800_7E1, At4800_7O1, "pH",
     string("\0\0", 2)},
    // The receiver wants a parity bit and takes the stop bit (1) for it; the idle line after
    // the byte is its stop bit.
    {"8N1 read as 8E1: odd ones pass", At4800_8N1, At4800_8E1, "C", "C"},
    {"8N1 read as 8E1: even ones come as NUL", At4800_8N1, At4800_8E1, "A", string("\0", 1)},
    // Read at twice the speed, each received bit is half a sent bit: the start bit fills
    // received bits 0 and 1, data bit k received bits 2k+2 and 2k+3, so a received byte holds
    // the start bit and sent bits 0..3 twice each, its stop bit is sent bit 3. The receiver
    // hunts again from there.
    {"read at twice the speed: 0xFF gives 0xFE, byte for byte", At4800_8N1, At9600_8N1, "\xFF\xFF",
     "\xFE\xFE"},
    {"read at twice the speed: a high nibble of zeros is a second start bit", At4800_8N1,
     At9600_8N1, "\x0F", "\xFE\x80"},
    // Read at half the speed, a received frame (10 slow bits) lasts two sent frames, so at
    // most one byte comes for two sent, and every sample falls on the edge between two sent
    // bits: the model takes the later one, as it does every run. The first byte starts with
    // 'p' (0 0000111 1 1: start, data lowest first, even parity, stop): its samples are sent
    // bits 3, 5, 7, 9 of 'p' and 1, 3, 5, 7 of 'H' (0 0001001 0 1), 0 1 1 1 0 0 0 1 = 0x8E.
    {"7E1 at 9600 read as 8N1 at 4800: the later bit at every edge", At9600_7E1, At4800_8N1,
     "pH  7.01   25.0 C\r\n", "\x8E\x08\x49\x85\xC6\x7A\x49\x98\xCD"},
};

TEST(Garble, TakesWhatAUartTakes)
{
    for (const GarbleCase& c : garbleCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Garble(c.sent, c.tx, c.rx), c.taken);
    }
}

} // namespace
