// metersim's scenarios.
//
// Line layout (1-based positions; position 1 is the line feed that ends the line before, or
// that begins the line with --framing lf-first):
//   pH line  "pH  7.01   25.0 C\r\n"   'p' at 2, value at 5..9, temperature at 13..15 (the
//                                      driver reads whole degrees: "25.0" reads as 25)
//   mV line  " -123mV\r\n"             value at 2..6, "mV" at 7..8
#include "scenarios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text.h"

using std::string;

double Meter::Jitter(double limit)
{
    long steps = std::lround(limit * 100);
    if (steps <= 0)
        return 0;
    return double(long(random() % uint32_t(2 * steps + 1)) - steps) / 100;
}

namespace {

double Clamp(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

// A pH line and how it reads: the value fills positions 5..9 and the temperature 13..16, of
// which the driver reads 13..15 (whole degrees).
string PhLine(double ph, double temp, string* said)
{
    ph = Clamp(ph, -9.99, 19.99);
    temp = Clamp(temp, -9.9, 99.9);
    char text[64];
    std::snprintf(text, sizeof text, "pH %5.2f   %4.1f C", ph, temp);
    char what[64];
    std::snprintf(what, sizeof what, "pH %.2f %.1f", ph, temp);
    *said = what;
    return text;
}

// An mV line: the value fills positions 2..6, "mV" follows.
string MvLine(double mv, string* said)
{
    mv = Clamp(std::round(mv), -9999, 99999);
    char text[32];
    std::snprintf(text, sizeof text, "%5.0fmV", mv);
    char what[32];
    std::snprintf(what, sizeof what, "mV %.0f", mv);
    *said = what;
    return text;
}

// Random bytes that are never a line feed, a quarter of them NUL.
string Junk(Meter& m, int length)
{
    string s;
    for (int i = 0; i < length; ++i) {
        int b = m.Byte(4) == 0 ? 0 : m.Byte(256);
        s += char(b == '\n' ? 0x7F : b);
    }
    return s;
}

// One line as it goes on the wire: the text then CR LF, or with --framing lf-first a line feed,
// the text, then CR.
string Framed(const Options& o, const string& text)
{
    return o.lfFirst ? "\n" + text + "\r" : text + "\r\n";
}

} // namespace

Line NextLine(Meter& m, double elapsed)
{
    const Options& o = m.o;
    long n = m.line++;
    Line l;
    double ph = o.ph + m.Jitter(o.noise);
    double temp = o.temp + m.Jitter(o.tempNoise);
    if (o.scenario == "other-layout") {
        // The value first and the unit after it: not the meter's positions.
        char text[64];
        std::snprintf(text, sizeof text, "%6.2f pH  %5.1f C  #%ld", Clamp(ph, -2, 16), temp, n + 1);
        l.said = string("other layout \"") + text + "\"";
        l.bytes = Framed(o, text);
        return l;
    }
    if (o.scenario == "lines") {
        const string& text = o.lines[size_t(n) % o.lines.size()];
        l.said = "\"" + Escape(text) + "\"";
        l.bytes = Framed(o, text);
        return l;
    }
    if (o.scenario == "titration") {
        // A logistic step scaled so that it starts at exactly 3 and ends at exactly 11.
        auto logistic = [](double x) { return 1 / (1 + std::exp(-10 * (x - 0.5))); };
        double x = Clamp(elapsed / o.ramp, 0, 1);
        double s = (logistic(x) - logistic(0)) / (logistic(1) - logistic(0));
        ph = 3 + 8 * s + m.Jitter(o.noise);
    }
    if (o.scenario == "modes" && (n / o.switchEvery) % 2 == 1) {
        // Nernst slope at 25 deg C: 59.16 mV per pH unit, 0 mV at pH 7.
        l.bytes = Framed(o, MvLine((7 - ph) * 59.16, &l.said));
        return l;
    }
    string text = PhLine(ph, temp, &l.said);
    if (o.scenario == "overlong") {
        text += "  ATC  slope 98.7%  zero -12 mV  #" + std::to_string(n + 1);
        if (n % 4 == 3)
            text += string(300, '=');
    }
    if (o.scenario == "garbage") {
        // Noise after the text, before the line ends, and now and then a whole junk line
        // before it.
        text += Junk(m, m.Byte(24));
        if (m.Byte(2) == 0)
            l.bytes = Framed(o, Junk(m, 1 + m.Byte(30)));
    }
    l.bytes += Framed(o, text);
    return l;
}
