#include "pe_image.h"

#include <utility>
#include <vector>

namespace {

uint32_t U16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const unsigned char* p) { return U16(p) | U16(p + 2) << 16; }

// The most sections and the most entries of a resource directory that are read: more than any
// driver has, few enough to keep the walk short on any file.
constexpr uint32_t MostSections = 96;
constexpr uint32_t MostEntries = 64;
constexpr uint32_t VersionType = 16; // RT_VERSION

struct Section {
    uint32_t address, rawSize, rawAt;
};

struct Image {
    const ReadAt* read;
    uint64_t size;
    std::vector<Section> sections;
    uint32_t resources = 0; // the address of the resource directory
};

// Where the `bytes` at address `rva` are in the file: all within the file's data of one
// section, and within the file.
bool FileOffset(const Image& im, uint64_t rva, uint64_t bytes, uint64_t* at)
{
    for (const Section& s : im.sections) {
        if (rva < s.address || rva - s.address >= s.rawSize)
            continue;
        const uint64_t into = rva - s.address;
        *at = uint64_t(s.rawAt) + into;
        return bytes <= s.rawSize - into && *at + bytes <= im.size;
    }
    return false;
}

bool ReadAddress(const Image& im, uint64_t rva, void* out, uint32_t bytes)
{
    uint64_t at = 0;
    return FileOffset(im, rva, bytes, &at) && (*im.read)(at, out, bytes);
}

// The entries of the resource directory at `offset` from its start: each an id and where it
// leads (its top bit set for a directory).
bool Entries(const Image& im, uint32_t offset, std::vector<std::pair<uint32_t, uint32_t>>* out)
{
    const uint64_t at = uint64_t(im.resources) + offset;
    unsigned char head[16], entry[8];
    if (!ReadAddress(im, at, head, sizeof head))
        return false;
    const uint32_t n = U16(head + 12) + U16(head + 14);
    if (n > MostEntries)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!ReadAddress(im, at + 16 + 8 * i, entry, sizeof entry))
            return false;
        out->push_back({U32(entry), U32(entry + 4)});
    }
    return true;
}

// The PE signature, where the DOS header says: where it is, and the machine field after it.
bool ReadSignature(const ReadAt& read, uint64_t* peAt, unsigned* machine)
{
    unsigned char dos[64], pe[6];
    if (!read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    *peAt = U32(dos + 60);
    if (!read(*peAt, pe, sizeof pe) || pe[0] != 'P' || pe[1] != 'E' || pe[2] || pe[3])
        return false;
    *machine = U16(pe + 4);
    return true;
}

// The headers: the sections and the address of the resource directory.
bool ReadHeaders(Image* im)
{
    const ReadAt& read = *im->read;
    unsigned char pe[24], optional[112];
    uint64_t peAt = 0;
    unsigned machine = 0;
    if (!ReadSignature(read, &peAt, &machine) || !read(peAt, pe, sizeof pe))
        return false;
    const uint32_t sections = U16(pe + 6), optionalSize = U16(pe + 20);
    if (sections > MostSections || optionalSize < 2 || !read(peAt + 24, optional, 2))
        return false;
    // The data directories of PE32 and PE32+ images; the resources' is the third.
    const uint32_t magic = U16(optional);
    const uint32_t count = magic == 0x10B ? 92 : magic == 0x20B ? 108 : 0;
    if (count == 0 || optionalSize < count + 4 + 3 * 8 || !read(peAt + 24, optional, count + 4))
        return false;
    unsigned char directory[8];
    if (U32(optional + count) < 3 || !read(peAt + 24 + count + 4 + 16, directory, 8))
        return false;
    im->resources = U32(directory);
    const uint64_t table = peAt + 24 + optionalSize;
    for (uint32_t i = 0; i < sections; ++i) {
        unsigned char s[40];
        if (!read(table + 40 * i, s, sizeof s))
            return false;
        im->sections.push_back({U32(s + 12), U32(s + 16), U32(s + 20)});
    }
    return true;
}

} // namespace

bool VersionResourceWithin(const ReadAt& read, uint64_t fileSize)
{
    Image im;
    im.read = &read;
    im.size = fileSize;
    if (!ReadHeaders(&im))
        return false;
    if (im.resources == 0)
        return true; // no resources: nothing for the system to read
    std::vector<std::pair<uint32_t, uint32_t>> types;
    if (!Entries(im, 0, &types))
        return false;
    const uint32_t directory = 0x80000000u;
    bool seen = false;
    for (const auto& type : types) {
        if (type.first != VersionType)
            continue;
        // A sound image has one: of several, which one the system reads is its own choice.
        if (seen)
            return false;
        seen = true;
        // Its names, then their languages, then the data of each.
        std::vector<std::pair<uint32_t, uint32_t>> names, languages;
        if (!(type.second & directory) || !Entries(im, type.second & ~directory, &names))
            return false;
        for (const auto& name : names)
            if (!(name.second & directory) || !Entries(im, name.second & ~directory, &languages))
                return false;
        for (const auto& language : languages) {
            unsigned char data[16];
            uint64_t at = 0;
            if ((language.second & directory) ||
                !ReadAddress(im, uint64_t(im.resources) + language.second, data, sizeof data) ||
                !FileOffset(im, U32(data), U32(data + 4), &at))
                return false;
        }
    }
    return true;
}

unsigned MachineOf(const ReadAt& read)
{
    uint64_t peAt = 0;
    unsigned machine = 0;
    return ReadSignature(read, &peAt, &machine) ? machine : 0;
}

namespace {

// The reads of an open file, within its first 2 GiB (what fseek reaches on every platform).
ReadAt FileReads(FILE* f)
{
    return [f](uint64_t offset, void* out, size_t bytes) {
        return offset <= uint64_t(0x7FFFFFFF) && fseek(f, long(offset), SEEK_SET) == 0 &&
               fread(out, 1, bytes, f) == bytes;
    };
}

} // namespace

bool VersionResourceWithin(FILE* f)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return false;
    const long size = ftell(f);
    return size > 0 && VersionResourceWithin(FileReads(f), uint64_t(size));
}

unsigned MachineOf(FILE* f)
{
    return MachineOf(FileReads(f));
}
