#!/usr/bin/python3
"""Writes the release archives to dist/release/ from the built dist/ folders (run `make` first),
named as release/archives.txt says:

  tivrel-VERSION-windows.zip       from dist/win32 (the host's: 32-bit files only): tivrel1.dll,
                                   tivrel2.dll, tivprobe.exe, COM3-COM9/tivrel3..9.dll,
                                   README.txt, LISEZMOI.txt, SHA256SUMS
  tivrel-VERSION-for-64-bit-programs-only.zip   the same from dist/win64
  tivrel-VERSION-linux-x86_64.tar.gz   the same in tivrel-VERSION-linux-x86_64/, with the tools
  SHA256SUMS                       of the three archives

Reproducible: entries in a fixed order, each with the same date (SOURCE_DATE_EPOCH, else the
time of the last commit), fixed modes and owners, no compressor time stamps or names.
The user texts come from release/*.txt (UTF-8): Windows-1252 with CR LF in the zips, as the
Notepad of any Western European Windows shows them; UTF-8 with LF in the Linux tarball. Each
archive's texts keep their own parts (TEXT_PARTS), with the archives' names filled in.
"""
import gzip
import hashlib
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile

from builds import EXTRA, EXTRA_PORTS, MAIN_PORTS, ROOT, TEXT_PARTS, archives

DIST = os.path.join(ROOT, "dist")
OUT = os.path.join(DIST, "release")
# EXTRA is the folder of the extra builds (tivrel3..9), in the archives and in
# dist/<platform>/.


def version():
    with open(os.path.join(ROOT, "VERSION"), encoding="ascii") as f:
        return f.readline().strip()


def source_date():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], check=True,
                             capture_output=True, text=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return 315532800  # 1980-01-01, the earliest date a zip can hold


def read(path):
    with open(os.path.join(DIST, path), "rb") as f:
        return f.read()


def for_platform(text, keep):
    """TEXT with the parts named in KEEP (between the lines @PART@ and @END-PART@) and without
    the others, the marker lines left out."""
    out, part = [], None
    for line in text.splitlines(keepends=True):
        marker = line.strip()
        if marker.startswith("@END-") and marker.endswith("@"):
            part = None
            continue
        if len(marker) > 2 and marker[0] == marker[-1] == "@" and marker[1:-1].isupper():
            part = marker[1:-1]
            continue
        if part is None or part in keep:
            out.append(line)
    return "".join(out)


def user_text(name, ver, platform):
    """release/NAME with @VERSION@ and the archives' names filled in, and the parts of PLATFORM's
    archive, as bytes for Windows (1252, CR LF) or Linux."""
    windows = platform != "linux"
    names = archives(ver)
    with open(os.path.join(ROOT, "release", name), encoding="utf-8") as f:
        text = f.read().replace("@VERSION@", ver).replace("@HOST_ARCHIVE@", names["win32"])
        text = for_platform(text.replace("@WIDE_ARCHIVE@", names["win64"]), TEXT_PARTS[platform])
    if windows:
        # strict: a character that Windows-1252 lacks is an error here, not a '?' in Notepad
        return text.replace("\n", "\r\n").encode("cp1252")
    return text.encode("utf-8")


def sums(files, end="\n"):
    """SHA256SUMS text for [(name, bytes)], in the order given. sha256sum -c reads it with either
    line end; Notepad before Windows 10 needs CR LF."""
    return "".join(f"{hashlib.sha256(data).hexdigest()}  {name}{end}" for name, data in files).encode("ascii")


def contents(platform, ver):
    """[(archive name, bytes, executable)] of one platform, in archive order."""
    ext = "so" if platform == "linux" else "dll"
    exe = "" if platform == "linux" else ".exe"
    windows = platform != "linux"
    files = [(f"tivrel{n}.{ext}", read(f"{platform}/tivrel{n}.{ext}"), False) for n in MAIN_PORTS]
    files.append((f"tivprobe{exe}", read(f"{platform}/tivprobe{exe}"), True))
    if platform == "linux":
        files.append(("metersim", read("linux/metersim"), True))
    files += [(f"{EXTRA}/tivrel{n}.{ext}", read(f"{platform}/{EXTRA}/tivrel{n}.{ext}"), False)
              for n in EXTRA_PORTS]
    files += [(name, user_text(name, ver, platform), False) for name in ("README.txt", "LISEZMOI.txt")]
    # the .so files are loaded, not run: no execute bit needed
    files.append(("SHA256SUMS", sums([(n, d) for n, d, _ in files], "\r\n" if windows else "\n"), False))
    return files


def write_zip(path, files, when):
    stamp = time.gmtime(max(when, 315532800))[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name, data, _ in files:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS attributes: what Windows' own zip folders write
            info.external_attr = 0x20  # archive bit
            z.writestr(info, data, compresslevel=9)


def write_tar(path, top, files, when):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as t:
        folders = [top] + sorted({f"{top}/{os.path.dirname(n)}" for n, _, _ in files if "/" in n})
        for folder in folders:
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, when
            t.addfile(info)
        for name, data, executable in files:
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size, info.mode, info.mtime = len(data), 0o755 if executable else 0o644, when
            t.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=when, compresslevel=9) as g:
            g.write(raw.getvalue())


def main():
    ver = version()
    when = source_date()
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    made = []
    names = archives(ver)
    for platform in ("win32", "win64"):
        name = names[platform]
        write_zip(os.path.join(OUT, name), contents(platform, ver), when)
        made.append(name)
    name = names["linux"]
    write_tar(os.path.join(OUT, name), name[: -len(".tar.gz")], contents("linux", ver), when)
    made.append(name)
    with open(os.path.join(OUT, "SHA256SUMS"), "wb") as f:
        f.write(sums([(n, open(os.path.join(OUT, n), "rb").read()) for n in made]))
    for n in made + ["SHA256SUMS"]:
        print(f"release: dist/release/{n} ({os.path.getsize(os.path.join(OUT, n))} bytes)")


if __name__ == "__main__":
    try:
        main()
    except FileNotFoundError as e:
        sys.exit(f"release: {e.filename} is missing (run make first)")
