/*
 * Guards the files tivprobe writes and the libraries it reads. CreateBeside and WriteWhole both
 * use CreateFree, which claims the first free name by creating it new, so an existing file is
 * never opened over. WriteWhole fills a temporary file and renames it over the target. RegularFile
 * and LibraryFile check a path before anything reads it.
 */
#include "files.h"

#include <cerrno>
#include <string>

#include "driver/build.h"
#include "platform.h"
#include "probe.h"

using std::string;

bool WindowsDeviceName(const string& path, string* device)
{
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() > 4 && slash(path[0]) && slash(path[1]) && path[2] == '.' && slash(path[3])) {
        *device = path.substr(4);
        return true;
    }
    string base = FileName(path);
    if (base.size() >= 2 && base[1] == ':') // C:NUL
        base.erase(0, 2);
    // Windows reads the name up to its extension (or a colon), without the spaces before it.
    string stem = base.substr(0, base.find_first_of(".:"));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    string upper = stem;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    bool named = false;
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        named = named || upper == name;
    // Only a single digit 1 to 9 may follow, so "COM10" and "COM0" are not devices, while
    // "com1.txt" is, as COM1.
    if (upper.size() >= 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
        const string number = upper.substr(3);
        named = named || (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
                number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
    }
    if (named)
        *device = upper;
    return named;
}

namespace {

// Creates the first free one of the names `name(n)`, n from 1 on.
template <typename Name>
FILE* CreateFree(Name name, string* used)
{
    for (int n = 1; n < 1000; ++n) {
        *used = name(n);
        bool existed = false;
        FILE* f = CreateNew(*used, &existed);
        // A failure other than an existing name, such as a folder that cannot be written, ends the
        // search at once with nullptr.
        if (f != nullptr || !existed)
            return f;
    }
    return nullptr;
}

} // namespace

FILE* CreateBeside(const string& path, string* used)
{
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    // With no dot in the last part, the number goes at the end: "out.d/run" gives "out.d/run-2".
    if (dot == string::npos || (slash != string::npos && dot < slash))
        dot = path.size();
    return CreateFree(
        [&](int n) {
            return n == 1 ? path : path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
        },
        used);
}

bool WriteWhole(const string& path, const string& text)
{
    string temporary;
    FILE* f = CreateFree(
        [&](int n) { return path + (n == 1 ? "" : "-" + std::to_string(n)) + ".tmp"; }, &temporary);
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (ok && RenameOver(temporary, path))
        return true;
    // Remove may change errno, so the caller still sees the cause of the failed write or rename.
    int saved = errno;
    Remove(temporary);
    errno = saved;
    return false;
}

string LibraryElsewhere(const string& name)
{
    const int n = int(PortOfFileName(name.c_str(), LibraryExtension));
    // Only the ports beyond the main ones, and within the builds, have libraries in the extra
    // folder.
    if (n <= BUILD_LAST_MAIN_PORT || n > BUILD_LAST_PORT)
        return string();
    const size_t slash = name.find_last_of("/\\");
    const string folder = slash == string::npos ? string() : name.substr(0, slash + 1);
    const string there = folder + BUILD_EXTRA_FOLDER + FolderSeparator + FileName(name);
    string why;
    return RegularFile(there, &why) ? there : string();
}

bool RegularFile(const string& path, string* why)
{
    FILE* f = OpenRegular(path, "rb", why);
    if (f == nullptr)
        return false;
    fclose(f);
    return true;
}

bool LibraryFile(const string& name, string* full, string* why)
{
    // The check is made on the absolute path, the same one that is then read or loaded.
    return AbsolutePath(name, full, why) && RegularFile(*full, why);
}
