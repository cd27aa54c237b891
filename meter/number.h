// The number in a fixed-width field of a meter line.
#pragma once
#include <stdint.h>
#include <string.h>

namespace tivrel {

// Parses the first `width` characters at `text` (a NUL ends the text earlier): leading spaces,
// one optional sign, digits with an optional '.', an optional exponent ('E' or 'e', optional
// sign, at least one digit), and nothing after. A field holding only a point or only an
// exponent is 0. The decimal point is always '.', whatever the locale.
// On success stores the bits of the correctly rounded double and returns true; returns false
// for text that is not such a number and for a value beyond the range of a double.
// Integer arithmetic only: the result never depends on the x87 precision or rounding setting.
bool ParseNumberBits(const char* text, unsigned width, uint64_t* bits);

// The number in a field of a line. `read` is false when the line has no such field or its text
// does not read as a number; `number` is then 0 and means nothing. Every number, -777 included,
// is a reading when `read` is true.
struct FieldNumber {
    bool read;
    double number;
};

constexpr FieldNumber NoField = {false, 0.0};

// The same parse, as the number of a field. Inline, so that a field of the meter's own rows is
// parsed with its width as a constant.
inline __attribute__((always_inline)) FieldNumber ParseNumber(const char* text, unsigned width)
{
    FieldNumber f = NoField;
    uint64_t bits;
    if (ParseNumberBits(text, width, &bits)) {
        f.read = true;
        memcpy(&f.number, &bits, sizeof f.number);
    }
    return f;
}

} // namespace tivrel
