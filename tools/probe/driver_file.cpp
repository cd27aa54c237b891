// The driver file of a port: the one beside tivprobe that opens it, what to use once the meter
// is found, and --make-driver, which makes one for any port as a copy of tivrel1 under the
// name that opens that port (the library's own rule, driver/port_name.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/build.h"
#include "driver/port_name.h"
#include "files.h"
#include "pe_image.h"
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

// `text` with each of its lines begun by `spaces` spaces.
string Indented(const string& text, size_t spaces = 3)
{
    string out(spaces, ' ');
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n' && i + 1 < text.size())
            out += string(spaces, ' ');
    }
    return out;
}

// Where the driver for COM`port` is in the host's archive: tivrel2.dll, COM3-COM9\tivrel5.dll;
// empty for a port beyond the builds'.
string InArchive(int port)
{
    if (port < BUILD_FIRST_PORT || port > BUILD_LAST_PORT)
        return string();
    return (port > BUILD_LAST_MAIN_PORT ? string(BUILD_EXTRA_FOLDER) + "\\" : string()) +
           LibraryStem + std::to_string(port) + ".dll";
}

// The library's title for COM`port`, as the acquisition program shows it.
string TitleOf(int port) { return Utf8FromCp1252(TextsOfPort(unsigned(port)).title); }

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
    bool existed = false;
    string error;
    if (!WriteNew(path, bytes, &existed, &error)) {
        SayError(existed ? Text(Msg::MakeExists, {path}) : error);
        if (!existed)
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
    // A copy of a 64-bit tivrel1 is 64-bit too: its check said so, and what to take instead.
    if (PeMachine(path) != MachineAmd64)
        Say(Text(Msg::MakeNext, {port, file, FolderOf(path), file}));
    return status;
}

void ListLibraries(const string& folder, const vector<string>& libraries)
{
    Say(Text(Msg::GuidedLibraries));
    for (const string& library : libraries) {
        int opens = 0;
        string error;
        const string path = folder + FolderSeparator + library;
        const bool known = LibraryPort(path, &opens, &error);
        const unsigned machine = PeMachine(path);
        const string bits = BitsSentence(machine, known ? opens : 0);
        const bool oneLine = machine == MachineI386;
        Say("  " + Pad(library, 24) + " " + Pad(known ? ComName(opens) : "?", 6) +
            (oneLine ? " " + bits : "") + "\n");
        if (!oneLine && !bits.empty())
            Say(Indented(bits, 5) + "\n");
        const string hidden = HiddenExtensionOf(library);
        if (!hidden.empty())
            Say(Indented(hidden, 5));
        else if (known && PortOfFileName(library.c_str(), LibraryExtension) == 0)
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

string OfferDriver(const PortInfo& port, bool* notMade)
{
    const string folder = FolderOf(ProgramFile());
    const string file = LibraryFor(port.number);
    Say(Text(Msg::GuidedNoDriver, {port.name, port.name, file, SourceLibrary()}));
    string why;
    if (!RegularFile(SourcePath(), &why)) {
        Say(NoSource(port.number));
        *notMade = true;
        return string();
    }
    // A copy of a 64-bit tivrel1 would be 64-bit too: no use to the acquisition program.
    const unsigned machine = PeMachine(SourcePath());
    if (machine == MachineAmd64) {
        Say(Indented(BitsSentence(machine, port.number)) + ".\n");
        return string();
    }
    Say(Text(Msg::GuidedMakeAsk, {file}));
    if (Yes()) {
        if (MakeDriver(port.number, folder, nullptr, 10) == ExitCode(Status::NotMade)) {
            *notMade = true;
            return string();
        }
        return folder + FolderSeparator + file;
    }
    Say(MakeDriverCommand(Msg::GuidedMakeLater, port.number, folder) +
        RenumberText(port.number, Msg::GuidedRenumber));
    return string();
}

bool Yes()
{
    // The whole line is taken, so that nothing of it is left for the Enter that closes the
    // window; only its first characters count.
    string answer;
    for (int c = getchar(); c != '\n' && c != EOF; c = getchar())
        if (answer.size() < 16)
            answer += char(c);
    Say("\n");
    return YesAnswer(answer);
}

// ---- a driver file's bitness ----

const char HostArchive[] = TIVREL_HOST_ARCHIVE;

unsigned PeMachine(const string& path)
{
    string why;
    FILE* f = OpenRegular(path, "rb", &why);
    if (f == nullptr)
        return 0;
    const unsigned machine = MachineOf(f);
    fclose(f);
    return machine;
}

string BitsSentence(unsigned machine, int port)
{
    if (machine == 0)
        return string();
    if (machine == MachineI386)
        return Text(Msg::Bits32);
    if (machine != MachineAmd64) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%04X", machine);
        return Text(Msg::BitsOther, {hex});
    }
    const string file = InArchive(port > 0 ? port : BUILD_FIRST_PORT);
    if (file.empty())
        return Text(Msg::Bits64Make, {HostArchive, LibraryStem + std::to_string(port) + ".dll"});
    return Text(Msg::Bits64, {file, HostArchive});
}

string BitsLine(const string& name, unsigned machine, int port)
{
    const string bits = BitsSentence(machine, port);
    if (bits.empty())
        return string();
    if (machine == MachineI386)
        return "   " + Text(Msg::BitsOf, {name}) + " " + bits + "\n";
    return "   " + Text(Msg::BitsOf, {name}) + "\n" + Indented(bits, 5) + "\n";
}

string HiddenExtensionOf(const string& name)
{
    const string file = FileName(name);
    const size_t dot = file.find_last_of('.');
    if (dot == string::npos || PortOfFileName(file.c_str(), LibraryExtension) != 0)
        return string();
    const string wanted = file.substr(0, dot);
    if (PortOfFileName(wanted.c_str(), LibraryExtension) == 0)
        return string();
    return Text(Msg::HiddenExtension, {file, wanted});
}

string HiddenExtensionsFor(const string& library)
{
    string said;
    for (const string& file : MoreExtension(library))
        said += HiddenExtensionOf(file);
    return said;
}

// ---- the acquisition program's driver folder ----

bool WriteNew(const string& path, const string& bytes, bool* existed, string* error)
{
    // Created here, never opened over another file: an existing one is kept as it is.
    *existed = false;
    FILE* f = CreateNew(path, existed);
    if (f == nullptr) {
        if (!*existed)
            *error = Text(Msg::MakeCannotWrite, {path, FileError()});
        return false;
    }
    bool whole = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    whole = fclose(f) == 0 && whole;
    if (!whole) {
        *error = Text(Msg::MakeNotWhole, {path, FileError()});
        Remove(path);
    }
    return whole;
}

namespace {

// The drivers whose folder is looked for: tivrel1 and tivrel2, which the acquisition
// program's folder of drivers holds once one was installed.
vector<string> MainLibraries()
{
    vector<string> names;
    for (int n = BUILD_FIRST_PORT; n <= BUILD_LAST_MAIN_PORT; ++n)
        names.push_back(LibraryStem + std::to_string(n) + ".dll");
    return names;
}

// The acquisition program's driver folders: searched once, each said with its driver's
// bitness and whether this user can write there.
const vector<DriverFolder>& DriverFolders()
{
    static bool searched = false;
    static vector<DriverFolder> folders;
    if (searched)
        return folders;
    searched = true;
    const vector<string> names = MainLibraries();
    const double seconds = 5;
    Say(Text(Msg::FolderSearch, {names.front(), names.back()}));
    bool cut = false;
    folders = FindDriverFolders(names, seconds, &cut);
    if (cut)
        Say(Text(Msg::FolderSearchCut, {Seconds(seconds)}));
    if (folders.empty())
        Say(Text(Msg::FolderNone));
    return folders;
}

// A driver folder: its path, the bitness of its driver, and whether this user can write there
// (with `protectedToo`, the short note for a protected one).
void SayFolder(const DriverFolder& f, bool protectedToo)
{
    const string library = f.path + FolderSeparator + f.library;
    Say("\n" + Text(Msg::FolderFound, {f.path}) +
        BitsLine(f.library, PeMachine(library), int(PortOfFileName(f.library.c_str(), ".dll"))));
    if (f.writable)
        Say(Text(Msg::FolderWritable));
    else if (protectedToo)
        Say(Text(Msg::FolderProtectedNote));
}

// Copies `library` into `folder` on a yes; never over a file that is there.
void OfferCopy(int number, const string& library, const string& folder)
{
    const string file = FileName(library);
    Say(Text(Msg::FolderCopyAsk, {file}));
    if (!Yes()) {
        Say(Text(Msg::FolderCopyLater, {file, FolderOf(library), TitleOf(number)}));
        return;
    }
    const string target = folder + FolderSeparator + file;
    string bytes, error;
    bool existed = false;
    if (!ReadWhole(library, &bytes))
        Say(Text(Msg::CannotRead, {library, FileError()}));
    else if (!WriteNew(target, bytes, &existed, &error))
        Say(existed ? Text(Msg::MakeExists, {target}) : error);
    else
        Say(Text(Msg::FolderCopied, {target, TitleOf(number)}));
}

} // namespace

void PlaceDriver(int number, const string& library)
{
    Say("\n");
    const vector<DriverFolder>& folders = DriverFolders();
    const string file = FileName(library);
    if (folders.empty())
        Say(Text(Msg::FolderCopyLater, {file, FolderOf(library), TitleOf(number)}));
    for (const DriverFolder& f : folders) {
        SayFolder(f, false);
        if (f.writable)
            OfferCopy(number, library, f.path);
        else
            Say(Text(Msg::FolderProtected,
                     {library, CopyCommand(library, f.path), TitleOf(number)}));
    }
}

int FindFolder()
{
    for (const DriverFolder& f : DriverFolders())
        SayFolder(f, true);
    return ExitCode(Status::Done);
}
