// The settings that a mode string names ("baud=4800 parity=n data=8 stop=1", the form that
// Windows' BuildCommDCBA reads): the one reading of it outside Windows, for the POSIX serial
// seam and for the tools that show or try settings. Pure, and constexpr, so that a build's
// mode string can be checked when it is compiled.
#pragma once
#include "base/text.h"

namespace tivrel {

// What a mode string says. A setting that it does not name is 0 (the port keeps its own).
struct SerialMode {
    unsigned long baud; // bits per second
    char parity;        // 'n', 'e' or 'o'
    unsigned data;      // data bits, 5 to 8
    unsigned stop;      // stop bits, 1 or 2
    bool whole;         // every word is one of these keys with a value of its kind
};

namespace mode_detail {

// Whether the word [at, end) is `key` followed by '=', in any case; `*value` is then where its
// value begins.
constexpr bool IsKey(const char* at, const char* end, const char* key, const char** value)
{
    for (; *key != '\0'; ++at, ++key)
        if (at == end || LowerAscii(*at) != *key)
            return false;
    *value = at + 1;
    return at != end && *at == '=';
}

// The number in [at, end): digits only, at most seven of them; 0 when it is not one.
constexpr unsigned long Number(const char* at, const char* end)
{
    unsigned long n = 0;
    if (at == end || end - at > 7)
        return 0;
    for (; at != end; ++at) {
        if (*at < '0' || *at > '9')
            return 0;
        n = n * 10 + unsigned(*at - '0');
    }
    return n;
}

// Reads one key=value word [at, end) into *m; false when it is not one of the four keys with
// a value of its kind, and *m is then unchanged.
constexpr bool ReadWord(const char* at, const char* end, SerialMode* m)
{
    const char* v = nullptr;
    if (IsKey(at, end, "baud", &v)) {
        const unsigned long baud = Number(v, end);
        m->baud = baud != 0 ? baud : m->baud;
        return baud != 0;
    }
    if (IsKey(at, end, "parity", &v)) {
        const char p = end - v == 1 ? LowerAscii(*v) : '\0';
        const bool known = p == 'n' || p == 'e' || p == 'o';
        m->parity = known ? p : m->parity;
        return known;
    }
    if (IsKey(at, end, "data", &v)) {
        const unsigned long data = Number(v, end);
        const bool known = data >= 5 && data <= 8;
        m->data = known ? unsigned(data) : m->data;
        return known;
    }
    if (IsKey(at, end, "stop", &v)) {
        const unsigned long stop = Number(v, end);
        const bool known = stop == 1 || stop == 2;
        m->stop = known ? unsigned(stop) : m->stop;
        return known;
    }
    return false;
}

} // namespace mode_detail

// Reads a mode string: blank-separated key=value words, keys and values in any case, in any
// order, a later word over an earlier one. A word that is not one of the four keys with a value
// of its kind is passed over, and makes `whole` false.
constexpr SerialMode ParseMode(const char* mode)
{
    SerialMode m = {0, '\0', 0, 0, true};
    const char* p = mode;
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        const char* end = p;
        while (*end != '\0' && *end != ' ')
            ++end;
        m.whole = mode_detail::ReadWord(p, end, &m) && m.whole;
        p = end;
    }
    return m;
}

} // namespace tivrel
