// The driver file of a port: the one beside tivprobe that opens it, what to use once the meter
// is found, and --make-driver, which makes one for any port as a copy of tivrel1 under the
// name that opens that port (the library's own rule, driver/port_name.h).
#include <cstdio>
#include <string>
#include <vector>

#include "driver/build.h"
#include "driver/port_name.h"
#include "files.h"
#include "platform.h"
#include "probe.h"

using std::string;
using std::vector;

namespace {

// A command as the user types it: the program, then its arguments, each quoted when it holds a
// space.
string Command(const vector<string>& words)
{
    string line;
    for (const string& w : words)
        line += (line.empty() ? "" : " ") + (w.find(' ') == string::npos ? w : "\"" + w + "\"");
    return line;
}

// The whole file, or false.
bool ReadWhole(const string& path, string* bytes)
{
    string why;
    FILE* f = OpenRegular(path, "rb", &why);
    if (f == nullptr)
        return false;
    char buffer[16384];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes->append(buffer, n);
    bool read = ferror(f) == 0;
    fclose(f);
    return read;
}

// The library that the driver files are copies of: the first build's, beside this program.
string SourceLibrary() { return LibraryFor(BUILD_FIRST_PORT); }
string SourcePath() { return FolderOf(ProgramFile()) + FolderSeparator + SourceLibrary(); }

string NoSource(int number)
{
    return Text(Msg::MakeNoSource, {SourceLibrary(), FolderOf(SourcePath()), ComName(number)});
}

// For a port beyond the builds': renumbering the adapter, the other way, in `message`.
string RenumberText(int number, Msg message)
{
    if (number <= BUILD_LAST_PORT)
        return string();
    return Text(message, {ComName(BUILD_FIRST_PORT), ComName(BUILD_LAST_PORT)});
}

// The command that makes the driver for port `number` in `folder`, given as `message` says it:
// its short form, typed in the program's folder (the folder left out when it is that one),
// then the whole of it with the program's full path, on a line of its own, which a console
// may wrap only for its length.
string MakeDriverCommand(Msg message, int number, const string& folder)
{
    vector<string> words = {"tivprobe", "--make-driver", ComName(number)};
    if (!SamePath(folder, FolderOf(ProgramFile())))
        words.push_back(folder);
    const string shortForm = Command(words);
    words[0] = ProgramFile();
    if (words.size() == 3)
        words.push_back(folder);
    return Text(message, {shortForm, Command(words)});
}

} // namespace

string LibraryBesideFor(int number)
{
    // A file named for the port first; else one renamed that its build makes open the port.
    string folder, renamed;
    for (const string& library : LibrariesBeside(&folder)) {
        if (int(PortOfFileName(library.c_str(), LibraryExtension)) == number)
            return library;
        int opens = 0;
        string unread;
        if (renamed.empty() && LibraryPort(folder + FolderSeparator + library, &opens, &unread) &&
            opens == number)
            renamed = library;
    }
    return renamed;
}

string Choice(const PortInfo& port)
{
    if (port.number == 0)
        return Text(Msg::UseDevice, {port.name});
    const string beside = LibraryBesideFor(port.number);
    if (!beside.empty())
        return Text(Msg::UseLibrary, {beside});
    if (port.number > PORT_LAST)
        return Text(Msg::NoLibraryFor,
                    {port.name, ComName(BUILD_FIRST_PORT), ComName(BUILD_LAST_PORT)});
    return Text(Msg::MakeLibrary, {LibraryFor(port.number), port.name}) +
           RenumberText(port.number, Msg::Renumber);
}

int MakeDriver(int number, const string& folder, const char* device, double seconds)
{
    const string port = ComName(number);
    const string file = LibraryFor(number);
    const string path = PathIn(folder, file);
    const string where = FolderOf(path);
    string bytes;
    if (!ReadWhole(SourcePath(), &bytes)) {
        SayError(NoSource(number));
        return ExitCode(Status::NotMade);
    }
    bool missing = false;
    const string kind = NotAFolder(where, &missing);
    if (missing || !kind.empty()) {
        SayError(missing ? Text(Msg::MakeFolderMissing, {where})
                         : Text(Msg::MakeNotFolder, {where, kind}));
        return ExitCode(Status::NotMade);
    }
    // Created here, never opened over another file: an existing one is kept as it is.
    bool existed = false;
    FILE* f = CreateNew(path, &existed);
    if (f == nullptr) {
        if (existed) {
            SayError(Text(Msg::MakeExists, {path}));
        } else {
            SayError(Text(Msg::MakeCannotWrite, {path, FileError()}));
            SayError(MakeDriverCommand(Msg::MakeElsewhere, number, OwnFolder()));
        }
        return ExitCode(Status::NotMade);
    }
    bool whole = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    whole = fclose(f) == 0 && whole;
    if (!whole) {
        const string error = FileError();
        Remove(path);
        SayError(Text(Msg::MakeNotWhole, {path, error}));
        SayError(MakeDriverCommand(Msg::MakeElsewhere, number, OwnFolder()));
        return ExitCode(Status::NotMade);
    }
    Say(Text(Msg::MakeDone, {port, SourceLibrary(), port, path}) + "\n");

    // As --check: on Linux, only with the device that stands in for the port.
    int status = 0;
    string noCheck;
    if (DeviceOption(device, true, &noCheck)) {
        status = CheckLibrary(path, device, seconds);
        Say("\n");
    } else {
        Say(Text(Msg::MakeCheckLater,
                 {Command({"tivprobe", "--check", "--device", "DEVICE", path})}) +
            "\n");
    }
    Say(Text(Msg::MakeNext, {port, file, FolderOf(path), file}));
    return status;
}

void ListLibraries(const string& folder, const vector<string>& libraries)
{
    Say(Text(Msg::GuidedLibraries));
    for (const string& library : libraries) {
        int opens = 0;
        string error;
        const bool known = LibraryPort(folder + FolderSeparator + library, &opens, &error);
        Say("  " + Pad(library, 30) + " " + (known ? ComName(opens) : "?") + "\n");
        if (known && PortOfFileName(library.c_str(), LibraryExtension) == 0)
            Say(Text(Msg::GuidedNameNoPort));
    }
}

bool YesAnswer(const string& answer)
{
    string word;
    for (char c : answer)
        if (c != ' ' && c != '\t' && c != '\r')
            word += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return word == "y" || word == "yes" || word == "o" || word == "oui";
}

int OfferDriver(const PortInfo& port)
{
    const string folder = FolderOf(ProgramFile());
    const string file = LibraryFor(port.number);
    Say(Text(Msg::GuidedNoDriver, {port.name, port.name, file, SourceLibrary()}));
    string why;
    if (!RegularFile(SourcePath(), &why)) {
        Say(NoSource(port.number));
        return ExitCode(Status::NotMade);
    }
    Say(Text(Msg::GuidedMakeAsk, {file}));
    // The whole line is taken, so that nothing of it is left for the Enter that closes the
    // window; only its first characters count.
    string answer;
    for (int c = getchar(); c != '\n' && c != EOF; c = getchar())
        if (answer.size() < 16)
            answer += char(c);
    Say("\n");
    if (YesAnswer(answer)) {
        const int status = MakeDriver(port.number, folder, nullptr, 10);
        return status == ExitCode(Status::NotMade) ? status : ExitCode(Status::Done);
    }
    Say(MakeDriverCommand(Msg::GuidedMakeLater, port.number, folder) +
        RenumberText(port.number, Msg::GuidedRenumber));
    return ExitCode(Status::Done);
}
