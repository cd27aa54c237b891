// Texts in fixed buffers: the library allocates nothing.
#pragma once

// Copies src (NUL-terminated) into a text buffer of the given capacity, always terminating it.
void SetText(char* dst, unsigned capacity, const char* src);

// The letter in lower case, ASCII only: names and mode strings are matched in any case
// whatever the system's locale.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
