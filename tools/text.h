// Text helpers shared by the tools.
#pragma once

#include <cstdio>
#include <string>

// Bytes as printable text: printable ASCII as is, the rest as C escapes.
inline std::string Escape(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char buf[8];
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}
