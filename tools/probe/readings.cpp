// The readings of a run: their text on screen, the CSV file and the SVG chart.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform.h"
#include "probe.h"

using std::string;
using std::vector;


// The library's labels before any line: all 'x'.
bool Placeholder(const string& label)
{
    return !label.empty() && label.find_first_not_of('x') == string::npos;
}

// The value in the decimals its unit has: pH 2, mV 0, temperature 1.
string Fixed(double v, const string& label, bool temperature)
{
    if (v == -777.0)
        return "";
    if (temperature) return Format("%.1f", v);
    if (label == "pH") return Format("%.2f", v);
    if (label == "mV") return Format("%.0f", v);
    return Format("%.10g", v);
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

void Csv::Row(const vector<string>& fields)
{
    string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? (french ? ";" : ",") : "") + fields[i];
    fprintf(f, "%s\r\n", line.c_str());
    fflush(f);
}

namespace {

string XmlEscape(const string& s)
{
    string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Ticks at 1, 2 or 5 times a power of ten, about `want` of them across [lo, hi], which is
// widened to whole ticks.
double TickStep(double* lo, double* hi, int want)
{
    if (*hi - *lo < 1e-9) {
        *lo -= 1;
        *hi += 1;
    }
    double raw = (*hi - *lo) / want;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = raw / p <= 1 ? p : raw / p <= 2 ? 2 * p : raw / p <= 5 ? 5 * p : 10 * p;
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
    return s == "-0" ? "0" : s;
}

} // namespace

// The chart of the run: channel 0 over time on the left axis, the temperature on the right one.
// While the run goes on, a script in it reloads it every two seconds in a browser.
string Chart(const string& title, const string& started, const vector<Poll>& polls,
             double plannedSeconds, bool running)
{
    const double W = 900, H = 540, left = 80, right = 80, top = 70, bottom = 60;
    const double pw = W - left - right, ph = H - top - bottom;
    // Channel 0 in the unit of its latest reading.
    string unit = "pH";
    for (const Poll& p : polls)
        if (p.v0 != -777.0 && (p.label0 == "pH" || p.label0 == "mV"))
            unit = p.label0;
    double t1 = plannedSeconds;
    double lo0 = unit == "pH" ? 0 : 1e300, hi0 = unit == "pH" ? 14 : -1e300;
    double lo1 = 1e300, hi1 = -1e300;
    int shown0 = 0, shown1 = 0;
    for (const Poll& p : polls) {
        t1 = std::max(t1, p.t);
        if (p.v0 != -777.0 && p.label0 == unit)
            lo0 = std::min(lo0, p.v0), hi0 = std::max(hi0, p.v0), ++shown0;
        if (p.v1 != -777.0)
            lo1 = std::min(lo1, p.v1), hi1 = std::max(hi1, p.v1), ++shown1;
    }
    if (shown0 == 0 && unit == "mV")
        lo0 = -100, hi0 = 100;
    if (unit == "mV" && hi0 - lo0 < 20) { // whole millivolts: at least 20 mV high
        double mid = std::round((hi0 + lo0) / 2);
        lo0 = mid - 10, hi0 = mid + 10;
    }
    int other = 0; // channel 0 readings in the other unit, not drawn
    for (const Poll& p : polls)
        if (p.v0 != -777.0 && p.label0 != unit)
            ++other;
    if (shown1 == 0)
        lo1 = 15, hi1 = 30;
    if (hi1 - lo1 < 5) {
        double mid = (hi1 + lo1) / 2;
        lo1 = mid - 2.5, hi1 = mid + 2.5;
    }
    double t0 = 0;
    if (t1 <= 0)
        t1 = 1;
    double stepT = TickStep(&t0, &t1, 8);
    double step0 = TickStep(&lo0, &hi0, 7);
    double step1 = TickStep(&lo1, &hi1, 5);
    auto x = [&](double t) { return left + (t - t0) / (t1 - t0) * pw; };
    auto y0 = [&](double v) { return top + (hi0 - v) / (hi0 - lo0) * ph; };
    auto y1 = [&](double v) { return top + (hi1 - v) / (hi1 - lo1) * ph; };
    auto num = [](double v) { return Format("%.1f", v); };
    const char* blue = "#1f5fa8";
    const char* orange = "#c8561a";

    string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"540\" "
         "viewBox=\"0 0 900 540\" font-family=\"Arial, Helvetica, sans-serif\" font-size=\"13\">\n";
    s += "<title>" + XmlEscape(title) + "</title>\n";
    if (running)
        s += "<script>setTimeout(function () { location.reload(); }, 2000);</script>\n";
    s += "<rect width=\"900\" height=\"540\" fill=\"white\"/>\n";
    s += "<text x=\"" + num(W / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"18\" "
         "font-weight=\"bold\">" + XmlEscape(title) + "</text>\n";
    string sub = "started " + started + ", " + std::to_string(polls.size()) +
                 (polls.size() == 1 ? " poll" : " polls") + (running ? " so far" : "");
    if (other > 0)
        sub += "; " + std::to_string(other) + " in " + (unit == "pH" ? "mV" : "pH") +
               " not drawn";
    s += "<text x=\"" + num(W / 2) + "\" y=\"50\" text-anchor=\"middle\" fill=\"#555\">" +
         XmlEscape(sub) + "</text>\n";
    // Grid and ticks.
    s += "<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    for (double v = lo0; v <= hi0 + step0 / 2; v += step0)
        s += "<line x1=\"" + num(left) + "\" x2=\"" + num(left + pw) + "\" y1=\"" + num(y0(v)) +
             "\" y2=\"" + num(y0(v)) + "\"/>\n";
    for (double t = t0; t <= t1 + stepT / 2; t += stepT)
        s += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(top) +
             "\" y2=\"" + num(top + ph) + "\"/>\n";
    s += "</g>\n";
    s += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(pw) +
         "\" height=\"" + num(ph) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    for (double v = lo0; v <= hi0 + step0 / 2; v += step0)
        s += "<text x=\"" + num(left - 8) + "\" y=\"" + num(y0(v) + 4) + "\" text-anchor=\"end\" fill=\"" +
             blue + "\">" + TickText(v, step0) + "</text>\n";
    for (double v = lo1; v <= hi1 + step1 / 2; v += step1)
        s += "<text x=\"" + num(left + pw + 8) + "\" y=\"" + num(y1(v) + 4) + "\" fill=\"" +
             orange + "\">" + TickText(v, step1) + "</text>\n";
    for (double t = t0; t <= t1 + stepT / 2; t += stepT)
        s += "<text x=\"" + num(x(t)) + "\" y=\"" + num(top + ph + 20) +
             "\" text-anchor=\"middle\">" + TickText(t, stepT) + "</text>\n";
    // Axis names.
    s += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(H - 14) +
         "\" text-anchor=\"middle\">time since the load (s)</text>\n";
    string name0 = unit == "pH" ? "pH (channel 0)" : "mV (channel 0)";
    s += "<text transform=\"translate(24 " + num(top + ph / 2) + ") rotate(-90)\" "
         "text-anchor=\"middle\" fill=\"" + blue + "\" font-weight=\"bold\">" + name0 + "</text>\n";
    s += "<text transform=\"translate(" + num(W - 20) + " " + num(top + ph / 2) + ") rotate(90)\" "
         "text-anchor=\"middle\" fill=\"" + orange + "\" font-weight=\"bold\">temperature "
         "(\xC2\xB0" "C, channel 1)</text>\n";
    // The runs of readings: a gap where there was no value.
    auto curve = [&](bool temperature) {
        string d;
        bool pen = false;
        for (const Poll& p : polls) {
            double v = temperature ? p.v1 : p.v0;
            bool ok = v != -777.0 && (temperature || p.label0 == unit);
            if (!ok) {
                pen = false;
                continue;
            }
            d += (pen ? " L" : " M") + num(x(p.t)) + " " + num(temperature ? y1(v) : y0(v));
            pen = true;
        }
        return d;
    };
    string d1 = curve(true), d0 = curve(false);
    if (!d1.empty())
        s += "<path d=\"" + d1.substr(1) + "\" fill=\"none\" stroke=\"" + orange +
             "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    if (!d0.empty())
        s += "<path d=\"" + d0.substr(1) + "\" fill=\"none\" stroke=\"" + blue +
             "\" stroke-width=\"2\"/>\n";
    if (polls.size() <= 200) { // each reading marked, so that a lone one shows too
        for (const Poll& p : polls) {
            if (p.v1 != -777.0)
                s += "<rect x=\"" + num(x(p.t) - 1.5) + "\" y=\"" + num(y1(p.v1) - 1.5) +
                     "\" width=\"3\" height=\"3\" fill=\"" + orange + "\"/>\n";
            if (p.v0 != -777.0 && p.label0 == unit)
                s += "<circle cx=\"" + num(x(p.t)) + "\" cy=\"" + num(y0(p.v0)) +
                     "\" r=\"2.5\" fill=\"" + blue + "\"/>\n";
        }
    }
    if (shown0 == 0 && shown1 == 0)
        s += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(top + ph / 2) +
             "\" text-anchor=\"middle\" font-size=\"16\" fill=\"#888\">no reading yet</text>\n";
    // Legend.
    double lx = left + 12, ly = top + 18;
    s += "<rect x=\"" + num(lx - 6) + "\" y=\"" + num(ly - 14) + "\" width=\"190\" height=\"44\" "
         "fill=\"white\" fill-opacity=\"0.85\" stroke=\"#ccc\"/>\n";
    s += "<line x1=\"" + num(lx) + "\" x2=\"" + num(lx + 26) + "\" y1=\"" + num(ly - 4) + "\" y2=\"" +
         num(ly - 4) + "\" stroke=\"" + blue + "\" stroke-width=\"2\"/>\n";
    s += "<text x=\"" + num(lx + 34) + "\" y=\"" + num(ly) + "\">" + unit + "</text>\n";
    s += "<line x1=\"" + num(lx) + "\" x2=\"" + num(lx + 26) + "\" y1=\"" + num(ly + 16) + "\" y2=\"" +
         num(ly + 16) + "\" stroke=\"" + orange + "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    s += "<text x=\"" + num(lx + 34) + "\" y=\"" + num(ly + 20) + "\">temperature</text>\n";
    s += "</svg>\n";
    return s;
}

bool WriteWhole(const string& path, const string& text)
{
    string temporary = path + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    return ok && RenameOver(temporary, path);
}
