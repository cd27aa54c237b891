// The worked example of a new line layout: a conductivity line " 1413uS    25.0 C", made only
// for the tests, its key 'u' at 7, its value at 2..6 and its temperature at 13..15, added as
// one row after the meter's own in a copy of the whole table. tests/meter_test.cpp reads it
// with the library's assembler and decode, tests/probe_unit_test.cpp with tivprobe too.
#pragma once

#include "meter/layouts.h"

namespace newlayout {

using tivrel::LineKind;
using tivrel::LineLayout;
using tivrel::LineLayouts;
using tivrel::MeterLayouts;

// A kind that no row of the meter's has: one past the largest.
constexpr LineKind UnusedKind()
{
    unsigned largest = 0;
    for (unsigned i = 0; i < MeterLayouts.count; ++i)
        largest = tivrel::Larger(largest, unsigned(MeterLayouts.rows[i].kind));
    return LineKind(largest + 1);
}

constexpr LineKind Conductivity = UnusedKind();

// clang-format off
constexpr LineLayout ConductivityRow = {
    // kind       key at  value   temperature last labels             decimals shown  axis
    Conductivity, 'u', 7, {2, 5}, {13, 3},    15, "uS", "T(\xB0" "C)", 0, "{value} \xC2\xB5S", 0, 0};
// clang-format on

struct Rows {
    LineLayout rows[MeterLayouts.count + 1];
};

constexpr Rows WithConductivityRows = [] {
    Rows t{};
    for (unsigned i = 0; i < MeterLayouts.count; ++i)
        t.rows[i] = MeterLayouts.rows[i];
    t.rows[MeterLayouts.count] = ConductivityRow;
    return t;
}();

constexpr LineLayouts WithConductivity = {WithConductivityRows.rows, MeterLayouts.count + 1};
static_assert(SoundLayouts(WithConductivity), "the test's row is not sound");

// The largest key position of the meter's own rows: a line of none of them is taken there.
constexpr unsigned LastKeyPosition()
{
    unsigned last = 0;
    for (unsigned i = 0; i < MeterLayouts.count; ++i)
        last = tivrel::Larger(last, MeterLayouts.rows[i].keyAt);
    return last;
}

} // namespace newlayout
