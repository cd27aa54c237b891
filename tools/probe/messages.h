// Every sentence tivprobe shows a user, in English and in French: one table (messages.cpp),
// one entry a message, both languages side by side with the same {placeholders} in the same
// order. The entries hold their own line breaks: each printed line fits an 80-column console.
// Every entry has its English text (the build checks it); an entry without the text of another
// language (nullptr) is shown in English, so that a language being translated runs whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The languages, in the order of the message table's columns.
enum class Lang { English, French };
constexpr size_t LanguageCount = 2;

// What a language decides besides its words: how numbers are written, in messages and in the
// CSV files made for its spreadsheets, and how Windows and the locale name it.
struct Language {
    Lang lang;
    const char* code;      // "fr": --lang, --csv-format, and the start of a locale name
    char decimalMark;      // in numbers on screen, in charts and in its CSV files
    char fieldSeparator;   // between the fields of its CSV files
    bool byteOrderMark;    // its CSV files begin with one: its spreadsheets read UTF-8 so
    unsigned short langId; // its Windows language identifier (primary language, sublanguage)
};

extern const Language Languages[LanguageCount];
const Language& LanguageOf(Lang lang);
// The language of that code ("en", "fr"); false for none.
bool LanguageOfCode(const std::string& code, Lang* lang);
// The codes of the languages, in the table's order, with `between` between them: "en|fr".
std::string LanguageCodes(const char* between);

// The messages, grouped by use: laid out by hand.
// clang-format off
enum class Msg {
    // --help and the short usage
    HelpHead, HelpScanWindows, HelpScanLinux, HelpMakeDriver, HelpOptions, HelpDevice, HelpTail,
    HelpDeviceStatus, HelpStatuses,
    ShortUsage, ShortScanWindows, ShortScanLinux, ShortHint,
    // wrong use, and what stops a run before the first poll
    NeedsValue, IntervalRange, CountRange, SecondsRange, LangValue, UnknownOption, CheckOrScan,
    ScanNamesNothing, ScanNeedsDevices, OneLibrary, SecondsWith, FormatWith, CsvFormatValue,
    SlashOption, OutputIsLibrary, AppendWith, SamePath, AppendUnknown, AppendFormat,
    DeviceIsForLinux, DeviceToCheck, DeviceToPoll, DeviceMissing, DeviceNotPut, CannotWrite, CannotLoad,
    NoExport, Driver32, Driver64, DriverMachine, DriverWindows, CannotRead, NoPortNamed,
    LibraryInFolder, NotRegular, DeviceFileName, SystemError,
    MakeDriverPort, MakeDriverArgs, MakeDriverAlone,
    // the output files during a run
    FileExists, ChartExists, CsvFailed, ChartFailed, ChartBack, Stopped, ReadingsIn, ChartIn,
    CsvLost, ChartLost,
    // the poll screen, the CSV header, the chart
    ScreenLibrary, ScreenTitle, ScreenDetail, ScreenLabels, ScreenLabelsNone, NoLineYet, PortLostRow,
    PollHeader, NoValue, NoReadingHint, CsvHeader, ChartStarted, ChartStartedRunning, ChartTime,
    ChartAxis, ChartTemperature, ChartLegendTemperature, ChartNoReading,
    // --check
    CheckingPort, CheckingDevice, Opening, PortOpen, Listening, PortClosed, SerialPorts,
    SerialPortsNone, LinesArriveOne, LinesArriveMany, ReadingAt,
    ReadsAsNoValue, NothingArrived, TodoSilent, OtherLayoutSeen, TodoOtherLayout, GarbledSeen,
    GarbledSeenErrors, TryingSettings, SettingsFound, TodoSettings, TodoNoSettings,
    UnreadableValue, TodoUnreadable, PartialLine, TodoPartial, FirstPartReads, PortLost,
    TodoLost, SettingsName, ResultFoundPort, ResultFoundDevice, ResultAbsent, ResultLost,
    ResultBusy, ResultSilent,
    ResultGarbledSettings, ResultGarbled, ResultOtherLayout, ResultUnreadable, ResultPartial,
    // why a port does not open
    NotThere, NotThereTodo, NoSuchDevice, NoSuchDeviceTodo, MayNotOpen, MayNotOpenTodo, InUse,
    InUseLocked, InUseTodo, NotSerial, NotSerialKind, NotSerialError, NotSerialErrorKind,
    NotSerialTodo, TakesNoSettings, TakesNoSettingsPort,
    KindFile, KindFolder, KindPipe, KindSocket, KindBlock, KindDevice, KindOther,
    // --make-driver
    MakeNoSource, MakeExists, MakeCannotWrite, MakeNotWhole, MakeElsewhere, MakeDone,
    MakeCheckLater, MakeNext,
    // --scan and the double click
    NoSerialPort, Summary, SummaryFound, SummaryAbsent, SummaryLost, SummaryBusy, SummarySilent,
    SummaryGarbled, SummaryOtherLayout, SummaryUnreadable, SummaryPartial, SummarySettings,
    MeterFound, MeterFoundUnreadable, MeterAtSettings,
    ListeningTo, NoMeterPort, UseLibrary, UseDevice, MakeLibrary, Renumber, NoLibraryFor, GuidedStart,
    GuidedLibraries, GuidedNameNoPort, GuidedAlone, GuidedOthers, GuidedFoundAlone, GuidedNoDriver, GuidedMakeAsk, GuidedMakeLater,
    GuidedRenumber, GuidedSettings,
    GuidedUnreadable, GuidedTooHigh, GuidedNone, PressEnter,
    // inputs that the probe refuses or goes past
    ChartNotOutput, MakeDriverNoFolder, MakeFolderMissing, MakeNotFolder, ReturnsNoText,
    OwnTerminal, OwnTerminalTodo,
    // a driver file's bitness; the meters of a double click; the acquisition program's driver
    // folder (--find-folder and the double click); a file whose extension Windows hides
    Bits32, Bits64, Bits64Make, BitsOther, BitsOf, ResultFound64, ProbeIs64, HelpFindFolder,
    FindFolderAlone,
    GuidedMeters, GuidedMeterUnreadable, GuidedMeterSettings, GuidedMeterToMake, GuidedDriver,
    FolderSearch, FolderSearchCut, FolderFound, FolderWritable, FolderProtected,
    FolderProtectedNote, FolderNone, FolderCopyAsk, FolderCopied, FolderCopyLater, HiddenExtension,
    // Not a message: the number of messages. New messages go above it.
    Count,
};
// clang-format on

// One entry of the table: the message in each language, in the order of Lang; nullptr for a
// language that lacks it.
struct Message {
    Msg id;
    const char* text[LanguageCount];
};

// The text of an entry in a language: its own, else the English one.
const char* TextOf(const Message& m, Lang lang);

extern const Message Messages[];
extern const size_t MessageCount;

void SetLanguage(Lang lang);
Lang CurrentLanguage();

// The message in the current language, its placeholders filled in their order with `args`.
std::string Text(Msg id, const std::vector<std::string>& args = {});
// The same in another language.
std::string TextIn(Lang lang, Msg id, const std::vector<std::string>& args = {});
// `text` with its placeholders ({name}) filled in their order with `args`.
std::string Fill(const char* text, const std::vector<std::string>& args);
// The names of the placeholders of `text`, in their order.
std::vector<std::string> Placeholders(const char* text);

// `v` with `decimals` decimals and a decimal point; written as 1.5e+17 (six significant
// digits) when the fixed form would be longer than 15 characters, past the digits that a
// double holds.
std::string Plain(double v, int decimals);
// A number written with a decimal point, with `mark` in its place.
std::string Marked(const std::string& number, char mark);
// `v` as Plain gives it, with the current language's decimal mark, and no "-0" for a value
// that rounds to zero.
std::string Decimal(double v, int decimals);
// Whole seconds as such, others with one decimal: "10", "2.5".
std::string Seconds(double s);

// The user's language from the locale variables, in their order of precedence: the first
// that is set decides, by the language code it begins with; English for any other.
Lang LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);
// From a Windows language identifier, by its primary language; English for any other.
Lang LanguageOfLangId(unsigned id);
