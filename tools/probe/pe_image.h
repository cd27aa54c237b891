// A driver file's PE image, read with bounds: what tivprobe checks before it lets the system
// read the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

// Reads `size` bytes at `offset` of a file into `out`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

// Whether every version resource of the image lies within the file of `fileSize` bytes: the
// resource directory read with bounds, and the address and size of each version resource's
// data inside the file's data of the section that holds it. False for a file that is not a
// PE image, or whose resources point elsewhere.
bool VersionResourceWithin(const ReadAt& read, uint64_t fileSize);

// The same for an open file.
bool VersionResourceWithin(FILE* f);

// The machine field of the image's file header (0x14C for i386, 0x8664 for x86-64); 0 for a
// file that is not a PE image. For an open file, the second.
unsigned MachineOf(const ReadAt& read);
unsigned MachineOf(FILE* f);
