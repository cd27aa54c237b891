// The SVG chart of a run, and the polls it draws. Bounded whatever the readings: a week of
// polls keeps a bounded number of points, and any value the meter's lines can give (up to
// +-1.8e308) makes a chart of bounded size, every coordinate finite.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "meter/layouts.h"

struct Poll {
    double t;      // seconds since the load
    double v0, v1; // channels 0 and 1; NoValue for no value
    std::string label0, label1;
    long n = 0; // its place in the run, from 0 (set by AddPoll)
};

// The polls a chart draws: the newest always, and of the others one for each `stride` polls.
// Their channel 0 is read by the rows of `layouts`, whose main labels it carries.
struct ChartPolls {
    const tivrel::LineLayouts* layouts = &tivrel::MeterLayouts;
    std::vector<Poll> kept;
    long count = 0;  // every poll of the run
    long stride = 1; // polls n / stride is the group that keeps one
};

// The most points a chart keeps: a few per column of its plot.
constexpr size_t MostChartPoints = 2000;

// Adds a poll. Once more than `most` are kept, the groups double in size, and the points thin
// out evenly over the whole run; the newest poll always stays. Of the polls of a group, the
// one with the fewest readings stays (the first of them), so that a gap stays a gap rather
// than be drawn over.
void AddPoll(ChartPolls* polls, Poll p, size_t most = MostChartPoints);

// The chart: channel 0 on an axis for each layout whose readings it has (pH, mV), the left
// margin as wide as they need, the temperature on the right, the legend above the plot; its
// time axis ends at `endSeconds`, or at the last poll if later. While `running`, a script in
// it reloads it in a browser.
std::string Chart(const std::string& title, const std::string& started, const ChartPolls& polls,
                  double endSeconds, bool running);

// The values at which an axis from `lo` to `hi` has ticks: multiples of `step` from `lo`, at
// most MostTicks of them; only the two ends when the step is not finite, or too small for the
// doubles there to tell the ticks apart.
constexpr int MostTicks = 50;
std::vector<double> Ticks(double lo, double hi, double step);
