// tivprobe's platform seam on Windows.
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

using std::string;
using std::vector;

namespace {

string SystemMessage(DWORD code)
{
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' ||
                     text[n - 1] == '.'))
        text[--n] = '\0';
    return "error " + std::to_string(code) + (n ? ": " + string(text) : string());
}

} // namespace

const char LibrarySuffix[] = ".dll";

// A bare name found in the current folder is loaded from there, not searched for.
string LibraryPath(const string& name)
{
    if (name.find_first_of("/\\:") != string::npos ||
        GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES)
        return name;
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? string(full) : name;
}

void* Load(const string& path, string* error)
{
    // No "cannot load" dialog box from the system: the error is reported here.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryA(LibraryPath(path).c_str());
    if (h == nullptr)
        *error = SystemMessage(GetLastError());
    return reinterpret_cast<void*>(h);
}
bool LibraryPortName(const string& path, string* portName)
{
    const string file = LibraryPath(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    if (size == 0)
        return false;
    vector<char> info(size);
    if (!GetFileVersionInfoA(file.c_str(), 0, size, info.data()))
        return false;
    // The string table of the resource's first language and code page.
    WORD* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < 2 * sizeof(WORD))
        return false;
    char key[64];
    snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\PortName", translation[0],
             translation[1]);
    char* value = nullptr;
    if (!VerQueryValueA(info.data(), key, reinterpret_cast<void**>(&value), &length) ||
        length == 0)
        return false;
    *portName = string(value, strnlen(value, length));
    return true;
}

void* Symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(HMODULE(library), name));
}
void Unload(void* library) { FreeLibrary(HMODULE(library)); }
void SleepMs(unsigned ms) { Sleep(ms); }

bool RenameOver(const string& from, const string& to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void LocalClock(time_t t, struct tm* out) { localtime_s(out, &t); }

void SetUpConsole() { SetConsoleOutputCP(CP_UTF8); }

// Started from Explorer: the console window is this program's alone, and both input and
// output are that window (not a file or a pipe of a script).
bool OwnConsole()
{
    using ListFn = DWORD(WINAPI*)(LPDWORD, DWORD);
    auto list = reinterpret_cast<ListFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetConsoleProcessList")));
    DWORD ids[4], mode;
    return list != nullptr && list(ids, 4) == 1 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

struct Port {
    HANDLE h = INVALID_HANDLE_VALUE;
};

// COM ports from the registry's SERIALCOMM list and the system's DOS device names, each with
// the name that the Device Manager shows for it where there is one.
vector<PortInfo> ListPorts()
{
    vector<PortInfo> ports;
    auto add = [&](const string& name) {
        if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0 ||
            name.find_first_not_of("0123456789", 3) != string::npos)
            return;
        int n = atoi(name.c_str() + 3);
        if (n < 1)
            return;
        for (const PortInfo& p : ports)
            if (p.number == n)
                return;
        PortInfo p;
        p.name = "COM" + std::to_string(n);
        p.number = n;
        ports.push_back(p);
    };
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
                add(data);
            }
        }
        RegCloseKey(key);
    }
    vector<char> names(1 << 16);
    DWORD n = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()));
    for (const char* p = names.data(); n > 0 && p < names.data() + n && *p; p += strlen(p) + 1)
        add(p);

    // The ports class of the Device Manager: {4D36E978-E325-11CE-BFC1-08002BE10318}.
    static const GUID portsClass = {0x4d36e978, 0xe325, 0x11ce,
                                    {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO set = SetupDiGetClassDevsA(&portsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA info;
        info.cbSize = sizeof info;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
            char portName[64] = "", friendly[256] = "";
            HKEY dev = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            if (dev != INVALID_HANDLE_VALUE) {
                DWORD size = sizeof portName - 1, type = 0;
                if (RegQueryValueExA(dev, "PortName", nullptr, &type,
                                     reinterpret_cast<BYTE*>(portName), &size) != ERROR_SUCCESS)
                    portName[0] = '\0';
                portName[sizeof portName - 1] = '\0';
                RegCloseKey(dev);
            }
            if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr,
                                                   reinterpret_cast<BYTE*>(friendly),
                                                   sizeof friendly - 1, nullptr))
                friendly[0] = '\0';
            friendly[sizeof friendly - 1] = '\0';
            for (PortInfo& p : ports) {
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
        SetupDiDestroyDeviceInfoList(set);
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.number < b.number; });
    return ports;
}

bool Configure(Port* p, Settings s)
{
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    char mode[64];
    snprintf(mode, sizeof mode, "baud=%u parity=%c data=%d stop=1", s.baud, s.parity, s.data);
    if (!GetCommState(p->h, &dcb) || !BuildCommDCBA(mode, &dcb) || !SetCommState(p->h, &dcb))
        return false;
    COMMTIMEOUTS t = {};
    t.ReadIntervalTimeout = MAXDWORD; // a read returns at once with what is there
    SetCommTimeouts(p->h, &t);
    PurgeComm(p->h, PURGE_RXCLEAR);
    DWORD errors;
    ClearCommError(p->h, &errors, nullptr);
    return true;
}

bool Open(const PortInfo& port, Port** out, OpenError* e)
{
    string path = "\\\\.\\" + port.name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            e->verdict = Busy;
            e->what = port.name + " is in use by another program.";
            e->todo = "close the acquisition program (and any other program that uses " +
                      port.name + "), then check again.";
        } else {
            e->verdict = Absent;
            e->what = port.name + " does not exist on this computer (" + SystemMessage(code) + ").";
            e->todo = "plug in the meter's cable or USB adapter, or choose the library for the "
                      "port the meter is on.";
        }
        return false;
    }
    Port* p = new Port;
    p->h = h;
    if (!Configure(p, DriverSettings)) {
        DWORD code = GetLastError();
        CloseHandle(p->h);
        delete p;
        e->verdict = Absent;
        e->what = port.name + " is not there, or is not a serial port (it takes no serial "
                  "settings: " + SystemMessage(code) + ").";
        e->todo = "plug in the meter's cable or USB adapter, or choose the library for the "
                  "port the meter is on.";
        return false;
    }
    *out = p;
    return true;
}

void Take(Port* p, string* bytes, unsigned* lineErrors, bool* hungUp)
{
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(p->h, &errors, &status)) {
        *hungUp = true;
        return;
    }
    if (errors & (CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER))
        ++*lineErrors;
    char buf[512];
    DWORD got = 0;
    while (ReadFile(p->h, buf, sizeof buf, &got, nullptr) && got > 0)
        bytes->append(buf, got);
}

void Close(Port* p)
{
    CloseHandle(p->h);
    delete p;
}

vector<string> LibrariesBeside(string* folder)
{
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    *folder = n > 0 && n < sizeof self ? string(self, n) : string();
    size_t slash = folder->find_last_of("\\/");
    *folder = slash == string::npos ? string(".") : folder->substr(0, slash);
    vector<string> libraries;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((*folder + "\\tivrel*.dll").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do
            libraries.push_back(found.cFileName);
        while (FindNextFileA(find, &found));
        FindClose(find);
    }
    return libraries;
}

bool PutDeviceInPlace(const char*, string*) { return false; }
