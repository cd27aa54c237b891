#!/usr/bin/python3
"""Counts, in a built Windows DLL, the library frames above the port query of each polling export.

Follows the code from each export's address in the disassembly: jumps stay in the same frame,
a direct call adds one, and a call through the import table of ClearCommError is the query. The
count is the number of the library's own frames on the stack while the query runs: 1 when the
export makes it itself. Every export that reads the port must make the query within
--max-frames frames. Each export must also have an address of its own: an export table whose
entries lead to one address would pass any count.

Usage: poll-frames.py [--max-frames N] OBJDUMP DLL EXPORT...
Prints one line per export; the status is 1 when any export fails.
"""
import argparse
import collections
import re
import subprocess
import sys

import pefile

QUERY = b"ClearCommError"


class Code:
    """The DLL's instructions by address: (mnemonic, operand text) and the next address. A
    linear sweep of the whole file can fall out of step where data or padding lies between
    functions, so an address that it did not find is disassembled from there on its own."""

    def __init__(self, objdump, path):
        self.objdump = objdump
        self.path = path
        self.at = {}
        self.following = {}
        self.add()

    def add(self, start=None):
        args = [self.objdump, "-d", "--no-show-raw-insn"]
        if start is not None:
            args += [f"--start-address={start:#x}", f"--stop-address={start + 256:#x}"]
        out = subprocess.run(args + [self.path], check=True, capture_output=True, text=True).stdout
        previous = None
        for line in out.splitlines():
            m = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
            if m:
                address = int(m.group(1), 16)
                self.at.setdefault(address, (m.group(2), m.group(3)))
                if previous is not None:
                    self.following.setdefault(previous, address)
                previous = address

    def get(self, address):
        if address not in self.at:
            self.add(address)
        return self.at.get(address)


def indirect_target(operands):
    """The absolute address of a call or jump through memory: `*0x6a0180a0` (32-bit) or
    `*0x5d05(%rip)  # 0x6a017090` (64-bit)."""
    m = re.search(r"#\s*0x([0-9a-f]+)", operands)
    if m and "(%rip)" in operands:
        return int(m.group(1), 16)
    m = re.match(r"^\*0x([0-9a-f]+)$", operands.strip())
    return int(m.group(1), 16) if m else None


def direct_target(operands):
    m = re.match(r"^(?:0x)?([0-9a-f]+)\b", operands.strip())
    return int(m.group(1), 16) if m else None


def frames_to_query(code, entry, query_slots, limit=8):
    """Fewest library frames on the stack at the query, from `entry`; None if never reached."""
    best = None
    seen = set()
    todo = collections.deque([(entry, 1)])
    while todo:
        address, depth = todo.popleft()
        if (address, depth) in seen or depth > limit or code.get(address) is None:
            continue
        seen.add((address, depth))
        mnemonic, operands = code.get(address)
        if mnemonic.startswith("call"):
            slot = indirect_target(operands)
            if slot in query_slots:
                best = depth if best is None else min(best, depth)
            elif slot is None:
                target = direct_target(operands)
                if target is not None:
                    todo.append((target, depth + 1))
        elif mnemonic.startswith("jmp"):
            slot = indirect_target(operands)
            if slot in query_slots:
                # A thunk: the query returns straight to the caller of this frame.
                best = depth - 1 if best is None else min(best, depth - 1)
            elif slot is None:
                target = direct_target(operands)
                if target is not None:
                    todo.append((target, depth))
            continue
        elif mnemonic.startswith("j"):  # conditional: both ways
            target = direct_target(operands)
            if target is not None:
                todo.append((target, depth))
        elif mnemonic.startswith("ret"):
            continue
        if address in code.following:
            todo.append((code.following[address], depth))
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-frames", type=int, default=1)
    parser.add_argument("objdump")
    parser.add_argument("dll")
    parser.add_argument("exports", nargs="+")
    args = parser.parse_args()

    pe = pefile.PE(args.dll)
    base = pe.OPTIONAL_HEADER.ImageBase
    addresses = {e.name.decode(): base + e.address for e in pe.DIRECTORY_ENTRY_EXPORT.symbols}
    query_slots = {imp.address for entry in pe.DIRECTORY_ENTRY_IMPORT
                   for imp in entry.imports if imp.name == QUERY}
    status = 0
    if len(set(addresses.values())) != len(addresses):
        shared = collections.Counter(addresses.values())
        names = sorted(n for n, a in addresses.items() if shared[a] > 1)
        print(f"{args.dll}: exports share an address: {' '.join(names)}")
        status = 1
    if not query_slots:
        print(f"{args.dll}: does not import ClearCommError")
        return 1

    code = Code(args.objdump, args.dll)
    for name in args.exports:
        if name not in addresses:
            print(f"{args.dll}: {name}: not exported")
            status = 1
            continue
        frames = frames_to_query(code, addresses[name], query_slots)
        if frames is None:
            print(f"{args.dll}: {name}: never queries the port")
            status = 1
        elif frames > args.max_frames:
            print(f"{args.dll}: {name}: {frames} library frames above the port query "
                  f"(at most {args.max_frames})")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
