// The SVG chart of a run.
#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "messages.h"
#include "meter/layouts.h"
#include "driver/host_contract.h"

using tivrel::LayoutOfLabel;
using tivrel::LineLayout;
using tivrel::LineLayouts;
using tivrel::NoValue;

using std::string;
using std::vector;

namespace {

// The readings a poll holds: channel 0 under the label of a line layout, and channel 1.
int Readings(const Poll& p, const LineLayouts& layouts)
{
    const bool unit = LayoutOfLabel(p.label0.c_str(), layouts) != nullptr;
    return (unit && p.v0 != NoValue ? 1 : 0) + (p.v1 != NoValue ? 1 : 0);
}

// Of two polls of a group, the one kept.
const Poll& Keeper(const Poll& a, const Poll& b, const LineLayouts& layouts)
{
    return Readings(b, layouts) < Readings(a, layouts) ? b : a;
}

} // namespace

void AddPoll(ChartPolls* polls, Poll p, size_t most)
{
    vector<Poll>& kept = polls->kept;
    p.n = polls->count++;
    // The newest so far becomes one of the others: one a group.
    const size_t k = kept.size();
    if (k >= 2 && kept[k - 2].n / polls->stride == kept[k - 1].n / polls->stride) {
        kept[k - 2] = Keeper(kept[k - 2], kept[k - 1], *polls->layouts);
        kept.pop_back();
    }
    kept.push_back(std::move(p));
    while (kept.size() > std::max<size_t>(most, 3)) {
        polls->stride *= 2;
        size_t to = 0;
        for (size_t i = 0; i + 1 < kept.size(); ++i) {
            if (to > 0 && kept[to - 1].n / polls->stride == kept[i].n / polls->stride)
                kept[to - 1] = Keeper(kept[to - 1], kept[i], *polls->layouts);
            else
                kept[to++] = kept[i];
        }
        kept[to++] = kept.back();
        kept.resize(to);
    }
}

vector<double> Ticks(double lo, double hi, double step)
{
    // Halves never overflow, where a difference of two large doubles may.
    const double parts = hi / step - lo / step;
    const bool fine = std::isfinite(step) && step > 0 && std::isfinite(parts) &&
                      parts <= MostTicks && lo + step != lo && hi - step != hi;
    if (!fine)
        return lo == hi ? vector<double>{lo} : vector<double>{lo, hi};
    vector<double> ticks;
    const int n = int(std::floor(parts + 1e-6));
    for (int i = 0; i <= n; ++i) {
        const double v = 2 * (lo / 2 + double(i) * (step / 2));
        if (std::isfinite(v))
            ticks.push_back(v);
    }
    return ticks;
}

namespace {

string XmlEscape(const string& s)
{
    string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// A step of 1, 2 or 5 times a power of ten near `raw`, the size of one part; finite for any
// finite `raw` (0 below the smallest power of ten that a double holds).
double NiceStep(double raw)
{
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    double r = raw / p;
    double step = r <= 1 ? p : r <= 2 ? 2 * p : r <= 5 ? 5 * p : 10 * p;
    return std::isfinite(step) ? step : raw;
}

// One vertical axis: the layout of its readings (none for the temperature), its unit, range,
// tick step and colour.
struct Axis {
    const LineLayout* row;
    string unit;
    double lo, hi, step;
    const char* colour;
    double x; // where it stands
};

// The axis of a layout's readings, before they are seen: at least its row's range.
Axis AxisOf(const LineLayout* row, const char* colour)
{
    const bool least = row->axisLow < row->axisHigh;
    const double lo = least ? row->axisLow : 1e300, hi = least ? row->axisHigh : -1e300;
    return {row, row->mainLabel, lo, hi, 0, colour, 0};
}

// Sets the step of an axis that shows [lo, hi] in about `want` parts, and widens the range to
// whole steps. A range too narrow for its size is first widened to a ten-thousandth of it, so
// that six digits tell its ticks apart.
void Scale(Axis* a, int want)
{
    const double size = std::max(std::fabs(a->lo), std::fabs(a->hi));
    const double least = std::max(1e-9, size * 1e-4);
    if (!(a->hi - a->lo >= least)) {
        const double mid = a->lo / 2 + a->hi / 2;
        a->lo = mid - least / 2;
        a->hi = mid + least / 2;
    }
    a->step = NiceStep(a->hi / want - a->lo / want);
    // Whole steps where they are doubles still; the range as it is where they are not.
    const double lo = std::floor(a->lo / a->step + 1e-9) * a->step;
    const double hi = std::ceil(a->hi / a->step - 1e-9) * a->step;
    if (std::isfinite(lo) && std::isfinite(hi)) {
        a->lo = lo;
        a->hi = hi;
    }
}

string TickText(double v, double step)
{
    // Enough decimals to tell ticks apart, at most 20 (past them, Plain writes six digits).
    const double decimals = step >= 1 || !(step > 0) ? 0 : std::ceil(-std::log10(step) - 1e-9);
    return Decimal(v, int(std::min(20.0, decimals)));
}

// A coordinate: finite, and within a few plot sizes of the picture whatever the value.
string Num(double v)
{
    if (!(v > -1e5))
        v = -1e5;
    if (v > 1e5)
        v = 1e5;
    char text[32];
    snprintf(text, sizeof text, "%.1f", v);
    return text;
}

} // namespace

string Chart(const string& title, const string& started, const ChartPolls& run, double endSeconds,
             bool running)
{
    const vector<Poll>& polls = run.kept;
    const LineLayouts& layouts = *run.layouts;
    const char* colours[] = {"#1f5fa8", "#2e7d32", "#6a3d9a"}; // the axes of the layouts
    const char* orange = "#c8561a";
    auto reading0 = [](const Poll& p, const string& unit) {
        return p.v0 != NoValue && p.label0 == unit;
    };
    // An axis for each layout that a reading has, in the order of the table; the first
    // layout's when none has. An axis shows at least the range of its row (pH: the scale).
    vector<Axis> axes;
    auto addAxis = [&](unsigned i) {
        axes.push_back(AxisOf(&layouts.rows[i], colours[i % (sizeof colours / sizeof colours[0])]));
    };
    for (unsigned i = 0; i < layouts.count; ++i)
        if (std::any_of(polls.begin(), polls.end(),
                        [&](const Poll& p) { return reading0(p, layouts.rows[i].mainLabel); }))
            addAxis(i);
    if (axes.empty())
        addAxis(0);
    // Each axis of channel 0 takes a band of the left margin, its ticks and its name.
    const double W = 900, H = 560, right = 80, top = 96, bottom = 56, band = 80;
    const double left = band * double(axes.size());
    const double pw = W - left - right, ph = H - top - bottom;
    for (size_t i = 0; i < axes.size(); ++i) {
        Axis& a = axes[i];
        a.x = left - band * double(i);
        for (const Poll& p : polls)
            if (reading0(p, a.unit))
                a.lo = std::min(a.lo, p.v0), a.hi = std::max(a.hi, p.v0);
        if (a.row->decimals == 0 && !(a.hi - a.lo >= 20)) { // whole units: at least 20 high
            double mid = std::round(a.lo / 2 + a.hi / 2);
            a.lo = mid - 10, a.hi = mid + 10;
        }
        Scale(&a, 7);
    }
    Axis temperature = {nullptr, "", 1e300, -1e300, 0, orange, 0};
    int shown = 0;
    double t1 = std::isfinite(endSeconds) ? endSeconds : 0;
    for (const Poll& p : polls) {
        t1 = std::max(t1, p.t);
        if (p.v1 != NoValue)
            temperature.lo = std::min(temperature.lo, p.v1),
            temperature.hi = std::max(temperature.hi, p.v1), ++shown;
        if (p.v0 != NoValue && LayoutOfLabel(p.label0.c_str(), layouts))
            ++shown;
    }
    if (temperature.lo > temperature.hi)
        temperature.lo = 15, temperature.hi = 30;
    if (!(temperature.hi - temperature.lo >= 5)) {
        double mid = temperature.lo / 2 + temperature.hi / 2;
        temperature.lo = mid - 2.5, temperature.hi = mid + 2.5;
    }
    Scale(&temperature, 5);
    // The time axis ends with the run; its ticks stay inside it.
    if (!(t1 > 0) || !std::isfinite(t1))
        t1 = 1;
    const double stepT = NiceStep(t1 / 8);
    auto x = [&](double t) { return left + t / t1 * pw; };
    auto y = [&](const Axis& a, double v) {
        return top + (a.hi / 2 - v / 2) / (a.hi / 2 - a.lo / 2) * ph;
    };
    auto y1 = [&](double v) { return y(temperature, v); };
    auto n = [](double v) { return Num(v); };

    string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"560\" "
         "viewBox=\"0 0 900 560\" font-family=\"Arial, Helvetica, sans-serif\" font-size=\"13\">\n";
    s += "<title>" + XmlEscape(title) + "</title>\n";
    if (running)
        s += "<script>setTimeout(function () { location.reload(); }, 2000);</script>\n";
    s += "<rect width=\"900\" height=\"560\" fill=\"white\"/>\n";
    s += "<text x=\"" + n(W / 2) +
         "\" y=\"28\" text-anchor=\"middle\" font-size=\"18\" "
         "font-weight=\"bold\">" +
         XmlEscape(title) + "</text>\n";
    string sub = Text(running ? Msg::ChartStartedRunning : Msg::ChartStarted,
                      {started, std::to_string(run.count)});
    s += "<text x=\"" + n(W / 2) + "\" y=\"50\" text-anchor=\"middle\" fill=\"#555\">" +
         XmlEscape(sub) + "</text>\n";
    // Grid (of the first axis and of time) and the frame.
    const Axis& first = axes[0];
    const vector<double> timeTicks = Ticks(0, t1, stepT);
    s += "<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    for (double v : Ticks(first.lo, first.hi, first.step))
        s += "<line x1=\"" + n(left) + "\" x2=\"" + n(left + pw) + "\" y1=\"" + n(y(first, v)) +
             "\" y2=\"" + n(y(first, v)) + "\"/>\n";
    for (double t : timeTicks)
        s += "<line x1=\"" + n(x(t)) + "\" x2=\"" + n(x(t)) + "\" y1=\"" + n(top) + "\" y2=\"" +
             n(top + ph) + "\"/>\n";
    s += "</g>\n";
    s += "<rect class=\"plot\" x=\"" + n(left) + "\" y=\"" + n(top) + "\" width=\"" + n(pw) +
         "\" height=\"" + n(ph) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    // The axes of channel 0: ticks, their values and the axis name.
    for (const Axis& a : axes) {
        if (a.x != left)
            s += "<line x1=\"" + n(a.x) + "\" x2=\"" + n(a.x) + "\" y1=\"" + n(top) + "\" y2=\"" +
                 n(top + ph) + "\" stroke=\"" + a.colour + "\"/>\n";
        for (double v : Ticks(a.lo, a.hi, a.step)) {
            s += "<line x1=\"" + n(a.x - 4) + "\" x2=\"" + n(a.x) + "\" y1=\"" + n(y(a, v)) +
                 "\" y2=\"" + n(y(a, v)) + "\" stroke=\"" + a.colour + "\"/>\n";
            s += "<text x=\"" + n(a.x - 8) + "\" y=\"" + n(y(a, v) + 4) +
                 "\" text-anchor=\"end\" fill=\"" + a.colour + "\">" + TickText(v, a.step) +
                 "</text>\n";
        }
        string name = Text(Msg::ChartAxis, {a.unit});
        s += "<text transform=\"translate(" + n(a.x - 56) + " " + n(top + ph / 2) +
             ") rotate(-90)\" text-anchor=\"middle\" fill=\"" + a.colour +
             "\" font-weight=\"bold\">" + XmlEscape(name) + "</text>\n";
    }
    for (double v : Ticks(temperature.lo, temperature.hi, temperature.step))
        s += "<text x=\"" + n(left + pw + 8) + "\" y=\"" + n(y1(v) + 4) + "\" fill=\"" + orange +
             "\">" + TickText(v, temperature.step) + "</text>\n";
    for (double t : timeTicks)
        s += "<text class=\"time-tick\" x=\"" + n(x(t)) + "\" y=\"" + n(top + ph + 20) +
             "\" text-anchor=\"middle\">" + TickText(t, stepT) + "</text>\n";
    s += "<text x=\"" + n(left + pw / 2) + "\" y=\"" + n(H - 12) + "\" text-anchor=\"middle\">" +
         XmlEscape(Text(Msg::ChartTime)) + "</text>\n";
    s += "<text transform=\"translate(" + n(W - 20) + " " + n(top + ph / 2) +
         ") rotate(90)\" "
         "text-anchor=\"middle\" fill=\"" +
         orange + "\" font-weight=\"bold\">" + XmlEscape(Text(Msg::ChartTemperature)) + "</text>\n";
    // The runs of readings: a gap where there was no value, or one in the other unit.
    auto curve = [&](const Axis* a) {
        string d;
        bool pen = false;
        for (const Poll& p : polls) {
            bool ok = a ? reading0(p, a->unit) : p.v1 != NoValue;
            if (!ok) {
                pen = false;
                continue;
            }
            d += (pen ? " L" : " M") + n(x(p.t)) + " " + n(a ? y(*a, p.v0) : y1(p.v1));
            pen = true;
        }
        return d.empty() ? d : d.substr(1);
    };
    string d1 = curve(nullptr);
    if (!d1.empty())
        s += "<path class=\"curve-temperature\" d=\"" + d1 + "\" fill=\"none\" stroke=\"" + orange +
             "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    for (const Axis& a : axes) {
        string d0 = curve(&a);
        if (!d0.empty())
            s += "<path class=\"curve-" + a.unit + "\" d=\"" + d0 + "\" fill=\"none\" stroke=\"" +
                 a.colour + "\" stroke-width=\"2\"/>\n";
    }
    if (polls.size() <= 200) { // each reading marked, so that a lone one shows too
        for (const Poll& p : polls) {
            if (p.v1 != NoValue)
                s += "<rect x=\"" + n(x(p.t) - 1.5) + "\" y=\"" + n(y1(p.v1) - 1.5) +
                     "\" width=\"3\" height=\"3\" fill=\"" + orange + "\"/>\n";
            for (const Axis& a : axes)
                if (reading0(p, a.unit))
                    s += "<circle cx=\"" + n(x(p.t)) + "\" cy=\"" + n(y(a, p.v0)) +
                         "\" r=\"2.5\" fill=\"" + a.colour + "\"/>\n";
        }
    }
    if (shown == 0)
        s += "<text x=\"" + n(left + pw / 2) + "\" y=\"" + n(top + ph / 2) +
             "\" text-anchor=\"middle\" font-size=\"16\" fill=\"#888\">" +
             XmlEscape(Text(Msg::ChartNoReading)) + "</text>\n";
    // The legend, in a row above the plot: it never hides a reading.
    double lx = left, ly = top - 14;
    auto item = [&](const string& name, const char* colour, bool dashed) {
        s += "<line x1=\"" + n(lx) + "\" x2=\"" + n(lx + 26) + "\" y1=\"" + n(ly - 4) + "\" y2=\"" +
             n(ly - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"" +
             (dashed ? "1.5\" stroke-dasharray=\"6 4\"/>\n" : "2\"/>\n");
        s += "<text x=\"" + n(lx + 32) + "\" y=\"" + n(ly) + "\">" + XmlEscape(name) + "</text>\n";
        lx += 32 + 8 * double(name.size()) + 24;
    };
    s += "<g class=\"legend\">\n";
    for (const Axis& a : axes)
        item(a.unit, a.colour, false);
    item(Text(Msg::ChartLegendTemperature), orange, true);
    s += "</g>\n</svg>\n";
    return s;
}
