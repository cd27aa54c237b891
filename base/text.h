// Texts in fixed buffers: the library allocates nothing.
#pragma once

// Copies src (NUL-terminated) into a text buffer of the given capacity, always terminating it.
inline void SetText(char* dst, unsigned capacity, const char* src)
{
    unsigned i = 0;
    for (; i + 1 < capacity && src[i] != '\0'; ++i)
        dst[i] = src[i];
    dst[i] = '\0';
}
