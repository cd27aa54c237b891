#!/usr/bin/python3
"""Checks the archives of dist/release/ (written by scripts/release.py) from the files alone:

- dist/release/ holds the three archives of the version in VERSION, named as
  release/archives.txt says, and their SHA256SUMS, and the sums verify; the host's archive
  is named for no bitness, the 64-bit one for 64-bit programs only;
- each archive holds exactly the expected files, in order, with one date, fixed modes and
  owners, and its own SHA256SUMS verifies against its files;
- the user texts: Windows-1252 with CR LF and no BOM in the zips (UTF-8 with LF in the
  tarball), the version in them, both languages, the builds' settings and title, a Linux
  part in the tarball's only; the 64-bit archive's texts open with the host's archive to
  take, and the host's say nothing of 64-bit programs;
- every PE file of the host's archive is i386, of the 64-bit one x86-64; each tivprobe.exe
  names the host's archive;
- every DLL and exe in the zips carries a version resource whose fields are read back here
  (FileVersion, ProductVersion, FileDescription, OriginalFilename, ProductName, Comments, and
  a library's PortName).
The builds, their settings and folders are those of driver/build.h; the port that a library's
file name gives, and that port's name and texts, are the library's own (scripts/builds.py).

Prints each archive's listing; exits non-zero on any fault.
"""
import hashlib
import io
import os
import re
import sys
import tarfile
import zipfile

import pefile

from builds import (EXTRA, EXTRA_PORTS, FORMAT, MAIN_PORTS, MODE, PORTS, ROOT, SPEED, archives,
                    library_ports)

OUT = os.environ.get("RELEASE_DIR") or os.path.join(ROOT, "dist", "release")
faults = []


def fault(text):
    faults.append(text)
    print(f"FAIL - {text}")


def expect(what, want, got):
    if want != got:
        fault(f"{what}: want {want!r}, got {got!r}")


def expected_names(platform):
    ext = "so" if platform == "linux" else "dll"
    names = [f"tivrel{n}.{ext}" for n in MAIN_PORTS]
    names += ["tivprobe", "metersim"] if platform == "linux" else ["tivprobe.exe"]
    names += [f"{EXTRA}/tivrel{n}.{ext}" for n in EXTRA_PORTS]
    return names + ["README.txt", "LISEZMOI.txt", "SHA256SUMS"]


def check_sums(where, text, files):
    """SHA256SUMS TEXT lists every other file of FILES {name: bytes} with its true sum."""
    listed = {}
    for line in text.decode("ascii").splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    want = sorted(n for n in files if n != "SHA256SUMS")
    expect(f"{where}: files in SHA256SUMS", want, sorted(listed))
    for name, digest in listed.items():
        if name in files and hashlib.sha256(files[name]).hexdigest() != digest:
            fault(f"{where}: SHA256SUMS does not verify for {name}")


def check_text(where, name, data, version, platform):
    windows = platform != "linux"
    if windows:
        if data.startswith(b"\xef\xbb\xbf"):
            fault(f"{where}/{name}: starts with a UTF-8 byte order mark")
        try:
            text = data.decode("cp1252")
        except UnicodeDecodeError as e:
            fault(f"{where}/{name}: not Windows-1252: {e}")
            return
        if data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
            fault(f"{where}/{name}: a line does not end in CR LF")
        text = text.replace("\r\n", "\n")
    else:
        text = data.decode("utf-8")
        if "\r" in text:
            fault(f"{where}/{name}: CR in a Linux text")
    if f"tivrel {version}" not in text.splitlines()[0]:
        fault(f"{where}/{name}: the first line does not name tivrel {version}")
    french = name == "LISEZMOI.txt"
    marker = "phmètre Schott Handylab 2" if french else "Schott Handylab 2 pH meter"
    if marker not in text:
        fault(f"{where}/{name}: {marker!r} not found: wrong language or encoding")
    # The builds' settings and a title as the library has them, a library of the extra folder,
    # and a copy named for a port above the builds'.
    title = library_ports(".dll", [f"tivrel{PORTS[0]}.dll"])[0][2]
    for needed in [SPEED, FORMAT, title, f"{EXTRA}\\tivrel5.dll", "tivrel12.dll",
                   "tivprobe --check", "tivprobe --scan", "-777"]:
        if needed not in text:
            fault(f"{where}/{name}: says nothing of {needed!r}")
    if re.search(r"^@[A-Z_-]+@$", text, re.M):
        fault(f"{where}/{name}: a marker of a part is left in")
    check_bitness_text(where, name, text, version, platform)
    linux = re.search(r"^[0-9]+\. Linux$", text, re.M) is not None or "sha256sum" in text
    if linux == windows:
        fault(f"{where}/{name}: " + ("a Linux part in a Windows archive" if windows else "no Linux part"))


def check_bitness_text(where, name, text, version, platform):
    """The 64-bit archive's text opens with the archive to take for the acquisition program; the
    host's says nothing of an archive for 64-bit programs."""
    names = archives(version)
    french = name == "LISEZMOI.txt"
    if platform == "win64":
        opening = " ".join(text.splitlines()[:8])
        said = ("Le logiciel d'acquisition est un programme 32 bits : prenez" if french
                else "The data-acquisition program is a 32-bit program: use")
        if said not in opening or names["win32"] not in opening:
            fault(f"{where}/{name}: does not open with {said!r} {names['win32']}")
    elif platform == "win32":
        for wide in (names["win64"], "64-bit programs only", "programmes 64 bits seulement"):
            if wide in text:
                fault(f"{where}/{name}: the host's archive speaks of {wide!r}")


def version_strings(data):
    pe = pefile.PE(data=data)
    fixed = pe.VS_FIXEDFILEINFO[0]
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    return strings, numbers


def check_resource(where, name, data, version):
    try:
        strings, numbers = version_strings(data)
    except (pefile.PEFormatError, AttributeError, IndexError) as e:
        fault(f"{where}/{name}: no version resource ({e})")
        return
    base = os.path.basename(name)
    want_numbers = tuple(int(x) for x in version.split(".")) + (0,)
    expect(f"{where}/{name}: binary file version", want_numbers, numbers)
    for field, want in [("FileVersion", version), ("ProductVersion", version),
                        ("ProductName", "tivrel"), ("OriginalFilename", base)]:
        expect(f"{where}/{name}: {field}", want, strings.get(field))
    if base.startswith("tivrel"):
        # The port the file's name gives, as the library finds it, and that port's texts.
        port, port_name, title, _ = library_ports(os.path.splitext(base)[1], [base])[0]
        if not port:
            fault(f"{where}/{name}: its file name gives no port")
        expect(f"{where}/{name}: FileDescription", title, strings.get("FileDescription"))
        expect(f"{where}/{name}: Comments", f"{port_name} {SPEED} bauds {FORMAT} ({MODE})",
               strings.get("Comments"))
        expect(f"{where}/{name}: PortName, where tivprobe reads the port", port_name,
               strings.get("PortName"))
    else:
        if "tivprobe" not in strings.get("FileDescription", ""):
            fault(f"{where}/{name}: FileDescription {strings.get('FileDescription')!r}")
        if f"{SPEED} baud {FORMAT}" not in strings.get("Comments", ""):
            fault(f"{where}/{name}: Comments {strings.get('Comments')!r}")
    print(f"       {name}: {strings.get('FileVersion')} | {strings.get('FileDescription')} | "
          f"{strings.get('Comments')}")


def check_zip(path, platform, version):
    host = archives(version)["win32"]
    where = os.path.basename(path)
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        print(f"== {where}")
        for i in infos:
            print(f"   {i.file_size:8d}  {'%04d-%02d-%02d %02d:%02d' % i.date_time[:5]}  {i.filename}")
        expect(f"{where}: contents", expected_names(platform), [i.filename for i in infos])
        expect(f"{where}: one date for all entries", 1, len({i.date_time for i in infos}))
        files = {i.filename: z.read(i) for i in infos}
    check_sums(where, files.get("SHA256SUMS", b""), files)
    lines = files.get("SHA256SUMS", b"").split(b"\n")[:-1]
    if not all(line.endswith(b"\r") for line in lines):
        fault(f"{where}/SHA256SUMS: a line does not end in CR LF")
    for name, data in files.items():
        if name.endswith(".txt"):
            check_text(where, name, data, version, platform)
        elif name.endswith((".dll", ".exe")):
            check_resource(where, name, data, version)
        if data[:2] == b"MZ":
            # The host's archive: every PE file is one that the 32-bit acquisition program (and
            # the 32-bit probe beside it) can load.
            machine = pefile.PE(data=data, fast_load=True).FILE_HEADER.Machine
            want = 0x14C if platform == "win32" else 0x8664
            if machine != want:
                fault(f"{where}/{name}: machine 0x{machine:04X}, not 0x{want:04X}"
                      + (" (i386): the host's archive holds 32-bit files only"
                         if platform == "win32" else ""))
        if name == "tivprobe.exe" and host.encode() not in data:
            fault(f"{where}/{name}: does not name the host's archive {host}")


def check_tar(path, version):
    where = os.path.basename(path)
    top = where[: -len(".tar.gz")]
    with open(path, "rb") as f:
        head = f.read(10)
    expect(f"{where}: no file name in the gzip header", 0, head[3] & 0x08)
    with tarfile.open(path) as t:
        members = t.getmembers()
        print(f"== {where}")
        for m in members:
            print(f"   {m.size:8d}  {oct(m.mode)}  {m.name}")
        want = [top, f"{top}/{EXTRA}"] + [f"{top}/{n}" for n in expected_names("linux")]
        expect(f"{where}: contents", want, [m.name for m in members])
        expect(f"{where}: one date for all entries", 1, len({m.mtime for m in members}))
        expect(f"{where}: owners", {(0, 0, "", "")}, {(m.uid, m.gid, m.uname, m.gname) for m in members})
        for m in members:
            executable = m.isdir() or m.name.endswith(("/tivprobe", "/metersim"))
            expect(f"{where}: mode of {m.name}", 0o755 if executable else 0o644, m.mode)
        files = {m.name[len(top) + 1:]: t.extractfile(m).read() for m in members if m.isfile()}
    check_sums(where, files.get("SHA256SUMS", b""), files)
    for name in ("README.txt", "LISEZMOI.txt"):
        check_text(where, name, files.get(name, b"?"), version, "linux")


def main():
    with open(os.path.join(ROOT, "VERSION"), encoding="ascii") as f:
        version = f.readline().strip()
    names = archives(version)
    if re.search(r"32|64|bit", names["win32"]):
        fault(f"release/archives.txt: the host's archive {names['win32']} is named for a bitness")
    if "for-64-bit-programs-only" not in names["win64"]:
        fault(f"release/archives.txt: {names['win64']} is not named for 64-bit programs only")
    platforms = {name: platform for platform, name in names.items()}
    expect("dist/release/", sorted(list(platforms) + ["SHA256SUMS"]), sorted(os.listdir(OUT)))
    present = {n: open(os.path.join(OUT, n), "rb").read() for n in os.listdir(OUT)}
    check_sums("dist/release", present.get("SHA256SUMS", b""), present)
    for name, platform in platforms.items():
        if name not in present:
            continue
        if platform == "linux":
            check_tar(os.path.join(OUT, name), version)
        else:
            check_zip(os.path.join(OUT, name), platform, version)
    if faults:
        print(f"check-release: {len(faults)} faults")
        return 1
    print(f"check-release: the archives of tivrel {version} pass")
    return 0


if __name__ == "__main__":
    sys.exit(main())
