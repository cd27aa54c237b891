#include "heard.h"

#include "driver/host_contract.h"

using tivrel::HostValue;
using tivrel::NoValue;

namespace {

// Enough of a line to show it; the rest is counted only.
constexpr size_t KeptOfLine = 200;

bool TextByte(unsigned char c)
{
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n';
}

std::string Shown(const HeardLine& line)
{
    std::string text = line.text;
    while (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// A line of text in another layout, judged whole.
void CountOther(Heard* h, const HeardLine& line, size_t judged)
{
    h->judged += judged;
    if (line.nonText == 0) {
        ++h->otherLines;
        if (h->examples.size() < 2)
            h->examples.push_back(Shown(line));
    }
}

// Adds a line to what was heard. A whole line that the library does not read as the meter's
// is text in another layout when it is all text; the part before the first line feed is not
// judged, since it may be the end of a line, unless it is longer than any line of the meter's.
// Non-text bytes count in any case.
void Count(Heard* h, const HeardLine& line, bool whole, bool lineFeed)
{
    if (line.length >= LongestRun) {
        CountOther(h, line, line.length + (lineFeed ? 1 : 0));
        return;
    }
    if (line.reading.kind != LineKind::Other) {
        if (!line.reading.value.read && !line.first)
            h->unreadableLine = Shown(line);
        h->judged += line.nonText;
        return;
    }
    if (!whole || line.first) {
        h->judged += line.nonText;
        return;
    }
    CountOther(h, line, line.length + (lineFeed ? 1 : 0));
}

// A line the library has taken, read as the library reads it. The part before the first line
// feed is kept aside, unjudged.
void Took(Listener* l, const MeterLine& taken)
{
    const Reading r = DecodeLine(taken);
    l->line.taken = true;
    l->line.reading = r;
    l->heard.latest = r;
    if (r.kind == LineKind::Other)
        return;
    if (l->line.first) {
        l->heard.first = r;
        return;
    }
    ++l->heard.meterLines;
    l->heard.meter = r;
    if (!r.value.read)
        ++l->heard.unreadable;
    else if (HostValue(r.value) == NoValue)
        ++l->heard.readAsNoValue;
}

} // namespace

// One byte at a time through the assembler, so that each line it takes is known, and known
// to be the line in progress or (at a line feed) the line that the line feed ends.
void Hear(Listener* l, const char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        ++l->heard.bytes;
        if (!TextByte(c)) {
            ++l->heard.nonText;
            ++l->line.nonText;
        }
        MeterLine taken;
        const bool took = AssembleLine(&l->assembler, &c, 1, &taken);
        if (c == '\n') {
            if (took)
                Took(l, taken);
            Count(&l->heard, l->line, true, true);
            l->line = HeardLine();
            l->line.first = false;
            continue;
        }
        if (l->line.text.size() < KeptOfLine)
            l->line.text += char(c);
        ++l->line.length;
        l->line.endsInCr = c == '\r';
        if (took)
            Took(l, taken);
    }
}

// The line in progress is whole at its carriage return when it begins with its line feed; it
// is judged then only if the library has taken it already: one that it has not yet taken may
// still be read as the meter's when the next line feed comes. A run longer than any of the
// meter's lines is text in another layout, its line feed or not.
Heard Judge(const Listener& l, unsigned lineErrors)
{
    Heard h = l.heard;
    h.lineErrors = lineErrors;
    Count(&h, l.line, l.line.endsInCr && l.line.taken, false);
    return h;
}

Heard Judge(const std::string& bytes, unsigned lineErrors)
{
    Listener l;
    Hear(&l, bytes.data(), bytes.size());
    return Judge(l, lineErrors);
}

Verdict VerdictOf(const Heard& h)
{
    if (h.meterLines > 0)
        return h.unreadable > 0 ? UnreadableValue : Found;
    if (h.lineErrors == 0 && h.otherLines > 0 && h.nonText * 20 <= h.judged)
        return OtherLayout;
    if (h.lineErrors > 0 || h.nonText > 0 || h.otherLines > 0)
        return Garbled;
    return Silent;
}
