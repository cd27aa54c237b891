// The port of a library's file name, read by hand (no library call, no locale), and the texts
// of a port, filled from the patterns of driver/build.h with the port's number.
#include "driver/port_name.h"
#include "base/text.h"

namespace tivrel {

namespace {

// `text` begins with `prefix`, in any case; `*rest` is then what follows it.
bool BeginsWith(const char* text, const char* prefix, const char** rest)
{
    for (; *prefix != '\0'; ++text, ++prefix)
        if (LowerAscii(*text) != LowerAscii(*prefix))
            return false;
    *rest = text;
    return true;
}

// The place of the port number in the patterns of build.h.
constexpr char Marker = '\1';
#define MARKER "\1"

// Copies `pattern` into `out` (capacity bytes, always terminated) with n in decimal in place
// of the marker.
void Fill(char* out, unsigned capacity, const char* pattern, unsigned n)
{
    char digits[10];
    unsigned count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);

    unsigned i = 0;
    for (; *pattern != '\0'; ++pattern) {
        if (*pattern != Marker) {
            if (i + 1 < capacity)
                out[i++] = *pattern;
            continue;
        }
        for (unsigned d = count; d > 0; --d)
            if (i + 1 < capacity)
                out[i++] = digits[d - 1];
    }
    out[i] = '\0';
}

} // namespace

SMALL_CALLS unsigned PortOfFileName(const char* path, const char* extension)
{
    if (path == nullptr)
        return 0;
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;

    const char* p = nullptr;
    if (!BeginsWith(name, LibraryStem, &p) || *p < '1' || *p > '9')
        return 0;
    unsigned n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + unsigned(*p - '0');
        if (n > PORT_LAST)
            return 0;
    }
    const char* rest = nullptr;
    return n >= PORT_FIRST && BeginsWith(p, extension, &rest) && *rest == '\0' ? n : 0;
}

SMALL_CALLS PortTexts TextsOfPort(unsigned n)
{
    PortTexts texts;
    Fill(texts.name, sizeof texts.name,
         n <= PORT_LAST_SHORT_NAME ? BUILD_PORT_NAME(MARKER) : PORT_DEVICE_NAME(MARKER), n);
    Fill(texts.title, sizeof texts.title, BUILD_TITLE(MARKER), n);
    Fill(texts.detail, sizeof texts.detail, BUILD_DETAIL(MARKER), n);
    return texts;
}

} // namespace tivrel
