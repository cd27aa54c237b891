// The readings of a run: their text on screen, and the CSV file.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "meter/layouts.h"
#include "driver/host_contract.h"
#include "platform.h"
#include "probe.h"

using tivrel::LayoutOfKind;
using tivrel::LayoutOfLabel;
using tivrel::LineLayout;
using tivrel::LineLayouts;
using tivrel::NoValue;
using tivrel::Reading;

using std::string;
using std::vector;

size_t Columns(const string& text)
{
    size_t n = 0;
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "°C" (three bytes) counts
    // as two columns.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

string Pad(const string& text, size_t width, bool before)
{
    const size_t n = Columns(text);
    // Text already as wide as `width`, or wider, comes back whole and is never cut.
    if (n >= width)
        return text;
    return before ? string(width - n, ' ') + text : text + string(width - n, ' ');
}

// The library's labels before any line: all 'x'.
bool Placeholder(const string& label)
{
    // An empty label is not a placeholder, since find_first_not_of finds nothing in it too.
    return !label.empty() && label.find_first_not_of('x') == string::npos;
}

string Fixed(double v, const string& label, bool temperature)
{
    if (v == NoValue)
        return "";
    if (temperature)
        return Plain(v, 0);
    if (const LineLayout* row = LayoutOfLabel(label.c_str()))
        return Plain(v, row->decimals);
    // A label of no known row is written with 6 decimals.
    return Plain(v, 6);
}

string ReadingText(const Reading& r, const LineLayouts& layouts)
{
    const LineLayout* row = LayoutOfKind(r.kind, layouts);
    if (row == nullptr)
        return string();
    const string value = Fill(row->shown, {Decimal(r.value.number, row->decimals)});
    if (!r.temperature.read)
        return value;
    return Text(Msg::ReadingAt, {value, Decimal(r.temperature.number, 0)});
}

string Localized(const string& number)
{
    return Marked(number, LanguageOf(CurrentLanguage()).decimalMark);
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
    return Marked(text, LanguageOf(format).decimalMark);
}

bool Csv::Row(const vector<string>& fields)
{
    string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? string(1, LanguageOf(format).fieldSeparator) : "") + fields[i];
    // Each row ends with CR LF, whatever the platform.
    return Put(f, line + "\r\n");
}

vector<string> CsvColumns(Lang lang)
{
    vector<string> names;
    const string all = TextIn(lang, Msg::CsvHeader);
    // `at <= all.size()` lets the last piece be taken after the last bar, so "a||b" gives "a", ""
    // and "b", and an empty text gives one empty name.
    for (size_t at = 0, bar; at <= all.size(); at = bar + 1) {
        bar = all.find('|', at);
        bar = bar == string::npos ? all.size() : bar;
        names.push_back(all.substr(at, bar - at));
    }
    return names;
}

bool CsvFormatOfHeader(const string& start, Lang* format)
{
    // A UTF-8 byte order mark at the start is skipped before the header is compared.
    string line = start.compare(0, 3, "\xEF\xBB\xBF") == 0 ? start.substr(3) : start;
    line = line.substr(0, line.find_first_of("\r\n"));
    // Every language's column names are tried with every language's separator, so names and format
    // need not match, and the format is taken from the separator's language; the first pair that
    // matches wins.
    for (const Language& names : Languages) {
        for (const Language& f : Languages) {
            string header;
            for (const string& name : CsvColumns(names.lang))
                header += (header.empty() ? "" : string(1, f.fieldSeparator)) + name;
            if (line == header) {
                *format = f.lang;
                return true;
            }
        }
    }
    return false;
}
