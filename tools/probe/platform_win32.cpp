// tivprobe's platform seam on Windows.
//
// Text is UTF-8 inside the program. It reaches a console as UTF-16 through WriteConsoleW,
// which every NT console shows in its own font, whatever its code page (left as it was); a
// file or a pipe gets the UTF-8 bytes. File names, the command line, Windows' own messages
// and the names of devices go through the wide ("W") functions, so that accents survive.
#include <windows.h>
#include <setupapi.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "driver/build.h"
#include "files.h"
#include "pe_image.h"
#include "platform.h"

using std::string;
using std::vector;
using std::wstring;

namespace {

wstring Wide(const string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &w[0], n);
    return w;
}

string Utf8(const wchar_t* text, int length = -1)
{
    if (length < 0)
        length = int(wcslen(text));
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, &s[0], n, nullptr, nullptr);
    return s;
}

// Windows' own text for an error code, in the probe's language where Windows has it, with
// its inserts (%1, the file or port it is about) filled with `subject`.
string SystemMessage(DWORD code, const string& subject)
{
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const LANGID wanted = LanguageOf(CurrentLanguage()).langId;
    wchar_t text[1024] = L"";
    DWORD n = FormatMessageW(flags, nullptr, code, wanted, text, 1024, nullptr);
    if (n == 0)
        n = FormatMessageW(flags, nullptr, code, 0, text, 1024, nullptr);
    wstring w(text, n);
    for (size_t at = w.find(L'%'); at != wstring::npos; at = w.find(L'%', at)) {
        size_t end = at + 1;
        while (end < w.size() && iswdigit(w[end]))
            ++end;
        if (end == at + 1) {
            ++at;
            continue;
        }
        wstring insert = Wide(subject);
        w.replace(at, end - at, insert);
        at += insert.size();
    }
    while (!w.empty() &&
           (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.'))
        w.pop_back();
    string said = w.empty() ? string("?") : Utf8(w.data(), int(w.size()));
    return Text(Msg::SystemError, {std::to_string(code), said});
}

HANDLE stopEvent = nullptr;

// A library of the system's own folder, loaded by its full path when first needed: never a
// file of that name beside this program or in the current folder. (Linked in the usual way,
// these would be loaded from the program's folder first, before main, wherever it was
// started from: a Downloads folder, a USB stick.)
HMODULE SystemLibrary(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    return LoadLibraryW((wstring(folder, n) + L"\\" + name).c_str());
}

// A function of a library, or nullptr.
template <typename F>
F Function(HMODULE library, const char* name)
{
    if (library == nullptr)
        return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

HMODULE VersionLibrary()
{
    static const HMODULE library = SystemLibrary(L"version.dll");
    return library;
}

HMODULE SetupLibrary()
{
    static const HMODULE library = SystemLibrary(L"setupapi.dll");
    return library;
}

BOOL WINAPI OnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    SetEvent(stopEvent);
    return TRUE;
}

} // namespace

bool ForeignLibrary(unsigned peMachine, Msg* why)
{
    const unsigned i386 = 0x14C, amd64 = 0x8664;
    const unsigned own = sizeof(void*) == 8 ? amd64 : i386;
    if (peMachine == 0 || peMachine == own)
        return false;
    *why = peMachine == i386    ? Msg::Driver32
           : peMachine == amd64 ? Msg::Driver64
                                : Msg::DriverMachine;
    return true;
}

void LimitLibrarySearch()
{
    // SetDefaultDllDirectories: Windows 8, and 7 with its update; else SetDllDirectoryW (XP
    // SP1 on), which takes the current folder out of the search. Looked up, so that Windows
    // 95 and XP before its first service pack still run this program.
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const DWORD system32 = 0x800; // LOAD_LIBRARY_SEARCH_SYSTEM32
    auto defaults = Function<BOOL(WINAPI*)(DWORD)>(kernel, "SetDefaultDllDirectories");
    if (defaults != nullptr && defaults(system32))
        return;
    auto directory = Function<BOOL(WINAPI*)(LPCWSTR)>(kernel, "SetDllDirectoryW");
    if (directory != nullptr)
        directory(L"");
}

// The C runtime's own split of the command line, in UTF-16 (msvcrt.dll has it on every
// Windows): shell32.dll's would bring user32.dll and what it loads along.
struct StartupInfo {
    int newMode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob,
                                      StartupInfo* info);

vector<string> Arguments(int argc, char** argv)
{
    int n = 0;
    wchar_t** wide = nullptr;
    wchar_t** env = nullptr;
    StartupInfo info = {0};
    if (__wgetmainargs(&n, &wide, &env, 0, &info) < 0 || wide == nullptr)
        return vector<string>(argv, argv + argc);
    vector<string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(Utf8(wide[i]));
    return args;
}

bool Put(FILE* stream, const string& text)
{
    DWORD mode = 0;
    HANDLE h = stream == stdout   ? GetStdHandle(STD_OUTPUT_HANDLE)
               : stream == stderr ? GetStdHandle(STD_ERROR_HANDLE)
                                  : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
        fflush(stream);
        wstring w = Wide(text);
        // In pieces: the consoles of old Windows refuse long writes.
        for (size_t at = 0; at < w.size(); at += 4096) {
            DWORD size = DWORD(std::min<size_t>(4096, w.size() - at)), written = 0;
            if (!WriteConsoleW(h, w.data() + at, size, &written, nullptr))
                return false;
        }
        return true;
    }
    return fwrite(text.data(), 1, text.size(), stream) == text.size() && fflush(stream) == 0;
}

Lang UserLanguage()
{
    // GetUserDefaultUILanguage: Windows 2000 on; before it, the user's locale.
    using UiFn = LANGID(WINAPI*)();
    auto ui = reinterpret_cast<UiFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetUserDefaultUILanguage")));
    return LanguageOfLangId(ui != nullptr ? ui() : GetUserDefaultLangID());
}

// Started from Explorer: the console window is this program's alone, and both input and
// output are that window (not a file or a pipe of a script).
bool OwnConsole()
{
    using ListFn = DWORD(WINAPI*)(LPDWORD, DWORD);
    auto list = reinterpret_cast<ListFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetConsoleProcessList")));
    DWORD ids[4], mode;
    return list != nullptr && list(ids, 4) == 1 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

string NotAFile(const string& path)
{
    string device;
    if (WindowsDeviceName(path, &device))
        return Text(Msg::DeviceFileName, {FileName(path), device});
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return string();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Text(Msg::NotRegular, {Text(Msg::KindFolder)});
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return Text(Msg::NotRegular, {Text(Msg::KindDevice)});
    return string();
}

string NotAFolder(const string& path, bool* missing)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    const DWORD error = GetLastError();
    *missing = attributes == INVALID_FILE_ATTRIBUTES &&
               (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return string();
    return Text(attributes & FILE_ATTRIBUTE_DEVICE ? Msg::KindDevice : Msg::KindFile);
}

FILE* OpenRegular(const string& path, const char* mode, string* why)
{
    *why = NotAFile(path);
    if (!why->empty())
        return nullptr;
    const bool append = mode[0] == 'a';
    HANDLE h = CreateFileW(Wide(path).c_str(), append ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = SystemMessage(GetLastError(), FileName(path));
        return nullptr;
    }
    // A file on a disk, not a pipe, a console or a port by another name.
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        CloseHandle(h);
        *why =
            Text(Msg::NotRegular, {Text(type == FILE_TYPE_PIPE ? Msg::KindPipe : Msg::KindDevice)});
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   _O_BINARY | (append ? _O_WRONLY | _O_APPEND : _O_RDONLY));
    if (fd < 0) {
        CloseHandle(h);
        *why = strerror(errno);
        return nullptr;
    }
    FILE* f = _fdopen(fd, mode);
    if (f == nullptr) {
        *why = strerror(errno);
        _close(fd);
    }
    return f;
}

FILE* CreateNew(const string& path, bool* existed)
{
    _doserrno = 0;
    int fd = _wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
    *existed = fd < 0 && errno == EEXIST;
    if (fd < 0)
        return nullptr;
    FILE* f = _fdopen(fd, "wb");
    if (f == nullptr)
        _close(fd);
    return f;
}

string HeldPath(const string& path) { return path; }

string FullPath(const string& path)
{
    wchar_t buffer[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(Wide(path).c_str(), MAX_PATH * 2, buffer, nullptr);
    return n > 0 && n < MAX_PATH * 2 ? Utf8(buffer, int(n)) : path;
}

string PathIn(const string& folder, const string& name)
{
    const bool drive = folder.size() == 2 && folder[1] == ':';
    return FullPath(folder + (drive ? "" : "\\") + name);
}

bool SamePath(const string& a, const string& b)
{
    return _wcsicmp(Wide(FullPath(a)).c_str(), Wide(FullPath(b)).c_str()) == 0;
}

const char FolderSeparator = '\\';

string ProgramFile()
{
    wchar_t self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? Utf8(self, int(n)) : string("tivprobe.exe");
}

string OwnFolder()
{
    // The user's Documents folder, whatever its name in the system's language.
    // shell32.dll is loaded from the system's folder here, as version.dll and setupapi.dll are.
    using FolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    static const HMODULE shell = SystemLibrary(L"shell32.dll");
    const auto folderPath = Function<FolderPath>(shell, "SHGetFolderPathW");
    wchar_t folder[MAX_PATH];
    if (folderPath != nullptr &&
        folderPath(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK)
        return Utf8(folder);
    const char* profile = getenv("USERPROFILE");
    return profile != nullptr ? profile : "C:\\";
}

bool RenameOver(const string& from, const string& to)
{
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void Remove(const string& path) { DeleteFileW(Wide(path).c_str()); }

string FileError()
{
    // The C runtime keeps the system's code of its last failure beside errno.
    if (_doserrno != 0)
        return SystemMessage(DWORD(_doserrno), "");
    return strerror(errno);
}

// A device name is refused, not made absolute: GetFullPathNameW makes COM1 \\.\COM1.
bool AbsolutePath(const string& name, string* full, string* why)
{
    string device;
    if (WindowsDeviceName(name, &device)) {
        *why = Text(Msg::DeviceFileName, {FileName(name), device});
        return false;
    }
    const wstring w = Wide(name);
    const DWORD size = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    wstring path(size_t(size), L'\0');
    const DWORD n = size > 0 ? GetFullPathNameW(w.c_str(), size, &path[0], nullptr) : 0;
    if (n == 0 || n >= size) {
        *why = SystemMessage(GetLastError(), FileName(name));
        return false;
    }
    *full = Utf8(path.data(), int(n));
    return true;
}

void* LoadDriver(const string& full, string* error)
{
    // No "cannot load" dialog box from the system: the error is reported here.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // That file itself; the libraries it imports are looked for beside it first.
    HMODULE h = LoadLibraryExW(Wide(full).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (h == nullptr)
        *error = SystemMessage(GetLastError(), FileName(full));
    return reinterpret_cast<void*>(h);
}

// Every size and length that the resource gives is checked against the block it came in: the
// file is the user's, and may be anything.
bool LibraryPortName(const string& full, string* portName)
{
    using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    auto infoSize = Function<SizeFn>(VersionLibrary(), "GetFileVersionInfoSizeW");
    auto info = Function<InfoFn>(VersionLibrary(), "GetFileVersionInfoW");
    auto query = Function<QueryFn>(VersionLibrary(), "VerQueryValueW");
    if (infoSize == nullptr || info == nullptr || query == nullptr)
        return false;
    // The system's reader trusts the resource's address and size: they are checked first.
    string why;
    FILE* image = OpenRegular(full, "rb", &why);
    if (image == nullptr)
        return false;
    const bool sound = VersionResourceWithin(image);
    fclose(image);
    if (!sound)
        return false;
    const wstring file = Wide(full);
    DWORD ignored = 0;
    const DWORD size = infoSize(file.c_str(), &ignored);
    // A version resource takes a few kilobytes; the largest one that Windows builds is 64 KiB.
    const DWORD most = 1 << 16;
    if (size == 0 || size > most)
        return false;
    vector<char> block(size);
    if (!info(file.c_str(), 0, size, block.data()))
        return false;
    auto within = [&](const void* at, size_t bytes) {
        const char* p = static_cast<const char*>(at);
        return p >= block.data() && p <= block.data() + size &&
               bytes <= size_t(block.data() + size - p);
    };
    // The string table of the resource's first language and code page.
    WORD* translation = nullptr;
    UINT length = 0;
    if (!query(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
               &length) ||
        length < 2 * sizeof(WORD) || !within(translation, length))
        return false;
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\PortName", translation[0], translation[1]);
    wchar_t* value = nullptr;
    // Its length in characters, with the final NUL.
    if (!query(block.data(), key, reinterpret_cast<void**>(&value), &length) || length == 0 ||
        !within(value, size_t(length) * sizeof(wchar_t)))
        return false;
    *portName = Utf8(value, int(wcsnlen(value, length)));
    return true;
}

void* Symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(HMODULE(library), name));
}
void Unload(void* library) { FreeLibrary(HMODULE(library)); }

void CatchInterrupt()
{
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted()
{
    return stopEvent != nullptr && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
}

void SleepMs(unsigned ms)
{
    if (stopEvent != nullptr)
        WaitForSingleObject(stopEvent, ms);
    else
        Sleep(ms);
}

void LocalClock(time_t t, struct tm* out) { localtime_s(out, &t); }

string HelpScan() { return Text(Msg::HelpScanWindows); }
string ShortScan() { return Text(Msg::ShortScanWindows); }
string HelpDevice() { return string(); }
string HelpDeviceStatus() { return string(); }

bool DeviceOption(const char* device, bool, string* error)
{
    if (device != nullptr)
        *error = Text(Msg::DeviceIsForLinux);
    return device == nullptr;
}

bool PortsToScan(const vector<string>& named, vector<PortInfo>* ports, string* error)
{
    if (!named.empty()) {
        *error = Text(Msg::ScanNamesNothing);
        return false;
    }
    *ports = ListPorts();
    return true;
}

PortInfo LibraryPortInfo(int number, const char*, const string& library, string* heading)
{
    PortInfo port;
    port.name = ComName(number);
    port.number = number;
    for (const PortInfo& q : ListPorts())
        if (q.number == number)
            port.device = q.device;
    *heading = Text(Msg::CheckingPort, {port.name, library});
    return port;
}

string FoundResult(const PortInfo& port, const string& library)
{
    return Text(Msg::ResultFoundPort, {port.name, library});
}

bool PreparePorts(const char*, int, string*) { return true; }

namespace {

// A port of the list, once: by the number of its name ("COM4"); other names are left out.
void AddPort(vector<PortInfo>* ports, const string& name)
{
    const int n = ComNumber(name);
    if (n < 1)
        return;
    for (const PortInfo& p : *ports)
        if (p.number == n)
            return;
    PortInfo p;
    p.name = ComName(n);
    p.number = n;
    ports->push_back(p);
}

// The ports of the registry's SERIALCOMM list and of the system's DOS device names.
void AddKnownPorts(vector<PortInfo>* ports)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char value[256], data[256];
            DWORD valueSize = sizeof value, dataSize = sizeof data - 1, type = 0;
            LONG r = RegEnumValueA(key, i, value, &valueSize, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &dataSize);
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r == ERROR_SUCCESS && type == REG_SZ) {
                data[dataSize] = '\0';
                AddPort(ports, data);
            }
        }
        RegCloseKey(key);
    }
    vector<char> names(1 << 16);
    DWORD n = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()));
    for (const char* p = names.data(); n > 0 && p < names.data() + n && *p; p += strlen(p) + 1)
        AddPort(ports, p);
}

// The Device Manager's name of the port `portName`, given to it in the list.
void SetFriendlyName(vector<PortInfo>* ports, const char* portName, const string& friendly)
{
    for (PortInfo& p : *ports) {
        if (_stricmp(p.name.c_str(), portName) != 0)
            continue;
        // "USB Serial Port (COM4)": the port's own number is shown already.
        string f = friendly;
        string suffix = " (" + p.name + ")";
        if (f.size() > suffix.size() &&
            _stricmp(f.c_str() + f.size() - suffix.size(), suffix.c_str()) == 0)
            f.resize(f.size() - suffix.size());
        p.device = f;
    }
}

// The names that the Device Manager shows for the ports of the list, where it has them.
void AddFriendlyNames(vector<PortInfo>* ports)
{
    // The ports class of the Device Manager: {4D36E978-E325-11CE-BFC1-08002BE10318}.
    static const GUID portsClass = {
        0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    const HMODULE setup = SetupLibrary();
    auto SetupDiGetClassDevsA =
        Function<decltype(&::SetupDiGetClassDevsA)>(setup, "SetupDiGetClassDevsA");
    auto SetupDiEnumDeviceInfo =
        Function<decltype(&::SetupDiEnumDeviceInfo)>(setup, "SetupDiEnumDeviceInfo");
    auto SetupDiOpenDevRegKey =
        Function<decltype(&::SetupDiOpenDevRegKey)>(setup, "SetupDiOpenDevRegKey");
    auto SetupDiGetDeviceRegistryPropertyW =
        Function<decltype(&::SetupDiGetDeviceRegistryPropertyW)>(
            setup, "SetupDiGetDeviceRegistryPropertyW");
    auto SetupDiDestroyDeviceInfoList =
        Function<decltype(&::SetupDiDestroyDeviceInfoList)>(setup, "SetupDiDestroyDeviceInfoList");
    const bool named = SetupDiGetClassDevsA && SetupDiEnumDeviceInfo && SetupDiOpenDevRegKey &&
                       SetupDiGetDeviceRegistryPropertyW && SetupDiDestroyDeviceInfoList;
    HDEVINFO set = named ? SetupDiGetClassDevsA(&portsClass, nullptr, nullptr, DIGCF_PRESENT)
                         : INVALID_HANDLE_VALUE;
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA info;
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        char portName[64] = "";
        wchar_t friendlyWide[256] = L"";
        HKEY dev = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (dev != INVALID_HANDLE_VALUE) {
            DWORD size = sizeof portName - 1, type = 0;
            if (RegQueryValueExA(dev, "PortName", nullptr, &type,
                                 reinterpret_cast<BYTE*>(portName), &size) != ERROR_SUCCESS)
                portName[0] = '\0';
            portName[sizeof portName - 1] = '\0';
            RegCloseKey(dev);
        }
        // The wide form: the Device Manager's names are in the system's language.
        if (!SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr,
                                               reinterpret_cast<BYTE*>(friendlyWide),
                                               sizeof friendlyWide - sizeof(wchar_t), nullptr))
            friendlyWide[0] = L'\0';
        friendlyWide[255] = L'\0';
        SetFriendlyName(ports, portName, Utf8(friendlyWide));
    }
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace

// COM ports from the registry's SERIALCOMM list and the system's DOS device names, each with
// the name that the Device Manager shows for it where there is one.
vector<PortInfo> ListPorts()
{
    vector<PortInfo> ports;
    AddKnownPorts(&ports);
    AddFriendlyNames(&ports);
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.number < b.number; });
    return ports;
}

string SeamName(const PortInfo& port) { return TextsOfPort(unsigned(port.number)).name; }

OpenError OpenFailed(const PortInfo& port, const OpenResult& result)
{
    const string said = SystemMessage(result.code, port.name);
    switch (result.failure) {
    case OpenFailure::Busy:
    case OpenFailure::Denied: // what Windows says of a port that another program has open
        return {Busy, Text(Msg::InUse, {port.name}), Text(Msg::InUseTodo, {port.name})};
    case OpenFailure::SettingsRefused:
        return {Absent, Text(Msg::TakesNoSettingsPort, {port.name, said}), Text(Msg::NotThereTodo)};
    default: return {Absent, Text(Msg::NotThere, {port.name, said}), Text(Msg::NotThereTodo)};
    }
}

bool BeforeOpen(const PortInfo&, CheckedPort*, OpenError*) { return true; }
void BeforeClose(CheckedPort*) {}

bool Waiting(CheckedPort* p, uint32_t* count, unsigned* lineErrors)
{
    // The driver's own query (PlatformQueued), with the error flags that it clears kept.
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(HANDLE(p->handle), &errors, &status))
        return false;
    if (errors & (CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER))
        ++*lineErrors;
    *count = status.cbInQue;
    return true;
}

vector<string> LibrariesBeside(string* folder)
{
    *folder = FolderOf(ProgramFile());
    vector<string> libraries;
    // The folder of tivrel3..9, in the archive as in a build's dist folder.
    for (const char* sub : {"", BUILD_EXTRA_FOLDER "\\"}) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(Wide(*folder + "\\" + sub + "tivrel*.dll").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do
            libraries.push_back(sub + Utf8(found.cFileName));
        while (FindNextFileW(find, &found));
        FindClose(find);
    }
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

// ---- the acquisition program's driver folder, and a hidden extension ----

namespace {

std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = towlower(c);
    return s;
}

// Whether this user may create a file in `folder`: a file of a free name is made there, and is
// gone again when it is closed.
bool Writable(const wstring& folder)
{
    for (int n = 0; n < 10; ++n) {
        const wstring name = folder + L"\\tivprobe-" + std::to_wstring(GetCurrentProcessId()) +
                             L"-" + std::to_wstring(n) + L".tmp";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

struct FolderWalk {
    vector<wstring> names;         // the files looked for, in order of preference
    std::vector<wstring> skipped;  // the Windows folder, the users' profiles (lowercase)
    std::vector<wstring> seen;     // the folders walked already (lowercase), kept sorted
    DWORD start = 0, limit = 0;    // GetTickCount, ms
    bool cut = false;
    vector<DriverFolder> found;
};

// Walks `folder` and, `levels` deep, the folders in it: never through a link or a junction
// (a reparse point), never twice, never past the time limit.
void Walk(FolderWalk* w, const wstring& folder, int levels)
{
    if (GetTickCount() - w->start > w->limit) {
        w->cut = true;
        return;
    }
    const wstring key = Lower(folder);
    const auto at = std::lower_bound(w->seen.begin(), w->seen.end(), key);
    if ((at != w->seen.end() && *at == key) ||
        std::find(w->skipped.begin(), w->skipped.end(), key) != w->skipped.end())
        return;
    w->seen.insert(at, key);
    WIN32_FIND_DATAW f;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &f);
    if (find == INVALID_HANDLE_VALUE)
        return;
    vector<wstring> below;
    size_t library = w->names.size();
    bool archive = false; // an archive's folder, tivprobe.exe beside its drivers
    do {
        const wstring name = f.cFileName;
        if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (name != L"." && name != L".." && !(f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                below.push_back(folder + L"\\" + name);
            continue;
        }
        archive = archive || _wcsicmp(name.c_str(), L"tivprobe.exe") == 0;
        for (size_t i = 0; i < library; ++i)
            if (_wcsicmp(name.c_str(), w->names[i].c_str()) == 0)
                library = i;
    } while (GetTickCount() - w->start <= w->limit && FindNextFileW(find, &f));
    FindClose(find);
    w->cut = w->cut || GetTickCount() - w->start > w->limit;
    if (library < w->names.size() && !archive) {
        const wstring shown = folder.size() == 2 ? folder + L"\\" : folder; // "C:\"
        w->found.push_back({Utf8(shown.c_str()), Utf8(w->names[library].c_str()), Writable(folder)});
    }
    std::sort(below.begin(), below.end());
    for (size_t i = 0; levels > 0 && i < below.size(); ++i)
        Walk(w, below[i], levels - 1);
}

wstring Variable(const wchar_t* name)
{
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? wstring(value, n) : wstring();
}

} // namespace

vector<DriverFolder> FindDriverFolders(const vector<string>& names, double seconds, bool* cut)
{
    FolderWalk w;
    for (const string& n : names)
        w.names.push_back(Wide(n));
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        w.skipped.push_back(Lower(wstring(windows, n)));
    // The users' own files (C:\Users): a driver left on a desktop is not the program's.
    const string profile = FolderOf(Utf8(Variable(L"USERPROFILE").c_str()));
    if (profile != ".")
        w.skipped.push_back(Lower(Wide(profile)));
    w.start = GetTickCount();
    w.limit = DWORD(seconds * 1000);
    // The programs' folders (a 32-bit program's first), three levels down: a publisher, its
    // program, a folder of drivers. Then each fixed drive, four levels down from its root.
    for (const wchar_t* v : {L"ProgramFiles(x86)", L"ProgramFiles", L"ProgramW6432"}) {
        const wstring folder = Variable(v);
        if (!folder.empty())
            Walk(&w, folder, 3);
    }
    wchar_t drives[128];
    const DWORD size = GetLogicalDriveStringsW(127, drives);
    for (const wchar_t* d = drives; size > 0 && size < 127 && *d; d += wcslen(d) + 1)
        if (GetDriveTypeW(d) == DRIVE_FIXED && wcslen(d) == 3)
            Walk(&w, wstring(d, 2), 4);
    std::sort(w.found.begin(), w.found.end(),
              [](const DriverFolder& a, const DriverFolder& b) { return a.path < b.path; });
    *cut = w.cut;
    return w.found;
}

string CopyCommand(const string& file, const string& folder)
{
    return "copy \"" + file + "\" \"" + folder + "\"";
}

vector<string> MoreExtension(const string& path)
{
    vector<string> files;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Wide(path + ".*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return files;
    do
        // Not the name itself, which a pattern ending in ".*" matches too.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            wcslen(found.cFileName) > FileName(path).size() + 1)
            files.push_back(Utf8(found.cFileName));
    while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(files.begin(), files.end());
    return files;
}
