// Texts in fixed buffers: the library allocates nothing.
#pragma once

// Copies src (NUL-terminated) into a text buffer of the given capacity, always terminating it.
void SetText(char* dst, unsigned capacity, const char* src);
