#!/usr/bin/python3
"""The release checks catch the faults they are there for: scripts/check-dlls.sh and
scripts/check-release.py run on copies of dist/ and dist/release/ (run `make release` first),
first as built (they pass), then with faults put in (each fault is named, with its file).
KEEP_TMP=1 keeps the copies."""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from builds import EXTRA  # noqa: E402  the extra folder of dist/<platform>/: COM3-COM9
failed = 0


def report(ok, name, detail=""):
    global failed
    print(f"{'ok  ' if ok else 'FAIL'} - {name}")
    if not ok:
        failed += 1
        print("       " + detail.replace("\n", "\n       "))


def run(args, env):
    p = subprocess.run(args, cwd=ROOT, env=dict(os.environ, **env), capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def patch_pe(path, change):
    pe = pefile.PE(path)
    change(pe)
    data = pe.write()
    pe.close()
    with open(path, "wb") as f:
        f.write(data)


def patch_bytes(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def same_address_for_all(pe):
    """Every entry of the export address table leads to the first export's code."""
    exports = pe.DIRECTORY_ENTRY_EXPORT
    table = exports.struct.AddressOfFunctions
    first = exports.symbols[0].address
    for i in range(exports.struct.NumberOfFunctions):
        pe.set_dword_at_rva(table + 4 * i, first)


def ead_through_a_call(path):
    """ead's export leads to code that calls ea: two library frames above the port query. The
    call is written over the start of ead's own code, so it needs no room beyond it."""
    pe = pefile.PE(path)
    symbols = {s.name: s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}
    ead, ea = symbols[b"ead"], symbols[b"ea"]
    call = b"\xe8" + ((ea - (ead + 5)) & 0xFFFFFFFF).to_bytes(4, "little") + b"\xc3"
    pe.set_bytes_at_rva(ead, call)
    data = pe.write()
    pe.close()
    with open(path, "wb") as f:
        f.write(data)


def check_dlls(tmp):
    dist = os.path.join(tmp, "dist")
    for platform in ("win32", "win64", "linux"):
        shutil.copytree(os.path.join(ROOT, "dist", platform), os.path.join(dist, platform))
    status, out = run(["scripts/check-dlls.sh"], {"DIST": dist})
    report(status == 0, "check-dlls passes the DLLs as built", out)

    w = os.path.join(dist, "win32")
    faults = [
        # (what, file, change, message)
        ("a DLL over 16 KiB", f"{EXTRA}/tivrel3.dll",
         lambda p: open(p, "ab").write(b"\0" * (16385 - os.path.getsize(p))), "more than 16 KiB"),
        ("P6 code (the probe in place of a DLL)", f"{EXTRA}/tivrel4.dll",
         lambda p: shutil.copy(os.path.join(w, "tivprobe.exe"), p), "instructions a Pentium lacks"),
        ("a function that Windows 95 lacks", f"{EXTRA}/tivrel4.dll", None,
         "not known in Windows 95 and NT 3.1"),
        ("a header asking for Windows 2000", f"{EXTRA}/tivrel5.dll",
         lambda p: patch_pe(p, lambda pe: setattr(pe.OPTIONAL_HEADER, "MajorSubsystemVersion", 5)),
         "MajorSubsystemVersion.MinorSubsystemVersion is 5.0"),
        ("a TLS directory", f"{EXTRA}/tivrel6.dll",
         lambda p: patch_bytes(p, pefile.PE(p).OPTIONAL_HEADER.get_file_offset() + 96 + 9 * 8,
                               b"\x00\x10\x00\x00\x18\x00\x00\x00"),  # entry 9 of the directory
         "has a TLS directory"),
        ("an export table whose entries all lead to one address", f"{EXTRA}/tivrel7.dll",
         lambda p: patch_pe(p, same_address_for_all), "exports share an address"),
        ("an export that queries the port below a frame of its own", f"{EXTRA}/tivrel8.dll",
         ead_through_a_call, "ead: 2 library frames above the port query"),
    ]
    def import_version(path):
        """The probe's import of ADVAPI32.dll renamed VERSION.dll, a DLL that Windows looks
        for beside the program."""
        data = open(path, "rb").read()
        assert b"ADVAPI32.dll\0" in data
        open(path, "wb").write(data.replace(b"ADVAPI32.dll\0", b"VERSION.dll\0\0"))
    def no_manifest(path):
        data = open(path, "rb").read()
        open(path, "wb").write(data.replace(b'level="asInvoker"', b'level="asInvokeX"'))
    faults += [
        ("a probe that imports a DLL other than a KnownDLL", "tivprobe.exe", import_version,
         "imports VERSION.dll, which is not a KnownDLL"),
    ]
    import_version(os.path.join(dist, "win64", "tivprobe.exe"))
    no_manifest(os.path.join(dist, "win64", "tivprobe.exe"))
    for _, name, change, _ in faults:
        if change:
            change(os.path.join(w, name))
    status, out = run(["scripts/check-dlls.sh"], {"DIST": dist})
    for what, name, _, message in faults:
        hit = any(f"win32/{name}" in line and message in line for line in out.splitlines())
        report(status != 0 and hit, f"check-dlls finds {what}", out)
    hit = any("win64/tivprobe.exe has no manifest that runs it asInvoker" in line
              for line in out.splitlines())
    report(status != 0 and hit, "check-dlls finds a probe without its manifest", out)


def rewrite_zip(path, change):
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            z.writestr(info, change(info.filename, data, dict((i.filename, d) for i, d in entries)))


def check_release(tmp):
    out_dir = os.path.join(tmp, "release")
    shutil.copytree(os.path.join(ROOT, "dist", "release"), out_dir)
    status, out = run(["scripts/check-release.py"], {"RELEASE_DIR": out_dir})
    report(status == 0, "check-release passes the archives as built", out)

    sys.path.insert(0, os.path.join(ROOT, "scripts"))
    from builds import archives
    with open(os.path.join(ROOT, "VERSION"), encoding="ascii") as f:
        names = archives(f.readline().strip())
    win32, win64, linux = (os.path.join(out_dir, names[p]) for p in ("win32", "win64", "linux"))

    def texts(name, data, all_):
        if name == "README.txt":
            return data.replace(b"\r\n", b"\n")
        if name == "LISEZMOI.txt":
            return data.decode("cp1252").encode("utf-8")
        if name == "COM3-COM9/tivrel7.dll":  # the 64-bit one, in the host's archive
            with zipfile.ZipFile(win64) as z:
                return z.read(name)
        return data
    rewrite_zip(win32, texts)
    def swapped(name, data, all_):
        if name == "COM3-COM9/tivrel5.dll":
            return all_["COM3-COM9/tivrel6.dll"]
        if name == "README.txt":
            return data + b"\r\n8. Linux\r\n--------\r\n"
        if name == "LISEZMOI.txt":  # its opening lines, on the archive to take, left out
            lines = data.split(b"\r\n")
            return b"\r\n".join(lines[:2] + lines[9:])
        return data
    rewrite_zip(win64, swapped)
    with tarfile.open(linux) as t:
        members = [(m, t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()]
    with tarfile.open(linux, "w:gz") as t:
        for m, data in members:
            if m.name.endswith("/metersim"):
                m.uid, m.mode = 1000, 0o644
            t.addfile(m, io.BytesIO(data) if data is not None else None)

    status, out = run(["scripts/check-release.py"], {"RELEASE_DIR": out_dir})
    lines = out.splitlines()
    for what, parts in [
        ("a text with LF line ends", [f"{names['win32']}/README.txt", "CR LF"]),
        ("a text in UTF-8", [f"{names['win32']}/LISEZMOI.txt", "wrong language or encoding"]),
        ("a 64-bit DLL in the host's archive",
         [f"{names['win32']}/COM3-COM9/tivrel7.dll: machine 0x8664", "32-bit files only"]),
        ("a file that its SHA256SUMS line does not match",
         [names["win64"], "does not verify for COM3-COM9/tivrel5.dll"]),
        ("a Linux part in a Windows archive's text",
         [f"{names['win64']}/README.txt", "a Linux part in a Windows archive"]),
        ("a 64-bit archive's text that does not open with the archive to take",
         [f"{names['win64']}/LISEZMOI.txt", "does not open with", names["win32"]]),
        ("a DLL under another's name, from its version resource",
         [f"{names['win64']}/COM3-COM9/tivrel5.dll: OriginalFilename", "tivrel6.dll"]),
        ("the port that tivprobe reads from its version resource, another build's",
         [f"{names['win64']}/COM3-COM9/tivrel5.dll: PortName", "'Com6:'"]),
        ("archives that the outer SHA256SUMS does not match", ["dist/release: SHA256SUMS does not verify"]),
        ("an owner other than root", ["tar.gz: owners"]),
        ("a program without its execute bit", ["tar.gz: mode of", "/metersim"]),
        ("a gzip header naming a file", ["tar.gz: no file name in the gzip header"]),
    ]:
        hit = any(all(p in line for p in parts) for line in lines)
        report(status != 0 and hit, f"check-release finds {what}", out)


def main():
    tmp = tempfile.mkdtemp(prefix="tivrel-faults.")
    try:
        check_dlls(tmp)
        check_release(tmp)
    finally:
        if os.environ.get("KEEP_TMP"):
            print(f"faults_test: kept {tmp}")
        else:
            shutil.rmtree(tmp)
    print(f"faults_test: {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
