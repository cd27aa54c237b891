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

// The picture and its margins; each axis of channel 0 takes a band of the left margin, its
// ticks and its name.
constexpr double W = 900, H = 560, Right = 80, Top = 96, Bottom = 56, Band = 80;
const char* const Orange = "#c8561a"; // the temperature's colour

bool Reading0(const Poll& p, const string& unit)
{
    return p.v0 != NoValue && p.label0 == unit;
}

// What a chart draws, before any SVG: the axes of channel 0, the temperature's, the plot's
// place and the time axis.
struct ChartModel {
    vector<Axis> axes;
    Axis temperature;
    double left, pw, ph; // the plot's left edge, width and height
    double t1, stepT;    // the end of the time axis and its tick step
    int shown;           // readings drawn

    double X(double t) const { return left + t / t1 * pw; }
    double Y(const Axis& a, double v) const
    {
        return Top + (a.hi / 2 - v / 2) / (a.hi / 2 - a.lo / 2) * ph;
    }
};

// An axis for each layout that a reading has, in the order of the table; the first layout's
// when none has. An axis shows at least the range of its row (pH: the scale), and its readings.
vector<Axis> MainAxes(const vector<Poll>& polls, const LineLayouts& layouts)
{
    const char* colours[] = {"#1f5fa8", "#2e7d32", "#6a3d9a"};
    vector<Axis> axes;
    auto addAxis = [&](unsigned i) {
        axes.push_back(AxisOf(&layouts.rows[i], colours[i % (sizeof colours / sizeof colours[0])]));
    };
    for (unsigned i = 0; i < layouts.count; ++i)
        if (std::any_of(polls.begin(), polls.end(),
                        [&](const Poll& p) { return Reading0(p, layouts.rows[i].mainLabel); }))
            addAxis(i);
    if (axes.empty())
        addAxis(0);
    const double left = Band * double(axes.size());
    for (size_t i = 0; i < axes.size(); ++i) {
        Axis& a = axes[i];
        a.x = left - Band * double(i);
        for (const Poll& p : polls)
            if (Reading0(p, a.unit))
                a.lo = std::min(a.lo, p.v0), a.hi = std::max(a.hi, p.v0);
        if (a.row->decimals == 0 && !(a.hi - a.lo >= 20)) { // whole units: at least 20 high
            double mid = std::round(a.lo / 2 + a.hi / 2);
            a.lo = mid - 10, a.hi = mid + 10;
        }
        Scale(&a, 7);
    }
    return axes;
}

// The temperature's axis: its readings, at least 5 degrees; 15 to 30 without any.
Axis TemperatureAxis(const vector<Poll>& polls)
{
    Axis temperature = {nullptr, "", 1e300, -1e300, 0, Orange, 0};
    for (const Poll& p : polls)
        if (p.v1 != NoValue)
            temperature.lo = std::min(temperature.lo, p.v1),
            temperature.hi = std::max(temperature.hi, p.v1);
    if (temperature.lo > temperature.hi)
        temperature.lo = 15, temperature.hi = 30;
    if (!(temperature.hi - temperature.lo >= 5)) {
        double mid = temperature.lo / 2 + temperature.hi / 2;
        temperature.lo = mid - 2.5, temperature.hi = mid + 2.5;
    }
    Scale(&temperature, 5);
    return temperature;
}

ChartModel ModelOf(const ChartPolls& run, double endSeconds)
{
    const vector<Poll>& polls = run.kept;
    ChartModel m;
    m.axes = MainAxes(polls, *run.layouts);
    m.temperature = TemperatureAxis(polls);
    m.left = Band * double(m.axes.size());
    m.pw = W - m.left - Right, m.ph = H - Top - Bottom;
    m.shown = 0;
    // The time axis ends with the run; its ticks stay inside it.
    m.t1 = std::isfinite(endSeconds) ? endSeconds : 0;
    for (const Poll& p : polls) {
        m.t1 = std::max(m.t1, p.t);
        if (p.v1 != NoValue)
            ++m.shown;
        if (p.v0 != NoValue && LayoutOfLabel(p.label0.c_str(), *run.layouts))
            ++m.shown;
    }
    if (!(m.t1 > 0) || !std::isfinite(m.t1))
        m.t1 = 1;
    m.stepT = NiceStep(m.t1 / 8);
    return m;
}

// The SVG's head: the title, and when it started with the number of polls.
string SvgHead(const string& title, const string& started, long count, bool running)
{
    string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"560\" "
         "viewBox=\"0 0 900 560\" font-family=\"Arial, Helvetica, sans-serif\" font-size=\"13\">\n";
    s += "<title>" + XmlEscape(title) + "</title>\n";
    if (running)
        s += "<script>setTimeout(function () { location.reload(); }, 2000);</script>\n";
    s += "<rect width=\"900\" height=\"560\" fill=\"white\"/>\n";
    s += "<text x=\"" + Num(W / 2) +
         "\" y=\"28\" text-anchor=\"middle\" font-size=\"18\" "
         "font-weight=\"bold\">" +
         XmlEscape(title) + "</text>\n";
    string sub = Text(running ? Msg::ChartStartedRunning : Msg::ChartStarted,
                      {started, std::to_string(count)});
    s += "<text x=\"" + Num(W / 2) + "\" y=\"50\" text-anchor=\"middle\" fill=\"#555\">" +
         XmlEscape(sub) + "</text>\n";
    return s;
}

// The grid (of the first axis and of time) and the frame.
string SvgGrid(const ChartModel& m)
{
    auto n = [](double v) { return Num(v); };
    const Axis& first = m.axes[0];
    string s = "<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    for (double v : Ticks(first.lo, first.hi, first.step))
        s += "<line x1=\"" + n(m.left) + "\" x2=\"" + n(m.left + m.pw) + "\" y1=\"" +
             n(m.Y(first, v)) + "\" y2=\"" + n(m.Y(first, v)) + "\"/>\n";
    for (double t : Ticks(0, m.t1, m.stepT))
        s += "<line x1=\"" + n(m.X(t)) + "\" x2=\"" + n(m.X(t)) + "\" y1=\"" + n(Top) +
             "\" y2=\"" + n(Top + m.ph) + "\"/>\n";
    s += "</g>\n";
    s += "<rect class=\"plot\" x=\"" + n(m.left) + "\" y=\"" + n(Top) + "\" width=\"" + n(m.pw) +
         "\" height=\"" + n(m.ph) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    return s;
}

// The axes: those of channel 0 with their ticks, values and names; the temperature's and the
// time's ticks and names.
string SvgAxes(const ChartModel& m)
{
    auto n = [](double v) { return Num(v); };
    const double top = Top, ph = m.ph, left = m.left, pw = m.pw;
    string s;
    for (const Axis& a : m.axes) {
        if (a.x != left)
            s += "<line x1=\"" + n(a.x) + "\" x2=\"" + n(a.x) + "\" y1=\"" + n(top) + "\" y2=\"" +
                 n(top + ph) + "\" stroke=\"" + a.colour + "\"/>\n";
        for (double v : Ticks(a.lo, a.hi, a.step)) {
            s += "<line x1=\"" + n(a.x - 4) + "\" x2=\"" + n(a.x) + "\" y1=\"" + n(m.Y(a, v)) +
                 "\" y2=\"" + n(m.Y(a, v)) + "\" stroke=\"" + a.colour + "\"/>\n";
            s += "<text x=\"" + n(a.x - 8) + "\" y=\"" + n(m.Y(a, v) + 4) +
                 "\" text-anchor=\"end\" fill=\"" + a.colour + "\">" + TickText(v, a.step) +
                 "</text>\n";
        }
        string name = Text(Msg::ChartAxis, {a.unit});
        s += "<text transform=\"translate(" + n(a.x - 56) + " " + n(top + ph / 2) +
             ") rotate(-90)\" text-anchor=\"middle\" fill=\"" + a.colour +
             "\" font-weight=\"bold\">" + XmlEscape(name) + "</text>\n";
    }
    const Axis& temperature = m.temperature;
    for (double v : Ticks(temperature.lo, temperature.hi, temperature.step))
        s += "<text x=\"" + n(left + pw + 8) + "\" y=\"" + n(m.Y(temperature, v) + 4) +
             "\" fill=\"" + Orange + "\">" + TickText(v, temperature.step) + "</text>\n";
    for (double t : Ticks(0, m.t1, m.stepT))
        s += "<text class=\"time-tick\" x=\"" + n(m.X(t)) + "\" y=\"" + n(top + ph + 20) +
             "\" text-anchor=\"middle\">" + TickText(t, m.stepT) + "</text>\n";
    s += "<text x=\"" + n(left + pw / 2) + "\" y=\"" + n(H - 12) + "\" text-anchor=\"middle\">" +
         XmlEscape(Text(Msg::ChartTime)) + "</text>\n";
    s += "<text transform=\"translate(" + n(W - 20) + " " + n(top + ph / 2) +
         ") rotate(90)\" "
         "text-anchor=\"middle\" fill=\"" +
         Orange + "\" font-weight=\"bold\">" + XmlEscape(Text(Msg::ChartTemperature)) + "</text>\n";
    return s;
}

// The path of one curve: channel 0 on axis `a`, or the temperature when null. A gap where
// there was no value, or one in the other unit.
string CurvePath(const ChartModel& m, const vector<Poll>& polls, const Axis* a)
{
    string d;
    bool pen = false;
    for (const Poll& p : polls) {
        bool ok = a ? Reading0(p, a->unit) : p.v1 != NoValue;
        if (!ok) {
            pen = false;
            continue;
        }
        d += (pen ? " L" : " M") + Num(m.X(p.t)) + " " +
             Num(a ? m.Y(*a, p.v0) : m.Y(m.temperature, p.v1));
        pen = true;
    }
    return d.empty() ? d : d.substr(1);
}

// The runs of readings, each reading marked when they are few, or the words for none.
string SvgCurves(const ChartModel& m, const vector<Poll>& polls)
{
    auto n = [](double v) { return Num(v); };
    string s;
    string d1 = CurvePath(m, polls, nullptr);
    if (!d1.empty())
        s += "<path class=\"curve-temperature\" d=\"" + d1 + "\" fill=\"none\" stroke=\"" + Orange +
             "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    for (const Axis& a : m.axes) {
        string d0 = CurvePath(m, polls, &a);
        if (!d0.empty())
            s += "<path class=\"curve-" + a.unit + "\" d=\"" + d0 + "\" fill=\"none\" stroke=\"" +
                 a.colour + "\" stroke-width=\"2\"/>\n";
    }
    if (polls.size() <= 200) { // each reading marked, so that a lone one shows too
        for (const Poll& p : polls) {
            if (p.v1 != NoValue)
                s += "<rect x=\"" + n(m.X(p.t) - 1.5) + "\" y=\"" +
                     n(m.Y(m.temperature, p.v1) - 1.5) + "\" width=\"3\" height=\"3\" fill=\"" +
                     Orange + "\"/>\n";
            for (const Axis& a : m.axes)
                if (Reading0(p, a.unit))
                    s += "<circle cx=\"" + n(m.X(p.t)) + "\" cy=\"" + n(m.Y(a, p.v0)) +
                         "\" r=\"2.5\" fill=\"" + a.colour + "\"/>\n";
        }
    }
    if (m.shown == 0)
        s += "<text x=\"" + n(m.left + m.pw / 2) + "\" y=\"" + n(Top + m.ph / 2) +
             "\" text-anchor=\"middle\" font-size=\"16\" fill=\"#888\">" +
             XmlEscape(Text(Msg::ChartNoReading)) + "</text>\n";
    return s;
}

// The legend, in a row above the plot: it never hides a reading.
string SvgLegend(const ChartModel& m)
{
    auto n = [](double v) { return Num(v); };
    string s;
    double lx = m.left, ly = Top - 14;
    auto item = [&](const string& name, const char* colour, bool dashed) {
        s += "<line x1=\"" + n(lx) + "\" x2=\"" + n(lx + 26) + "\" y1=\"" + n(ly - 4) + "\" y2=\"" +
             n(ly - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"" +
             (dashed ? "1.5\" stroke-dasharray=\"6 4\"/>\n" : "2\"/>\n");
        s += "<text x=\"" + n(lx + 32) + "\" y=\"" + n(ly) + "\">" + XmlEscape(name) + "</text>\n";
        lx += 32 + 8 * double(name.size()) + 24;
    };
    s += "<g class=\"legend\">\n";
    for (const Axis& a : m.axes)
        item(a.unit, a.colour, false);
    item(Text(Msg::ChartLegendTemperature), Orange, true);
    s += "</g>\n";
    return s;
}

} // namespace

string Chart(const string& title, const string& started, const ChartPolls& run, double endSeconds,
             bool running)
{
    const ChartModel m = ModelOf(run, endSeconds);
    return SvgHead(title, started, run.count, running) + SvgGrid(m) + SvgAxes(m) +
           SvgCurves(m, run.kept) + SvgLegend(m) + "</svg>\n";
}
