// The readings of a run: their text on screen, the CSV file and the SVG chart.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "meter/layouts.h"
#include "platform.h"
#include "probe.h"

using tivrel::LayoutOfLabel;
using tivrel::LineKind;
using tivrel::LineLayout;
using tivrel::MeterLayouts;

using std::string;
using std::vector;

string Pad(const string& text, size_t width)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n >= width ? text : text + string(width - n, ' ');
}

// The library's labels before any line: all 'x'.
bool Placeholder(const string& label)
{
    return !label.empty() && label.find_first_not_of('x') == string::npos;
}

string Fixed(double v, const string& label, bool temperature)
{
    if (v == -777.0)
        return "";
    if (temperature)
        return Format("%.0f", v);
    if (const LineLayout* row = LayoutOfLabel(label.c_str()))
        return Format(("%." + std::to_string(row->decimals) + "f").c_str(), v);
    return Format("%.10g", v);
}

string Localized(const string& number)
{
    string s = number;
    if (CurrentLanguage() == Lang::French)
        std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

string LocalTime()
{
    time_t now = time(nullptr);
    struct tm local;
    LocalClock(now, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

string Csv::Number(const string& text) const
{
    string s = text;
    if (french)
        std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

bool Csv::Row(const vector<string>& fields)
{
    string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? (french ? ";" : ",") : "") + fields[i];
    return Put(f, line + "\r\n");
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

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `want` parts.
double NiceStep(double span, int want)
{
    double raw = span / want;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    return raw / p <= 1 ? p : raw / p <= 2 ? 2 * p : raw / p <= 5 ? 5 * p : 10 * p;
}

// Ticks at NiceStep across [lo, hi], which is widened to whole ticks.
double TickStep(double* lo, double* hi, int want)
{
    if (*hi - *lo < 1e-9) {
        *lo -= 1;
        *hi += 1;
    }
    double step = NiceStep(*hi - *lo, want);
    *lo = std::floor(*lo / step + 1e-9) * step;
    *hi = std::ceil(*hi / step - 1e-9) * step;
    return step;
}

string TickText(double v, double step)
{
    int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
    char f[16];
    snprintf(f, sizeof f, "%%.%df", decimals);
    string s = Format(f, v);
    return Localized(s == "-0" ? "0" : s);
}

// One vertical axis of channel 0: its layout, unit, range and colour.
struct Axis {
    const LineLayout* row;
    string unit;
    double lo, hi, step;
    const char* colour;
    double x; // where it stands
};

} // namespace

// The chart of the run: channel 0 over time on the left, in pH and in mV each on an axis of
// its own, the temperature on the right; the legend above the plot.
string Chart(const string& title, const string& started, const vector<Poll>& polls,
             double endSeconds, bool running)
{
    const char* colours[] = {"#1f5fa8", "#2e7d32", "#6a3d9a"}; // the axes of the layouts
    const char* orange = "#c8561a";
    auto reading0 = [](const Poll& p, const string& unit) {
        return p.v0 != -777.0 && p.label0 == unit;
    };
    // An axis for each layout that a reading has, in the order of the table; the first
    // layout's when none has. A pH axis shows at least the whole scale.
    vector<Axis> axes;
    auto addAxis = [&](unsigned i) {
        const LineLayout* row = &MeterLayouts.rows[i];
        const bool scale = row->kind == LineKind::PH;
        axes.push_back({row, row->mainLabel, scale ? 0 : 1e300, scale ? 14 : -1e300, 0,
                        colours[i % (sizeof colours / sizeof colours[0])], 0});
    };
    for (unsigned i = 0; i < MeterLayouts.count; ++i)
        if (std::any_of(polls.begin(), polls.end(),
                        [&](const Poll& p) { return reading0(p, MeterLayouts.rows[i].mainLabel); }))
            addAxis(i);
    if (axes.empty())
        addAxis(0);
    const double W = 900, H = 560, right = 80, top = 96, bottom = 56;
    const double left = axes.size() > 1 ? 160 : 80;
    const double pw = W - left - right, ph = H - top - bottom;
    for (size_t i = 0; i < axes.size(); ++i) {
        Axis& a = axes[i];
        a.x = left - 80 * double(i);
        for (const Poll& p : polls)
            if (reading0(p, a.unit))
                a.lo = std::min(a.lo, p.v0), a.hi = std::max(a.hi, p.v0);
        if (a.row->decimals == 0 && a.hi - a.lo < 20) { // whole units: at least 20 high
            double mid = std::round((a.hi + a.lo) / 2);
            a.lo = mid - 10, a.hi = mid + 10;
        }
        a.step = TickStep(&a.lo, &a.hi, 7);
    }
    double lo1 = 1e300, hi1 = -1e300;
    int shown = 0;
    double t1 = endSeconds;
    for (const Poll& p : polls) {
        t1 = std::max(t1, p.t);
        if (p.v1 != -777.0)
            lo1 = std::min(lo1, p.v1), hi1 = std::max(hi1, p.v1), ++shown;
        if (p.v0 != -777.0 && LayoutOfLabel(p.label0.c_str()))
            ++shown;
    }
    if (lo1 > hi1)
        lo1 = 15, hi1 = 30;
    if (hi1 - lo1 < 5) {
        double mid = (hi1 + lo1) / 2;
        lo1 = mid - 2.5, hi1 = mid + 2.5;
    }
    double step1 = TickStep(&lo1, &hi1, 5);
    // The time axis ends with the run; its ticks stay inside it.
    if (t1 <= 0)
        t1 = 1;
    double stepT = NiceStep(t1, 8);
    auto x = [&](double t) { return left + t / t1 * pw; };
    auto y = [&](const Axis& a, double v) { return top + (a.hi - v) / (a.hi - a.lo) * ph; };
    auto y1 = [&](double v) { return top + (hi1 - v) / (hi1 - lo1) * ph; };
    auto num = [](double v) { return Format("%.1f", v); };

    string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"560\" "
         "viewBox=\"0 0 900 560\" font-family=\"Arial, Helvetica, sans-serif\" font-size=\"13\">\n";
    s += "<title>" + XmlEscape(title) + "</title>\n";
    if (running)
        s += "<script>setTimeout(function () { location.reload(); }, 2000);</script>\n";
    s += "<rect width=\"900\" height=\"560\" fill=\"white\"/>\n";
    s += "<text x=\"" + num(W / 2) +
         "\" y=\"28\" text-anchor=\"middle\" font-size=\"18\" "
         "font-weight=\"bold\">" +
         XmlEscape(title) + "</text>\n";
    string sub = Text(running ? Msg::ChartStartedRunning : Msg::ChartStarted,
                      {started, std::to_string(polls.size())});
    s += "<text x=\"" + num(W / 2) + "\" y=\"50\" text-anchor=\"middle\" fill=\"#555\">" +
         XmlEscape(sub) + "</text>\n";
    // Grid (of the first axis and of time) and the frame.
    const Axis& first = axes[0];
    s += "<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    for (double v = first.lo; v <= first.hi + first.step / 2; v += first.step)
        s += "<line x1=\"" + num(left) + "\" x2=\"" + num(left + pw) + "\" y1=\"" +
             num(y(first, v)) + "\" y2=\"" + num(y(first, v)) + "\"/>\n";
    for (double t = 0; t <= t1 + stepT * 1e-6; t += stepT)
        s += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(top) +
             "\" y2=\"" + num(top + ph) + "\"/>\n";
    s += "</g>\n";
    s += "<rect class=\"plot\" x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(pw) +
         "\" height=\"" + num(ph) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    // The axes of channel 0: ticks, their values and the axis name.
    for (const Axis& a : axes) {
        if (a.x != left)
            s += "<line x1=\"" + num(a.x) + "\" x2=\"" + num(a.x) + "\" y1=\"" + num(top) +
                 "\" y2=\"" + num(top + ph) + "\" stroke=\"" + a.colour + "\"/>\n";
        for (double v = a.lo; v <= a.hi + a.step / 2; v += a.step) {
            s += "<line x1=\"" + num(a.x - 4) + "\" x2=\"" + num(a.x) + "\" y1=\"" + num(y(a, v)) +
                 "\" y2=\"" + num(y(a, v)) + "\" stroke=\"" + a.colour + "\"/>\n";
            s += "<text x=\"" + num(a.x - 8) + "\" y=\"" + num(y(a, v) + 4) +
                 "\" text-anchor=\"end\" fill=\"" + a.colour + "\">" + TickText(v, a.step) +
                 "</text>\n";
        }
        string name = Text(a.row->kind == LineKind::PH ? Msg::ChartPh : Msg::ChartMv);
        s += "<text transform=\"translate(" + num(a.x - 56) + " " + num(top + ph / 2) +
             ") rotate(-90)\" text-anchor=\"middle\" fill=\"" + a.colour +
             "\" font-weight=\"bold\">" + XmlEscape(name) + "</text>\n";
    }
    for (double v = lo1; v <= hi1 + step1 / 2; v += step1)
        s += "<text x=\"" + num(left + pw + 8) + "\" y=\"" + num(y1(v) + 4) + "\" fill=\"" +
             orange + "\">" + TickText(v, step1) + "</text>\n";
    for (double t = 0; t <= t1 + stepT * 1e-6; t += stepT)
        s += "<text class=\"time-tick\" x=\"" + num(x(t)) + "\" y=\"" + num(top + ph + 20) +
             "\" text-anchor=\"middle\">" + TickText(t, stepT) + "</text>\n";
    s += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(H - 12) +
         "\" text-anchor=\"middle\">" + XmlEscape(Text(Msg::ChartTime)) + "</text>\n";
    s += "<text transform=\"translate(" + num(W - 20) + " " + num(top + ph / 2) +
         ") rotate(90)\" "
         "text-anchor=\"middle\" fill=\"" +
         orange + "\" font-weight=\"bold\">" + XmlEscape(Text(Msg::ChartTemperature)) + "</text>\n";
    // The runs of readings: a gap where there was no value, or one in the other unit.
    auto curve = [&](const Axis* a) {
        string d;
        bool pen = false;
        for (const Poll& p : polls) {
            bool ok = a ? reading0(p, a->unit) : p.v1 != -777.0;
            if (!ok) {
                pen = false;
                continue;
            }
            d += (pen ? " L" : " M") + num(x(p.t)) + " " + num(a ? y(*a, p.v0) : y1(p.v1));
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
            if (p.v1 != -777.0)
                s += "<rect x=\"" + num(x(p.t) - 1.5) + "\" y=\"" + num(y1(p.v1) - 1.5) +
                     "\" width=\"3\" height=\"3\" fill=\"" + orange + "\"/>\n";
            for (const Axis& a : axes)
                if (reading0(p, a.unit))
                    s += "<circle cx=\"" + num(x(p.t)) + "\" cy=\"" + num(y(a, p.v0)) +
                         "\" r=\"2.5\" fill=\"" + a.colour + "\"/>\n";
        }
    }
    if (shown == 0)
        s += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(top + ph / 2) +
             "\" text-anchor=\"middle\" font-size=\"16\" fill=\"#888\">" +
             XmlEscape(Text(Msg::ChartNoReading)) + "</text>\n";
    // The legend, in a row above the plot: it never hides a reading.
    double lx = left, ly = top - 14;
    auto item = [&](const string& name, const char* colour, bool dashed) {
        s += "<line x1=\"" + num(lx) + "\" x2=\"" + num(lx + 26) + "\" y1=\"" + num(ly - 4) +
             "\" y2=\"" + num(ly - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"" +
             (dashed ? "1.5\" stroke-dasharray=\"6 4\"/>\n" : "2\"/>\n");
        s += "<text x=\"" + num(lx + 32) + "\" y=\"" + num(ly) + "\">" + XmlEscape(name) +
             "</text>\n";
        lx += 32 + 8 * double(name.size()) + 24;
    };
    s += "<g class=\"legend\">\n";
    for (const Axis& a : axes)
        item(a.unit, a.colour, false);
    item(Text(Msg::ChartLegendTemperature), orange, true);
    s += "</g>\n</svg>\n";
    return s;
}

bool WriteWhole(const string& path, const string& text)
{
    string temporary = path + ".tmp";
    FILE* f = OpenFile(temporary, "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (ok && RenameOver(temporary, path))
        return true;
    int saved = errno;
    Remove(temporary);
    errno = saved;
    return false;
}
