// Texts in fixed buffers: the library allocates nothing.
#pragma once
#include "base/hot_path.h"
#include <stdint.h>

namespace tivrel {

// Copies src (NUL-terminated) into a text buffer of the given capacity, always terminating it.
SMALL_CALLS void SetText(char* dst, unsigned capacity, const char* src);

// The letter in lower case, ASCII only: names and mode strings are matched in any case
// whatever the system's locale.
constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A short line put together piece by piece; what does not fit is left out, and the text is
// always terminated.
struct Phrase {
    char text[128];
    unsigned length;
};
// Adds s up to its end or up to the character `stop`; returns where it stopped.
SMALL_CALLS const char* Add(Phrase* p, const char* s, char stop = '\0');
SMALL_CALLS void AddNumber(Phrase* p, uint32_t n);

} // namespace tivrel
