// Every sentence tivprobe shows a user, in English and in French: one table (messages.cpp),
// one entry a message, both languages side by side with the same {placeholders} in the same
// order. The entries hold their own line breaks: each printed line fits an 80-column console.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class Lang { English, French };

// The messages, grouped by use: laid out by hand.
// clang-format off
enum class Msg {
    // --help and the short usage
    HelpHead, HelpScanWindows, HelpScanLinux, HelpMakeDriver, HelpOptions, HelpDevice, HelpTail,
    ShortUsage, ShortScanWindows, ShortScanLinux, ShortHint,
    // wrong use, and what stops a run before the first poll
    NeedsValue, IntervalRange, CountRange, SecondsRange, LangValue, UnknownOption, CheckOrScan,
    ScanNamesNothing, ScanNeedsDevices, OneLibrary, SecondsWith, FrWith, AppendWith, SamePath,
    DeviceIsForLinux, DeviceToCheck, DeviceToPoll, DeviceMissing, DeviceNotPut, CannotWrite, CannotLoad,
    NoExport, Driver32, Driver64, DriverWindows, CannotRead, NoPortNamed, SystemError,
    MakeDriverPort, MakeDriverArgs, MakeDriverAlone,
    // the output files during a run
    FileExists, ChartExists, CsvFailed, ChartFailed, Stopped,
    // the poll screen, the CSV header, the chart
    ScreenLibrary, ScreenTitle, ScreenDetail, ScreenLabels, ScreenLabelsNone, NoLineYet, PortLostRow,
    PollHeader, NoValue, NoReadingHint, CsvHeader, ChartStarted, ChartStartedRunning, ChartTime,
    ChartPh, ChartMv, ChartTemperature, ChartLegendTemperature, ChartNoReading,
    // --check
    CheckingPort, CheckingDevice, Opening, PortOpen, Listening, PortClosed, SerialPorts,
    SerialPortsNone, LinesArriveOne, LinesArriveMany, ReadingPh, ReadingPhAt, ReadingMv,
    NothingArrived, TodoSilent, OtherLayoutSeen, TodoOtherLayout, GarbledSeen,
    GarbledSeenErrors, TryingSettings, SettingsFound, TodoSettings, TodoNoSettings,
    UnreadableValue, TodoUnreadable, PartialLine, TodoPartial, SettingsName,
    ResultFoundPort, ResultFoundDevice, ResultAbsent, ResultBusy, ResultSilent,
    ResultGarbledSettings, ResultGarbled, ResultOtherLayout, ResultUnreadable, ResultPartial,
    // why a port does not open
    NotThere, NotThereTodo, NoSuchDevice, NoSuchDeviceTodo, MayNotOpen, MayNotOpenTodo, InUse,
    InUseLocked, InUseTodo, NotSerial, NotSerialKind, NotSerialError, NotSerialErrorKind,
    NotSerialTodo, TakesNoSettings, TakesNoSettingsPort,
    KindFile, KindFolder, KindPipe, KindSocket, KindBlock, KindOther,
    // --make-driver
    MakeNoSource, MakeExists, MakeCannotWrite, MakeNotWhole, MakeElsewhere, MakeDone,
    MakeCheckLater, MakeNext,
    // --scan and the double click
    NoSerialPort, Summary, SummaryFound, SummaryAbsent, SummaryBusy, SummarySilent,
    SummaryGarbled, SummaryOtherLayout, SummaryUnreadable, SummaryPartial, SummarySettings,
    MeterFound, MeterFoundUnreadable, MeterAtSettings,
    NoMeterPort, UseLibrary, UseDevice, MakeLibrary, Renumber, NoLibraryFor, GuidedStart,
    GuidedLibraries, GuidedNameNoPort, GuidedUse, GuidedNoDriver, GuidedMakeAsk, GuidedMakeLater,
    GuidedRenumber, GuidedSettings,
    GuidedUnreadable, GuidedTooHigh, GuidedNone, PressEnter,
    // Not a message: the number of messages. New messages go above it.
    Count,
};
// clang-format on

struct Message {
    Msg id;
    const char* en;
    const char* fr;
};

extern const Message Messages[];
extern const size_t MessageCount;

void SetLanguage(Lang lang);
Lang CurrentLanguage();

// The message in the current language, its placeholders filled in their order with `args`.
std::string Text(Msg id, const std::vector<std::string>& args = {});
// `text` with its placeholders ({name}) filled in their order with `args`.
std::string Fill(const char* text, const std::vector<std::string>& args);
// The names of the placeholders of `text`, in their order.
std::vector<std::string> Placeholders(const char* text);

// `v` with `decimals` decimals and the current language's decimal mark.
std::string Decimal(double v, int decimals);
// Whole seconds as such, others with one decimal: "10", "2.5".
std::string Seconds(double s);

// The user's language from the locale variables, in their order of precedence: the first
// that is set decides; French when it begins with "fr".
Lang LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);
// From a Windows language identifier: French when its primary language is French.
Lang LanguageOfLangId(unsigned id);
