// tivprobe's message table: every message in every language with the same placeholders, each
// line within an 80-column console once filled with typical values, a text that a language
// lacks shown in English; the user's language from the locale or the Windows language; numbers
// with the language's decimal mark.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/probe/messages.h"

namespace {

using std::string;

// Typical values of each placeholder, as the probe fills them: the longer of the usual ones.
const std::map<string, string> Typical = {
    {"suffix", ".dll"},
    {"option", "--interval"},
    {"value", "-1"},
    {"file", "titration.csv"},
    {"new", "titration-2.csv"},
    {"device", "/dev/ttyUSB0"},
    {"step", "mount"},
    {"error", "Le fichier spécifié est introuvable"},
    {"library", "COM3-COM9\\tivrel5.dll"},
    {"name", "stdtitre"},
    {"code", "193"},
    {"text", "tivrel1.dll n'est pas une application Win32 valide"},
    {"poll", "120"},
    {"count", "120"},
    {"title", "phmètre Handylab2 en Com5:"},
    {"detail", "DLL pour phmètre Schott Handylab2 en com5:, par Vosquet, le 23 janvier 2003"},
    {"label0", "pH"},
    {"label1", "T(°C)"},
    {"command", "tivprobe --check --device /dev/ttyUSB0 tivrel1.so"},
    {"short", "tivprobe --make-driver COM256 \"C:\\Users\\Élodie\\Mes documents\""},
    {"date", "2024-03-14 10:05:12"},
    {"port", "/dev/ttyUSB0"},
    {"where", "COM5 (USB Serial Port)"},
    {"settings", "19200 bauds, 7E1"},
    {"seconds", "10"},
    {"ports", "COM1, COM5 (USB Serial Port)"},
    {"reading", "pH 7,01 à 25 °C"},
    {"temperature", "25"},
    {"bytes", "1234"},
    {"errors", "12"},
    {"driver", "4800 bauds, 8N1"},
    {"line", "\"pH  7.0x   25.0 C\""},
    {"baud", "19200"},
    {"format", "7E1"},
    {"kind", "un périphérique qui n'est pas un terminal"},
    {"choice", "prenez COM3-COM9\\tivrel5.dll"},
    {"machine", "0xAA64"},
    {"word", "/check"},
    {"extension", ".csv"},
    {"separator", ";"},
    {"mark", ","},
    {"first", "COM1"},
    {"last", "COM256"},
    {"source", "tivrel1.dll"},
    {"folder", "C:\\Users\\Élodie\\Téléchargements\\tivrel-1.0-win32"},
    {"path", "C:\\Users\\Élodie\\Téléchargements\\tivrel-1.0-win32\\tivrel256.dll"},
    {"archive", "tivrel-1.0.0-windows.zip"},
    {"bits", "32 bits, pour le logiciel d'acquisition"},
    {"named", "tivrel256.dll.dll"},
    {"wanted", "tivrel256.dll"},
    {"codes", "en|fr"},
    {"decimals", "pH 2, mV 0"},
    {"unit", "mV"},
};

// Columns a line takes in a console: one per character (UTF-8 continuation bytes do not count).
size_t Columns(const string& line)
{
    size_t n = 0;
    for (unsigned char c : line)
        n += (c & 0xC0) != 0x80;
    return n;
}

TEST(ProbeText, EveryMessageOnceInEveryLanguageWithTheSamePlaceholders)
{
    std::set<int> seen;
    for (size_t i = 0; i < MessageCount; ++i) {
        const Message& m = Messages[i];
        SCOPED_TRACE("message " + std::to_string(int(m.id)) + ": " + m.text[0]);
        EXPECT_TRUE(seen.insert(int(m.id)).second) << "two entries for one message";
        for (const Language& l : Languages) {
            const char* text = TextOf(m, l.lang);
            EXPECT_STRNE(text, "");
            EXPECT_EQ(Placeholders(text), Placeholders(m.text[0]));
            // A message that ends a line does so in every language.
            EXPECT_EQ(string(text).back() == '\n', string(m.text[0]).back() == '\n');
        }
    }
    // Every message of the list has its entry, and no entry is for anything else.
    for (int id = 0; id < int(Msg::Count); ++id)
        EXPECT_EQ(seen.count(id), 1u) << "no entry for message " << id;
    EXPECT_EQ(seen.size(), size_t(Msg::Count));
}

TEST(ProbeText, EveryLineFitsAConsoleOnceFilled)
{
    for (size_t i = 0; i < MessageCount; ++i) {
        for (const Language& l : Languages) {
            const char* text = TextOf(Messages[i], l.lang);
            std::vector<string> args;
            for (const string& name : Placeholders(text)) {
                auto t = Typical.find(name);
                ASSERT_NE(t, Typical.end()) << "no typical value for {" << name << "}";
                args.push_back(t->second);
            }
            string filled = Fill(text, args);
            size_t start = 0;
            while (start <= filled.size()) {
                size_t end = filled.find('\n', start);
                string line =
                    filled.substr(start, end == string::npos ? string::npos : end - start);
                EXPECT_LE(Columns(line), 79u) << "in message " << int(Messages[i].id) << ":\n"
                                              << line;
                if (end == string::npos)
                    break;
                start = end + 1;
            }
        }
    }
}

TEST(ProbeText, FrenchUsesItsOwnTypography)
{
    // Every colon, semicolon, question and exclamation mark of the French texts has a space
    // before it, but in the syntax that a user types or a file holds.
    for (size_t i = 0; i < MessageCount; ++i) {
        const string fr = TextOf(Messages[i], Lang::French);
        for (size_t at = fr.find_first_of(":;?!"); at != string::npos;
             at = fr.find_first_of(":;?!", at + 1)) {
            if (at == 0 || fr[at - 1] == ' ')
                continue;
            // "COM5:", "tivrel5.dll", "'-'", "C:\", "Ctrl-C": the few places where the mark
            // belongs to a name or to the syntax.
            bool quoted = fr[at - 1] == '\'' || (at + 1 < fr.size() && fr[at + 1] == '\'');
            EXPECT_TRUE(quoted) << "no space before '" << fr[at] << "' in message "
                                << int(Messages[i].id) << ": ..."
                                << fr.substr(at < 30 ? 0 : at - 30, 40);
        }
    }
}

// Every language has its own text of every message. A language being translated runs, its
// missing texts in English (below), and this check lists them.
TEST(ProbeText, EveryLanguageHasEveryText)
{
    for (const Language& l : Languages) {
        string missing;
        for (size_t i = 0; i < MessageCount; ++i)
            if (Messages[i].text[size_t(l.lang)] == nullptr)
                missing += " " + std::to_string(int(Messages[i].id));
        EXPECT_EQ(missing, "") << "messages without their text in " << l.code
                               << " (numbered as in enum Msg)";
    }
}

// A text that a language lacks is its English text, filled the same way; a language never
// gives no text.
TEST(ProbeText, AMissingTextIsShownInEnglish)
{
    Message partial = {Msg::PressEnter, {}};
    partial.text[size_t(Lang::English)] = "Press {key}.\n";
    for (const Language& l : Languages)
        EXPECT_STREQ(TextOf(partial, l.lang), "Press {key}.\n") << l.code;
    partial.text[size_t(Lang::French)] = "Appuyez sur {key}.\n";
    EXPECT_STREQ(TextOf(partial, Lang::French), "Appuyez sur {key}.\n");
    EXPECT_STREQ(TextOf(partial, Lang::English), "Press {key}.\n");
    // Every message, in every language, through Text: never empty.
    for (const Language& l : Languages) {
        SetLanguage(l.lang);
        for (int id = 0; id < int(Msg::Count); ++id)
            EXPECT_NE(Text(Msg(id)), "") << l.code << " " << id;
    }
    SetLanguage(Lang::English);
}

TEST(ProbeText, FillsPlaceholdersInOrder)
{
    EXPECT_EQ(Fill("{a} and {b}", {"1", "2"}), "1 and 2");
    EXPECT_EQ(Fill("{device} then {device}", {"x", "y"}), "x then y");
    EXPECT_EQ(Fill("no placeholder", {}), "no placeholder");
    EXPECT_EQ(Fill("{a} missing", {}), " missing");
    EXPECT_EQ(Placeholders("{port} à {settings}"), (std::vector<string>{"port", "settings"}));
}

// A language that tivprobe does not speak: the first of these that has no record.
struct Foreign {
    string code;
    unsigned langId;
};
Foreign Unspoken()
{
    const Foreign candidates[] = {{"de", 0x0407}, {"nl", 0x0413}, {"it", 0x0410}, {"es", 0x0C0A}};
    for (const Foreign& f : candidates) {
        Lang spoken;
        if (!LanguageOfCode(f.code, &spoken))
            return f;
    }
    return {"xx", 0x007F};
}

TEST(ProbeText, LanguageOfTheLocaleVariables)
{
    struct Case {
        const char *all, *messages, *lang;
        Lang want;
    };
    const string foreign = Unspoken().code + "_XX.UTF-8";
    const Case cases[] = {
        {nullptr, nullptr, nullptr, Lang::English},
        {nullptr, nullptr, "fr_FR.UTF-8", Lang::French},
        {nullptr, nullptr, "fr_CA", Lang::French},
        {nullptr, nullptr, "fr", Lang::French},
        {nullptr, nullptr, "C", Lang::English},
        {nullptr, nullptr, "C.UTF-8", Lang::English},
        {nullptr, nullptr, "en_GB.UTF-8", Lang::English},
        {nullptr, nullptr, foreign.c_str(), Lang::English},
        {"C", nullptr, "fr_FR.UTF-8", Lang::English},          // LC_ALL first
        {"", nullptr, "fr_FR.UTF-8", Lang::French},            // an empty one is not set
        {nullptr, "fr_BE.UTF-8", "en_US.UTF-8", Lang::French}, // then LC_MESSAGES
        {nullptr, "C", "fr_FR.UTF-8", Lang::English},
        {"fr_CH", "C", "C", Lang::French},
        {nullptr, nullptr, "", Lang::English},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageOfLocale(c.all, c.messages, c.lang), c.want)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
}

TEST(ProbeText, LanguageOfAWindowsLanguageId)
{
    EXPECT_EQ(LanguageOfLangId(0x040C), Lang::French); // France
    EXPECT_EQ(LanguageOfLangId(0x0C0C), Lang::French); // Canada
    EXPECT_EQ(LanguageOfLangId(0x080C), Lang::French); // Belgium
    EXPECT_EQ(LanguageOfLangId(0x100C), Lang::French); // Switzerland
    EXPECT_EQ(LanguageOfLangId(0x0409), Lang::English);
    EXPECT_EQ(LanguageOfLangId(Unspoken().langId), Lang::English);
    EXPECT_EQ(LanguageOfLangId(0x0000), Lang::English);
}

// Every language is one record: its code, its decimal mark, its Windows language; the
// locale, the Windows language and the options find it by these.
TEST(ProbeText, EachLanguageIsOneRecord)
{
    for (size_t i = 0; i < LanguageCount; ++i) {
        const Language& l = Languages[i];
        SCOPED_TRACE(l.code);
        EXPECT_EQ(size_t(l.lang), i); // the column of the message table
        EXPECT_EQ(&LanguageOf(l.lang), &l);
        Lang byCode;
        ASSERT_TRUE(LanguageOfCode(l.code, &byCode));
        EXPECT_EQ(byCode, l.lang);
        EXPECT_EQ(LanguageOfLangId(l.langId), l.lang);
        EXPECT_EQ(LanguageOfLocale(nullptr, nullptr, (string(l.code) + "_XX.UTF-8").c_str()),
                  l.lang);
        EXPECT_NE(l.decimalMark, l.fieldSeparator);
        SetLanguage(l.lang);
        EXPECT_EQ(Decimal(2.5, 1), string("2") + l.decimalMark + "5");
    }
    Lang none;
    EXPECT_FALSE(LanguageOfCode(Unspoken().code, &none));
    EXPECT_FALSE(LanguageOfCode("", &none));
    SetLanguage(Lang::English);
}

// A number is never cut: past 15 characters of fixed digits it is written in six significant
// digits with an exponent, every value the meter's fields can give included.
TEST(ProbeText, NumbersWrittenWhole)
{
    struct Case {
        double v;
        int decimals;
        const char* want;
    };
    const Case cases[] = {
        {7.014, 2, "7.01"},
        {-123, 0, "-123"},
        {99999, 0, "99999"},
        {123456789012.25, 2, "123456789012.25"}, // 15 characters: fixed still
        {1e17, 0, "1e+17"},
        {9e99, 2, "9e+99"},
        {1e308, 0, "1e+308"},
        {-1e308, 2, "-1e+308"},
        {1.7976931348623157e308, 0, "1.79769e+308"},
        {-9e99, 0, "-9e+99"},
        {4.9e-324, 2, "0.00"},
        {123456.5, 2, "123456.50"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Plain(c.v, c.decimals), c.want) << c.v;
        const string s = Plain(c.v, c.decimals);
        EXPECT_LE(s.size(), 15u);
    }
    SetLanguage(Lang::French);
    EXPECT_EQ(Decimal(9e99, 2), "9e+99");
    EXPECT_EQ(Decimal(-1.5e20, 2), "-1,5e+20");
    EXPECT_EQ(Decimal(-0.001, 2), "0,00");
    SetLanguage(Lang::English);
}

TEST(ProbeText, NumbersWithTheLanguagesDecimalMark)
{
    SetLanguage(Lang::French);
    EXPECT_EQ(Decimal(7.014, 2), "7,01");
    EXPECT_EQ(Decimal(-0.001, 2), "0,00");
    EXPECT_EQ(Decimal(25, 0), "25");
    EXPECT_EQ(Seconds(2.5), "2,5");
    EXPECT_EQ(Seconds(10), "10");
    EXPECT_EQ(Text(Msg::ReadingAt, {"pH " + Decimal(7.01, 2), "25"}), "pH 7,01 à 25 °C");
    SetLanguage(Lang::English);
    EXPECT_EQ(Decimal(7.014, 2), "7.01");
    EXPECT_EQ(Decimal(-123, 0), "-123");
    EXPECT_EQ(Seconds(2.5), "2.5");
    EXPECT_EQ(Text(Msg::ReadingAt, {"pH " + Decimal(7.01, 2), "25"}), "pH 7.01 at 25 °C");
}

} // namespace
