// What the host program gets from the library, in one place: its "no value", how a field of a
// meter line becomes a host's value, how long a label may be, and how much input one call may
// take. The meter layer knows none of it: its decode says whether a field read (FieldNumber),
// and the driver answers the host from that.
#pragma once
#include "meter/layouts.h"
#include "meter/number.h"
#include <stdint.h>

namespace tivrel {

// The value for anything the meter cannot supply or that cannot be decoded, as the host takes
// it: a double (or single) -777.0, an integer -777.
constexpr double NoValue = -777.0;
constexpr int32_t NoValueInt = -777;

// A field's number as the host gets it: NoValue when the field did not read. (A field that
// reads -777 gives the same number, which the host takes as no value too.)
inline double HostValue(FieldNumber f) { return f.read ? f.number : NoValue; }

// The capacity of a label, its NUL included: the longest label of a line layout fits, and so
// do the labels at load ("xxxxxxxx").
constexpr unsigned LabelCapacity = 9;
static_assert(LabelCapacity > LongestLabel, "a label of a line layout does not fit");

// At most this many bytes are taken in one drain: a port that never stops delivering must not
// keep the caller forever. What is left stays queued for the next call.
constexpr unsigned long DrainLimit = 65536;

} // namespace tivrel
