"""DOS as a reader: DOSBox mounts an image as its CD-ROM drive D: through its
MSCDEX emulation, and a batch file on drive C: (a host directory) lists each
directory with dir and copies each file back with copy.

DOSBox runs headless: SDL's dummy drivers and the surface output need no
display and no sound device.
"""
import hashlib
import os
import re
import subprocess

# What a DOS name may hold besides letters and digits.  DOS can list a
# directory and copy a file only when every name on its path keeps to these;
# a space, '+', ',', '=', '[' or ']' ends or splits a name on the command line
# ("Illegal Path.", or '+' joins files).
DOS_PUNCTUATION = "!#$%&'()-@^_`{}~"

# Names DOSBox takes for its devices, with any extension and in any
# directory: copy d:\X\NUL.DAT reads the device, which for NUL, PRN, LPT1 and
# the EMS and CD-ROM drivers never ends, and for CON waits for the keyboard.
DEVICES = {"CON", "AUX", "PRN", "NUL", "COM1", "COM2", "LPT1", "EMMXXXX0", "MSCD001"}

CONFIG = """[sdl]
output=surface
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "{drive}"
imgmount d "{image}" -t iso
call c:\\read.bat
exit
"""

# dir pads the name to 8 and the extension to 3 columns, writes sizes with
# thousands separators, dates as day-month-year and the hour with a leading
# space below 10.
DIR_LINE = re.compile(r"^(.{8}) (.{3})\s+(<DIR>|[\d,]+)\s+(\d\d)-(\d\d)-(\d{4}) ([ \d]\d):(\d\d)$")
FILES_PER_FOLDER = 500


def nameable(name):
    """Whether DOS can reach name (without its version) from a command line."""
    return name.partition(".")[0] not in DEVICES and \
        all(c.isascii() and (c.isalnum() or c in DOS_PUNCTUATION) for c in name.replace(".", "", 1))


def blanks_dropped(name):
    """A name as dir shows it: the blanks that end the name or the extension
    are lost in the padding."""
    base, _, ext = name.partition(".")
    return base.rstrip(" ") + ("." + ext.rstrip(" ") if ext.strip(" ") else "")


def batch_text(path):
    return "d:\\" + path.replace("%", "%%")


class Listing:
    """What dir showed for one directory: name -> (directory, size, (Y, M, D, h, m))."""

    def __init__(self):
        self.header = None
        self.entries = {}
        self.problems = []


def parse_dir(text):
    listing = Listing()
    for line in text.replace("\r", "").split("\n"):
        if line.startswith("Directory of "):
            listing.header = line[len("Directory of "):]
            continue
        m = DIR_LINE.match(line)
        if not m:
            # The totals, and what an empty root (which has no "." and "..") shows.
            if line and not re.match(r"^\s+\d+ (File|Dir)\(s\)|^File d:\\\*\.\* not found\.$", line):
                listing.problems.append(line)
            continue
        base, ext, size, day, month, year, hour, minute = m.groups()
        if base.rstrip(" ") in (".", ".."):
            continue
        name = blanks_dropped(base + "." + ext)
        directory = size == "<DIR>"
        date = (int(year), int(month), int(day), int(hour), int(minute))
        listing.entries[name] = (directory, None if directory else int(size.replace(",", "")), date)
    return listing


def read(image, directories, files, largest, work):
    """Lists each directory in directories and copies each file in files; both
    are DOS paths below the drive's root ("" for the root, "DOCS\\README.TXT").
    Returns the listings (path -> Listing) and the copies (path -> host file).
    No file DOSBox writes may grow past twice largest, or a mebibyte."""
    drive = os.path.join(work, "c")
    os.makedirs(os.path.join(drive, "l"))
    lines = []
    for i, path in enumerate(directories):
        lines.append("dir %s > c:\\l\\%d" % (batch_text(path), i))
    copies = {}
    for i, path in enumerate(files):
        folder = "f%d" % (i // FILES_PER_FOLDER)
        if i % FILES_PER_FOLDER == 0:
            os.makedirs(os.path.join(drive, folder))
        lines.append("copy %s c:\\%s\\%d > nul" % (batch_text(path), folder, i))
        copies[path] = os.path.join(drive, folder, str(i))
    with open(os.path.join(drive, "read.bat"), "w", newline="\r\n") as f:
        f.write("".join(line + "\n" for line in lines))
    config = os.path.join(work, "dosbox.conf")
    with open(config, "w") as f:
        f.write(CONFIG.format(drive=drive, image=os.path.abspath(image)))
    # DOSBox keeps its own settings under HOME; this run's stay in work.
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    limit = 2 * max(largest, 1 << 20)
    r = subprocess.run(["prlimit", "--fsize=%d" % limit, "dosbox", "-conf", config, "-noconsole", "-exit"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=work, timeout=600)
    if r.returncode != 0:
        raise RuntimeError("dosbox status %d: %s" % (r.returncode, r.stdout.decode("latin-1")[-500:]))
    listings = {}
    for i, path in enumerate(directories):
        out = os.path.join(drive, "l", str(i))
        listings[path] = parse_dir(open(out, "rb").read().decode("latin-1")) if os.path.exists(out) else None
    return listings, {p: h for p, h in copies.items() if os.path.exists(h)}


class Seen:
    """What DOS showed of a tree, by the paths dir shows."""

    def __init__(self):
        self.expected = []  # the source entries DOS must show
        self.entries = {}  # path -> (directory, size, (Y, M, D, h, m))
        self.digests = {}  # path -> sha256 of the copy
        self.problems = []


def read_tree(tree, work, without_version):
    """Lists every directory of tree's image that DOS can name, and copies
    back every file it can name.  Entries whose shown names clash (a name
    and the same with trailing blanks) are left out.  without_version(name,
    directory) gives a name as DOS takes it."""
    def names(e):
        return [without_version(p, e.directory or i < len(e.parts) - 1) for i, p in enumerate(e.parts)]

    def shown_parts(e):
        return [blanks_dropped(p) for p in names(e)]

    def reachable(e, depth=None):
        return all(nameable(p) for p in names(e)[:depth])

    directories = [""] + ["\\".join(shown_parts(e)) for e in tree.directories() if reachable(e)]
    shown = {}
    for e in tree.entries:
        if reachable(e, -1):  # its directory is listed
            shown.setdefault("/".join(shown_parts(e)), []).append(e)
    clashes = {p for p, es in shown.items() if len(es) > 1}
    seen = Seen()
    seen.expected = [es[0] for p, es in shown.items() if p not in clashes]
    files = [e for e in seen.expected if not e.directory and reachable(e)]
    listings, copies = read(tree.image, directories, ["\\".join(shown_parts(e)) for e in files],
                            max([e.size for e in files], default=0), work)
    for path, listing in listings.items():
        header = "D:\\" + (path + "\\" if path else "") + "."
        if listing is None or listing.header != header:
            seen.problems.append("dos: dir %s showed %s" % (header, listing and listing.header))
            continue
        seen.problems += ["dos: dir %s: %r" % (header, line) for line in listing.problems]
        for name, entry in listing.entries.items():
            full = (path.replace("\\", "/") + "/" if path else "") + name
            if full not in clashes:
                seen.entries[full] = entry
    for e in files:
        path = "\\".join(shown_parts(e))
        if path not in copies:
            seen.problems.append("dos: copy d:\\%s made no file" % path)
            continue
        with open(copies[path], "rb") as f:
            seen.digests[path.replace("\\", "/")] = hashlib.sha256(f.read()).hexdigest()
    return seen
