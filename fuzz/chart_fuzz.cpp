// tivprobe's chart and number formats on any run of readings: the values that the meter's lines
// can give (the lines themselves go through the library's decode), and the ends of what a
// double holds (+-1e308, the largest, the smallest), at any times. For each:
//   - a chart is of bounded size, every number in it finite;
//   - a number is never cut: at most 15 characters, and it reads back as the value to six
//     digits, with either decimal mark;
//   - the polls kept are bounded, the newest among them, in the order of the run.
#include "driver/host_contract.h"
#include "meter/meter.h"
#include "tools/probe/chart.h"
#include "tools/probe/messages.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tivrel;

namespace {

void Expect(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "chart fuzz: %s\n", what);
        abort();
    }
}

const double Extremes[] = {0,
                           -0.0,
                           NoValue,
                           1e308,
                           -1e308,
                           1.7976931348623157e308,
                           -1.7976931348623157e308,
                           2.2250738585072014e-308,
                           4.9e-324,
                           1e17,
                           144115188075855877.0,
                           9e99,
                           -9e99,
                           1e-99,
                           7.01,
                           -123};

// A reading from a line of the meter's grammar made of the input, as the library decodes it:
// the label is the one the library gives, no value where a field does not read.
Poll FromLine(FuzzedDataProvider* in)
{
    const std::string text = in->ConsumeBytesAsString(in->ConsumeIntegralInRange<size_t>(0, 18));
    LineAssembler a = StartAssembler();
    MeterLine line = StartLine();
    const std::string framed = "\n" + text + "\r\n";
    AssembleLine(&a, reinterpret_cast<const unsigned char*>(framed.data()), unsigned(framed.size()),
                 &line);
    const Reading r = DecodeLine(line);
    Poll p;
    p.t = 0;
    p.v0 = r.value.read ? r.value.number : NoValue;
    p.v1 = r.temperature.read ? r.temperature.number : NoValue;
    p.label0 = r.kind == LineKind::Other ? "xxxxxxxx" : r.mainLabel;
    p.label1 = r.tempLabel;
    return p;
}

double Extreme(FuzzedDataProvider* in)
{
    return Extremes[in->ConsumeIntegralInRange<size_t>(0,
                                                       sizeof Extremes / sizeof Extremes[0] - 1)];
}

// `text` read back as a number, with either decimal mark.
double ReadBack(std::string text)
{
    for (char& c : text)
        if (c == ',')
            c = '.';
    return strtod(text.c_str(), nullptr);
}

void CheckNumber(double v, int decimals)
{
    const std::string plain = Plain(v, decimals);
    Expect(!plain.empty() && plain.size() <= 15, "a number is cut or too long");
    const double back = ReadBack(Decimal(v, decimals));
    // Fixed decimals round; six significant digits otherwise.
    const double near = std::max(std::pow(10.0, -decimals), std::fabs(v) * 1e-5);
    Expect(std::fabs(back - v) <= near, "a number does not read back as its value");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    SetLanguage(in.ConsumeBool() ? Lang::French : Lang::English);
    const size_t most = in.ConsumeIntegralInRange<size_t>(3, 64);
    ChartPolls polls;
    double t = 0;
    long added = 0;
    int charts = 0;
    while (in.remaining_bytes() > 0 && added < 4000) {
        Poll p;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
        case 1: p = FromLine(&in); break;
        case 2:
            p = {0, Extreme(&in), Extreme(&in),
                 MeterLayouts.rows[in.ConsumeIntegralInRange<unsigned>(0, MeterLayouts.count - 1)]
                     .mainLabel,
                 "T(\xB0"
                 "C)"};
            break;
        default: p = {0, NoValue, NoValue, "xxxxxxxx", "xxxxxxx"}; break;
        }
        // Times go on: by a little, by a lot, or by a week of seconds.
        const double steps[] = {0, 1e-9, 0.001, 1, 1000, 604800, 1e12};
        t += steps[in.ConsumeIntegralInRange<size_t>(0, sizeof steps / sizeof steps[0] - 1)];
        p.t = t;
        for (double v : {p.v0, p.v1})
            if (v != NoValue)
                for (int d : {0, 2})
                    CheckNumber(v, d);
        AddPoll(&polls, p, most);
        ++added;
        Expect(polls.kept.size() <= most, "more points kept than asked");
        Expect(polls.kept.back().t == t && polls.count == added, "the newest poll is not kept");
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0 && charts < 8) {
            ++charts;
            const double end = in.ConsumeBool() ? t : Extreme(&in);
            const std::string svg = Chart("t", "now", polls, end, in.ConsumeBool());
            Expect(svg.size() < 64 * 1024 + polls.kept.size() * 256, "a chart too large");
            Expect(svg.find("nan") == std::string::npos && svg.find("inf") == std::string::npos,
                   "a number in the chart is not finite");
        }
    }
    for (size_t i = 1; i < polls.kept.size(); ++i)
        Expect(polls.kept[i - 1].n < polls.kept[i].n, "the polls kept are out of order");
    return 0;
}
