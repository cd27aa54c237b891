// A poll with nothing waiting: ea(0) against the bare port query it rests on, FIONREAD on the
// same pseudo-terminal descriptor, in the same run. The paired benchmark alternates blocks of
// the two so that both see the same machine state, and times them by the thread's processor
// time; the median of its ratio over the repetitions is the figure reported. Twice: for an
// active port, whose meter sends a line every second (taken in between the timed blocks), and
// for a silent one, which the library opens again every 10 s.
#include "bench/pty_port.h"
#include "bench/summary.h"
#include "driver/exports.h"

#include <stdio.h>
#include <string>
#include <time.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

Pty meter;
int portFd = -1;

void BareQuery(benchmark::State& state)
{
    for (auto _ : state) {
        int n = 0;
        ioctl(portFd, FIONREAD, &n);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BareQuery);

void IdleEa(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ea(0));
}
BENCHMARK(IdleEa);

double MonotonicSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor time of this thread (user and system), which other work on a shared machine does
// not add to.
double ThreadNanoseconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The library's descriptor of the port: a silent port is opened again every 10 s.
int LibraryDescriptor()
{
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[256];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == meter.path && fd != portFd)
            return fd;
    }
    return portFd;
}

void IdleEaAgainstBareQuery(benchmark::State& state)
{
    const bool active = state.range(0) != 0;
    constexpr int Block = 200;
    double query = 0, poll = 0, lineSent = 0;
    bool eaFirst = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (active && MonotonicSeconds() - lineSent >= 1.0) {
            SendAndWait(meter, portFd, "pH  7.01   25.0 C\r\n");
            benchmark::DoNotOptimize(ea(0));
            lineSent = MonotonicSeconds();
        }
        portFd = LibraryDescriptor();
        state.ResumeTiming();
        for (int pass = 0; pass < 2; ++pass) {
            const double t0 = ThreadNanoseconds();
            if ((pass == 0) == eaFirst) {
                for (int i = 0; i < Block; ++i)
                    benchmark::DoNotOptimize(ea(0));
                poll += ThreadNanoseconds() - t0;
            } else {
                for (int i = 0; i < Block; ++i) {
                    int n = 0;
                    ioctl(portFd, FIONREAD, &n);
                    benchmark::DoNotOptimize(n);
                }
                query += ThreadNanoseconds() - t0;
            }
        }
        eaFirst = !eaFirst;
    }
    const double calls = double(state.iterations()) * Block;
    state.counters["query_ns"] = query / calls;
    state.counters["ea_ns"] = poll / calls;
    state.counters["ratio"] = poll / query;
}
// Repeated: on a shared machine the figure moves with the load. Argument 1: an active port.
BENCHMARK(IdleEaAgainstBareQuery)->Arg(1)->Arg(0)->MinTime(1.0)->Repetitions(7);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!OpenLibraryPort(&meter, &portFd)) {
        fprintf(stderr, "port_bench: cannot set up the pseudo-terminal port\n");
        return 1;
    }
    Collector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    for (const char* port : {"active", "silent"}) {
        const std::string name =
            std::string("IdleEaAgainstBareQuery/") + (port[0] == 'a' ? "1" : "0");
        if (!runs.Ran(name))
            continue;
        const auto ratio = runs.Repeated(name, "ratio");
        SummaryRow(std::string("ea(0), nothing waiting (pty, ") + port + " port), median",
                   Format("%.0f ns", runs.Repeated(name, "ea_ns").median));
        SummaryRow("bare FIONREAD on the same pty, median",
                   Format("%.0f ns", runs.Repeated(name, "query_ns").median));
        SummaryRow(std::string("ratio ea(0) / bare query, ") + port + ", median of 7",
                   Format("%.3fx", ratio.median), "<= 1.02x", ratio.median <= 1.02);
        SummaryRow("  least .. greatest of the 7",
                   Format("%.3f", ratio.least) + " .. " + Format("%.3f", ratio.greatest));
    }
    benchmark::Shutdown();
    return 0;
}
