#include "base/text.h"

namespace tivrel {

void SetText(char* dst, unsigned capacity, const char* src)
{
    unsigned i = 0;
    for (; i + 1 < capacity && src[i] != '\0'; ++i)
        dst[i] = src[i];
    dst[i] = '\0';
}

} // namespace tivrel
