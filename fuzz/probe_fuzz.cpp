// Compares tivprobe's reading of received bytes (tools/probe/heard.h) with the library's on the
// same bytes. Whatever arrives, in reads of whatever sizes and with failing queries and reads
// mixed in (fuzz/fuzz_port.h), goes through the library's own path, its exports, channel-0
// readings and label queries at any moment; every byte that the library took in goes through
// the probe's judgement too. After each channel-0 reading:
//   - when the last line the library took is a pH or mV line, its value, temperature and label
//     are the probe's reading of that line, to the bit; when it is neither, the library still
//     shows what it showed before;
//   - a port lost (a failed query) leaves no value and the start labels, and the probe's
//     listening starts again;
//   - whenever the library shows a pH or mV reading, the probe has heard a line of the
//     meter's (or kept aside the part before the first line feed, which it does not judge);
//     and while the probe says that the library reads every one of them (Found), the library
//     shows "no value" under a pH or mV label only for a line whose value reads -777.
#include "driver/exports.h"
#include "driver/lifecycle.h"
#include "driver/measure.h"
#include "fuzz/fuzz_port.h"
#include "tests/layouts_oracle.h"
#include "tools/probe/heard.h"

#include <string.h>
#include <string>

using namespace tivrel;

namespace {

using fuzzport::Fail;

uint64_t Bits(double x)
{
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

void Expect(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

struct Shown {
    uint64_t value, temperature;
    std::string label;
};

Shown Now()
{
    const MeterState& m = LibraryMeter();
    return {Bits(m.mainValue), Bits(m.temperature), m.mainLabel};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzzport::Begin(&in);
    LibraryStart();
    Listener probe;

    // The probe's judgement costs a pass over each byte: a few polls are enough for floods.
    for (int step = 0; step < 32 && in.remaining_bytes() > 0; ++step) {
        const bool reading = in.ConsumeIntegral<uint8_t>() % 4 != 0;
        const Shown before = Now();
        const unsigned lost = fuzzport::Current().queryFailures;
        if (reading)
            ead(0);
        else
            nea(0); // takes in what arrived, decodes nothing
        if (fuzzport::Current().queryFailures != lost) {
            // The port was lost: the library is back to its picture at load, with nothing of
            // what came before; a probe would start a new listening on the port it opens next.
            const Shown after = Now();
            Expect(after.value == Bits(NoValue) && after.temperature == Bits(NoValue) &&
                       after.label == "xxxxxxxx",
                   "a lost port leaves a reading");
            probe = Listener();
            fuzzport::ForgetDelivered();
            continue;
        }
        const std::string& arrived = fuzzport::Current().delivered;
        Hear(&probe, arrived.data(), arrived.size());
        fuzzport::ForgetDelivered();
        const Heard h = Judge(probe, 0);
        const Shown after = Now();

        if (reading && h.latest.kind != LineKind::Other) {
            Expect(after.value == Bits(HostValue(h.latest.value)),
                   "value is not the probe's reading");
            Expect(after.temperature == Bits(HostValue(h.latest.temperature)),
                   "temperature is not the probe's reading");
            Expect(after.label == h.latest.mainLabel, "label is not the probe's reading");
        } else {
            Expect(after.value == before.value && after.temperature == before.temperature &&
                       after.label == before.label,
                   "reading changed without a pH or mV line");
        }
        // The library may show the part before the first line feed, which the probe does not
        // judge but keeps aside; and a line whose value reads -777 is a reading that the host
        // shows as none.
        const bool meterLabel = oracle::IsMainLabel(after.label);
        Expect(!meterLabel || h.meterLines > 0 || h.first.kind != LineKind::Other,
               "a reading the probe has no meter line for");
        Expect(!(meterLabel && after.value == Bits(NoValue)) || VerdictOf(h) != Found ||
                   h.meter.value.read,
               "the probe says every line reads, the library shows no value");
    }

    LibraryStop(false);
    return 0;
}
