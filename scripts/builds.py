"""The builds as the release scripts see them, from their one definition, driver/build.h: the
ports of the builds, which are the main ones and which go into the extra folder, the mode
string; and, through build/linux/tools/libraryport, the library's own rule for the port that a
file name gives and the texts of a port, so that no copy of them lives here."""
import codecs
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARYPORT = os.path.join(ROOT, "build", "linux", "tools", "libraryport")


def build_text(name, port=""):
    """BUILD_<name> of driver/build.h for the build of port PORT: the C string's text
    (Windows-1252 escapes decoded), or a number."""
    with open(os.path.join(ROOT, "driver", "build.h"), encoding="ascii") as f:
        m = re.search(rf"^#define BUILD_{name}(\(N\))? (.+)$", f.read(), re.M)
    if not m:
        sys.exit(f"driver/build.h has no definition of BUILD_{name}")
    body = re.sub(r'" *N *"', str(port), m.group(2))
    if re.fullmatch(r"[0-9]+", body):
        return int(body)
    text = re.fullmatch(r'"([^"]*)"', body)
    if not text:
        sys.exit(f"BUILD_{name} in driver/build.h is not one C string")
    return codecs.decode(text.group(1), "unicode_escape")


PORTS = range(build_text("FIRST_PORT"), build_text("LAST_PORT") + 1)  # tivrel1 .. tivrel9
MAIN_PORTS = range(PORTS.start, build_text("LAST_MAIN_PORT") + 1)      # at the top
EXTRA_PORTS = range(MAIN_PORTS.stop, PORTS.stop)                       # in EXTRA
EXTRA = build_text("EXTRA_FOLDER")                                     # "COM3-COM9"
MODE = build_text("PORT_MODE")
_settings = re.fullmatch(r"baud=([0-9]+) parity=([neo]) data=([78]) stop=([12])", MODE)
SPEED = _settings[1]                                                   # "4800"
FORMAT = f"{_settings[3]}{_settings[2].upper()}{_settings[4]}"         # "8N1"


def library_ports(extension, files):
    """For each of FILES, the port that a library of that file name opens and its texts, as
    the library forms them: (port, open name, title, detail); (0, "", "", "") for a name that
    gives no port (the library then opens its build's own)."""
    try:
        out = subprocess.run([LIBRARYPORT, extension] + list(files), check=True,
                             capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"{LIBRARYPORT} does not run ({e}): build the linux preset first (make)")
    found = []
    for line in out.decode("cp1252").splitlines():
        fields = line.split("\t")
        found.append((int(fields[0]), *fields[1:]) if len(fields) == 4 else (0, "", "", ""))
    return found


def archives(version):
    """The release archives' names by the dist/ folder they are made from (win32, win64,
    linux), from release/archives.txt, with VERSION in them."""
    names = {}
    with open(os.path.join(ROOT, "release", "archives.txt"), encoding="ascii") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                platform, name = line.split()
                names[platform] = name.replace("@VERSION@", version)
    return names


# The parts of the user texts (release/*.txt, between the lines @PART@ and @END-PART@) that
# each archive keeps: the host's archive its words on its 32-bit files, the 64-bit archive
# that it is for 64-bit programs only, the Linux tarball its Linux part.
TEXT_PARTS = {"win32": {"HOST"}, "win64": {"WIDE"}, "linux": {"LINUX"}}
