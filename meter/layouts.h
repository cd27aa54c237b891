// The meter's line layouts, one row each. The line assembler (when the fields of a line are in)
// and the decode (what a line says) both read this table, and tivprobe takes from its row how
// it writes a reading, its decimals and its chart axis. A new layout is one row here.
//
// Positions are 1-based: position 1 holds the line feed that began the line ('^' below).
//
//   position      1        10        20
//                 |        |         |
//   pH line       ^pH  7.01   25.0 C        pH 7.01 at 25 degrees
//                  k  vvvvv   ttt           key 'p' at 2, value 5..9, temperature 13..15
//   mV line       ^ -123mV                  -123 mV, no temperature
//                  vvvvvk                   key 'm' at 7, value 2..6
//
// A line is of the first row whose key character stands at its key position. The decode reads
// the keys of the rows before it, its key and its fields, and nothing else; a line of no row
// says nothing (the last reading stands). The temperature field is three characters, so it
// reads whole degrees, cut toward zero ("24.9" reads "24.").
#pragma once
#include <string.h>

namespace tivrel {

constexpr unsigned LinePositions = 18; // a line to read holds positions 1..18
constexpr unsigned LongestLabel = 8;   // characters of the longest label

enum class LineKind : unsigned char { Other, PH, MV };

// A field of a line: its first position and its width; width 0 for a field the layout lacks.
struct FieldPlace {
    unsigned char first, width;
};

struct LineLayout {
    LineKind kind;
    char key;               // the character that marks a line of this layout ...
    unsigned char keyAt;    // ... at this position
    FieldPlace value;       // channel 0
    FieldPlace temperature; // channel 1, in degrees C
    unsigned char lastRead; // the last position of its key and fields
    const char* mainLabel;  // channel 0's label: the unit of its value
    const char* tempLabel;  // channel 1's label (Windows-1252), empty without a temperature
    unsigned char decimals; // of the value, as the meter shows it
    const char* shown;      // tivprobe's reading, {value} its number (UTF-8): "pH {value}"
    short axisLow, axisHigh; // the least range of its axis in tivprobe's chart; 0, 0: none
};

// clang-format off
inline constexpr LineLayout MeterLayoutRows[] = {
    // kind       key at  value    temperature last labels             decimals shown   axis
    {LineKind::PH, 'p', 2, {5, 5}, {13, 3},    15, "pH", "T(\xB0" "C)", 2, "pH {value}", 0, 14},
    {LineKind::MV, 'm', 7, {2, 5}, {0, 0},      7, "mV", "",            0, "{value} mV", 0, 0},
};
// clang-format on

// A table of layouts: the meter's, or one of a test's own.
struct LineLayouts {
    const LineLayout* rows;
    unsigned count;
};

inline constexpr LineLayouts MeterLayouts = {MeterLayoutRows,
                                             sizeof MeterLayoutRows / sizeof MeterLayoutRows[0]};

// The row whose main label is `label`; nullptr for none (the start labels "xxxxxxxx" included).
inline const LineLayout* LayoutOfLabel(const char* label, const LineLayouts& layouts = MeterLayouts)
{
    for (unsigned i = 0; i < layouts.count; ++i)
        if (strcmp(layouts.rows[i].mainLabel, label) == 0)
            return &layouts.rows[i];
    return nullptr;
}

// The row of `kind`; nullptr for none (kind Other).
inline const LineLayout* LayoutOfKind(LineKind kind, const LineLayouts& layouts = MeterLayouts)
{
    for (unsigned i = 0; i < layouts.count; ++i)
        if (layouts.rows[i].kind == kind)
            return &layouts.rows[i];
    return nullptr;
}

// ---- what a row must be: checked at compile time for the meter's table ----

constexpr unsigned LastOf(FieldPlace f) { return f.width ? f.first + f.width - 1u : 0u; }

constexpr unsigned TextLength(const char* s)
{
    unsigned n = 0;
    while (s[n])
        ++n;
    return n;
}

constexpr unsigned Larger(unsigned a, unsigned b) { return a > b ? a : b; }

constexpr bool SameText(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Whether `s` holds `part`.
constexpr bool Holds(const char* s, const char* part)
{
    for (; *s; ++s) {
        unsigned i = 0;
        while (part[i] && s[i] == part[i])
            ++i;
        if (part[i] == 0)
            return true;
    }
    return false;
}

constexpr bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A label that is also a CSS class name, as tivprobe's chart uses it: a letter, then letters,
// digits, '-' or '_' (no space, which would make it two classes).
constexpr bool ClassName(const char* s)
{
    if (!Letter(s[0]))
        return false;
    for (unsigned i = 1; s[i]; ++i)
        if (!Letter(s[i]) && !(s[i] >= '0' && s[i] <= '9') && s[i] != '-' && s[i] != '_')
            return false;
    return true;
}

// A key and fields within positions 2..18 (position 1 is the line feed), a value field, its
// last position that of its key and fields, labels that fit the driver's label buffers, a main
// label that is a class name, a reading that shows its value, an axis range in order.
constexpr bool SoundLayout(const LineLayout& r)
{
    const bool placed = r.keyAt >= 2 && r.value.width > 0 && r.value.first >= 2 &&
                        (r.temperature.width == 0 || r.temperature.first >= 2);
    const unsigned last = Larger(r.keyAt, Larger(LastOf(r.value), LastOf(r.temperature)));
    const bool labels = TextLength(r.mainLabel) <= LongestLabel && ClassName(r.mainLabel) &&
                        TextLength(r.tempLabel) <= LongestLabel;
    return r.kind != LineKind::Other && placed && r.lastRead == last && last <= LinePositions &&
           labels && Holds(r.shown, "{value}") && r.axisLow <= r.axisHigh;
}

// Sound rows, each with a kind and a main label of its own: tivprobe finds a row by either.
constexpr bool SoundLayouts(const LineLayouts& t)
{
    if (t.count == 0)
        return false;
    for (unsigned i = 0; i < t.count; ++i) {
        if (!SoundLayout(t.rows[i]))
            return false;
        for (unsigned j = 0; j < i; ++j)
            if (t.rows[j].kind == t.rows[i].kind ||
                SameText(t.rows[j].mainLabel, t.rows[i].mainLabel))
                return false;
    }
    return true;
}

static_assert(SoundLayouts(MeterLayouts), "a row of the meter's layouts is not sound");

} // namespace tivrel
