// The meter's line layouts as the tests know them, written out here on their own from the
// lines the meter sends, not taken from meter/layouts.h: the tests and fuzzers that check the
// library's table (the stream fuzzer's rules, the cuts of a line in meter_test, the labels
// in heard_test and the probe fuzzer) read this one. A new layout is a row in meter/layouts.h
// and a row here.
#pragma once

#include <string>

namespace oracle {

struct Layout {
    char key;                        // the character that marks a line of this layout ...
    unsigned keyAt;                  // ... at this position (position 1 is the line feed)
    unsigned valueFirst, valueWidth; // channel 0's field
    unsigned tempFirst, tempWidth;   // channel 1's field; width 0 for none
    const char* mainLabel;
    const char* tempLabel; // Windows-1252
    // A line of the layout, from position 2, and what it reads (the temperature -777 for none).
    const char* example;
    double value, temperature;
};

// clang-format off
inline const Layout Layouts[] = {
    // key at  value   temperature labels                example               reads
    {'p', 2,   5, 5,   13, 3,      "pH", "T(\xB0" "C)", "pH  7.01   25.0 C",  7.01, 25},
    {'m', 7,   2, 5,   0, 0,       "mV", "",            " -123mV",            -123, -777},
};
// clang-format on

inline unsigned Later(unsigned a, unsigned b) { return a > b ? a : b; }

// The layout of a line, at[p] its position p (positions up to 18 readable): the first whose key
// stands at its position; nullptr for a line of none.
inline const Layout* LayoutOf(const unsigned char* at)
{
    for (const Layout& l : Layouts)
        if (at[l.keyAt] == static_cast<unsigned char>(l.key))
            return &l;
    return nullptr;
}

// The last position that the decode of the line reads: the keys of the layouts tried before its
// own, its key and its fields; for a line of no layout, every key.
inline unsigned LastRead(const unsigned char* at)
{
    unsigned last = 0;
    for (const Layout& l : Layouts) {
        last = Later(last, l.keyAt);
        if (at[l.keyAt] == static_cast<unsigned char>(l.key)) {
            last = Later(last, l.valueFirst + l.valueWidth - 1);
            return l.tempWidth ? Later(last, l.tempFirst + l.tempWidth - 1) : last;
        }
    }
    return last;
}

// The same for a line given from position 2, blank beyond its text.
inline unsigned LastRead(const std::string& text)
{
    unsigned char at[20];
    for (unsigned p = 0; p < sizeof at; ++p)
        at[p] = p >= 2 && p - 2 < text.size() ? static_cast<unsigned char>(text[p - 2]) : ' ';
    return LastRead(at);
}

// Whether `label` is the main label of a layout.
inline bool IsMainLabel(const std::string& label)
{
    for (const Layout& l : Layouts)
        if (label == l.mainLabel)
            return true;
    return false;
}

} // namespace oracle
