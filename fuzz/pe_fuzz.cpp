// tivprobe's bounded PE reader on any file: the walk of a driver file's resource directory to
// its version resource. For each input:
//   - it ends, without reading past the file (the sanitizers watch the copies);
//   - the reads it asks for are bounded in number, whatever the directory says.
#include "tools/probe/pe_image.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Expect(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "pe fuzz: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    unsigned long reads = 0;
    const ReadAt read = [&](uint64_t at, void* out, size_t bytes) {
        ++reads;
        if (at > file.size() || bytes > file.size() - at)
            return false;
        file.copy(static_cast<char*>(out), bytes, at);
        return true;
    };
    VersionResourceWithin(read, file.size());
    // The headers, the sections, then the types, the version's names, their languages (each
    // directory a header and at most 64 entries) and the data entry of each language.
    Expect(reads <= 8 + 96 + 65 + 65 + 64 * 65 + 64 * 64, "a bounded number of reads");
    return 0;
}
