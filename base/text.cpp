/*
 * Fills fixed, always-terminated text buffers: a bounded copy, and a Phrase built piece by piece.
 */
#include "base/text.h"

namespace tivrel {

SMALL_CALLS void SetText(char* dst, unsigned capacity, const char* src)
{
    unsigned i = 0;
    for (; i + 1 < capacity && src[i] != '\0'; ++i)
        dst[i] = src[i];
    dst[i] = '\0';
}

SMALL_CALLS const char* Add(Phrase* p, const char* s, char stop)
{
    // Text past the buffer is skipped, not stopped at, so the return value still reaches `stop` or
    // the end.
    for (; *s != '\0' && *s != stop; ++s)
        if (p->length + 1 < sizeof p->text)
            p->text[p->length++] = *s;
    p->text[p->length] = '\0';
    return s;
}

SMALL_CALLS void AddNumber(Phrase* p, uint32_t n)
{
    // Ten digits fit 4294967295, plus the NUL; they are written from the end, so 305 leaves i at
    // 7.
    char digits[11];
    unsigned i = sizeof digits - 1;
    digits[i] = '\0';
    do {
        digits[--i] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    Add(p, digits + i);
}

} // namespace tivrel
