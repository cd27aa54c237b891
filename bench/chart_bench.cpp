// tivprobe's chart over a long run: a poll a second, its chart rewritten every 2 s as the
// probe does. The cost of a poll (keeping it, and half a chart) and the memory it takes (the
// points kept, the chart's size) after a day and after a week of polls: flat, not growing with
// the run.
#include "bench/summary.h"
#include "driver/host_contract.h"
#include "tools/probe/chart.h"

#include <string>

using tivrel::NoValue;

namespace {

Poll At(long n)
{
    // A titration's slow swing, and the meter unplugged for an hour a day.
    const bool out = n % 86400 < 3600;
    return {double(n), out ? NoValue : 7 + double(n % 600) / 100, out ? NoValue : 25,
            out ? "xxxxxxxx" : "pH",
            out ? "xxxxxxx"
                : "T(\xB0"
                  "C)"};
}

// state.range(0) polls, then each iteration one more poll, and every second one a chart.
void PollAfter(benchmark::State& state)
{
    ChartPolls polls;
    long n = 0;
    for (; n < state.range(0); ++n)
        AddPoll(&polls, At(n));
    size_t bytes = 0;
    for (auto _ : state) {
        AddPoll(&polls, At(n));
        if (n++ % 2 == 0) {
            const std::string svg =
                Chart("titration", "2024-03-14 10:05:12", polls, double(n), true);
            bytes = svg.size();
            benchmark::DoNotOptimize(svg.data());
        }
    }
    state.counters["points"] = double(polls.kept.size());
    state.counters["chart_bytes"] = double(bytes);
}
BENCHMARK(PollAfter)->Arg(86400)->Arg(7 * 86400)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (!collector.Ran("PollAfter/86400") || !collector.Ran("PollAfter/604800")) {
        benchmark::Shutdown();
        return 0;
    }
    const auto& day = collector["PollAfter/86400"];
    const auto& week = collector["PollAfter/604800"];
    const double dayNs = CpuNanoseconds(day), weekNs = CpuNanoseconds(week);
    const double ratio = dayNs > 0 ? weekNs / dayNs : 0;
    SummaryRow("chart: a poll after a day (keep + half a chart)", Format("%.0f us", dayNs / 1000));
    SummaryRow("chart: a poll after a week", Format("%.0f us", weekNs / 1000));
    SummaryRow("chart: week / day, cost of a poll", Format("%.2fx", ratio), "<= 1.25x",
               ratio > 0 && ratio <= 1.25);
    const double points = collector.Counter("PollAfter/604800", "points");
    SummaryRow("chart: points kept after a week", Format("%.0f", points),
               "<= " + std::to_string(MostChartPoints), points > 0 && points <= MostChartPoints);
    SummaryRow("chart: its size after a week",
               Format("%.0f KiB", collector.Counter("PollAfter/604800", "chart_bytes") / 1024));
    benchmark::Shutdown();
    return 0;
}
