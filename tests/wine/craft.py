#!/usr/bin/python3
"""A tivrel DLL made hostile, for the Wine tests of tivprobe.exe:

    craft.py SOURCE DESTINATION KIND

KIND is one of
  size        its version resource said to be 2 GiB long (the resource directory's size);
  range       the Translation table of its version resource said to run on past the block;
  length      its PortName said to be 65535 characters long;
  address     its version resource's data said to be 2 GiB on, far outside the file;
  notext      stdtitre and stdnea returning a null pointer (x64: xor eax, eax; ret);
  machine     its PE header naming a processor that is neither x86 nor x64 (ARM64).
"""
import struct
import sys

import pefile


def version_block(pe):
    """The data entry of the version resource, and the file offset of its data."""
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_VERSION"]:
            entry = kind.directory.entries[0].directory.entries[0].data
            return entry, pe.get_offset_from_rva(entry.struct.OffsetToData)
    raise SystemExit("craft.py: no version resource")


def value_length_at(data, start, end, key):
    """The file offset of wValueLength of the block whose key is `key`: the block begins with
    wLength, wValueLength, wType, then the key in UTF-16."""
    at = data.find(key.encode("utf-16-le") + b"\0\0", start, end)
    if at < 0:
        raise SystemExit(f"craft.py: no {key} in the version resource")
    return at - 4


def main():
    source, destination, kind = sys.argv[1:4]
    pe = pefile.PE(source)
    data = bytearray(pe.write())
    if kind == "machine":
        data[pe.FILE_HEADER.get_file_offset() : pe.FILE_HEADER.get_file_offset() + 2] = struct.pack("<H", 0xAA64)
    elif kind == "notext":
        if pe.FILE_HEADER.Machine != 0x8664:
            raise SystemExit("craft.py: notext is for an x64 DLL")
        code = {s.name: s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}
        for name in (b"stdtitre", b"stdnea"):
            at = pe.get_offset_from_rva(code[name])
            data[at : at + 3] = b"\x31\xc0\xc3"
    else:
        entry, start = version_block(pe)
        end = start + entry.struct.Size
        if kind == "address":
            struct.pack_into("<I", data, entry.struct.get_file_offset(), 0x7FFFFFF0)
        elif kind == "size":
            struct.pack_into("<I", data, entry.struct.get_file_offset() + 4, 0x7FFFFFF0)
        elif kind == "range":
            struct.pack_into("<H", data, value_length_at(data, start, end, "Translation"), 0xFFFF)
        elif kind == "length":
            struct.pack_into("<H", data, value_length_at(data, start, end, "PortName"), 0xFFFF)
        else:
            raise SystemExit(f"craft.py: no kind {kind}")
    with open(destination, "wb") as f:
        f.write(data)


main()
