#!/usr/bin/python3
"""Makes images with the real torvex binary from generated trees and reads each
one back with independent ISO 9660 readers: xorriso (libisofs), isoinfo and
isovfy (genisoimage), bsdtar (libarchive), 7zz (7-Zip), iso-info and iso-read
(libcdio) and pycdlib, and with torvex-check's own reader.  Every reader must accept
the volume without complaint and show exactly the source's directories and
files, their sizes, contents and dates, and the volume label.

Run with Debian's python3, which has pycdlib.  The random trees come from a
seed that is printed at the start and again on failure; --seed repeats a run.

Two real systems read every image too: the Linux kernel's own driver in a
QEMU guest (kernel_reader.py) and DOS, as DOSBox's CD-ROM drive (dos_reader.py).
"""
import argparse
import calendar
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback

import dos_reader
import kernel_reader

STAMP = "~Y$'KOR$.3K&"
SECTOR = 2048
PLAIN_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"
# What -m lets through, as far as a host name can carry it: ASCII punctuation
# and the space, but not the path separator, the dot, or the version
# separator ';', which the tool refuses even with -m.
PUNCT_CHARS = " !#$%&'()+,-=@[]^`{}~"
FIRST_DATE = calendar.timegm((1980, 1, 1, 0, 0, 0))
LAST_DATE = calendar.timegm((2107, 12, 31, 23, 59, 58))
MONTHS = {m: i + 1 for i, m in enumerate("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split())}


# ---------------------------------------------------------------- source trees

class Dir:
    def __init__(self, name, mtime=None):
        self.name = name
        self.mtime = mtime
        self.stamp = None  # mtime of the stamp file, when the directory holds one
        self.files = []  # (host name, data, mtime)
        self.dirs = []

    def add_file(self, name, data, mtime):
        self.files.append((name, data, mtime))

    def add_dir(self, name, mtime):
        d = Dir(name, mtime)
        self.dirs.append(d)
        return d


def iso_name(host, directory):
    if directory:
        return host.upper()
    base, dot, ext = host.partition(".")
    return base.upper() + ("." + ext.upper() if ext else "") + ";1"


def as_date(mtime):
    return tuple(time.gmtime(mtime)[:6])


class Entry:
    """One directory or file as the volume must show it."""

    def __init__(self, parts, directory, size, date, source):
        self.parts = parts  # ISO identifiers from the root down
        self.directory = directory
        self.size = size
        self.date = date  # (Y, M, D, h, m, s) or None where the volume leaves it unset
        self.source = source  # host path of a file
        self._digest = None

    @property
    def path(self):
        return "/".join(self.parts)

    def digest(self):
        if self._digest is None:
            with open(self.source, "rb") as f:
                self._digest = hashlib.sha256(f.read()).hexdigest()
        return self._digest


class Tree:
    def __init__(self, name, root, label, options=()):
        self.name = name
        self.root = root
        self.label = label
        self.options = list(options)
        self.entries = []
        self.root_date = None
        self.source = None
        self.image = None

    def materialize(self, base):
        self.source = os.path.join(base, self.name + ".src")
        os.mkdir(self.source)
        self._write(self.root, self.source, [])
        # The root is dated as the source directory, unless a stamp file inside says otherwise.
        if self.root.mtime is None:
            self.root.mtime = calendar.timegm((2006, 6, 6, 6, 6, 6))
        os.utime(self.source, (self.root.mtime, self.root.mtime))
        self.root_date = as_date(self.root.stamp if self.root.stamp is not None else self.root.mtime)
        self.image = os.path.join(base, self.name + ".iso")

    def _write(self, d, host, parts):
        for name, data, mtime in d.files:
            path = os.path.join(host, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (mtime, mtime))
            self.entries.append(Entry(parts + [iso_name(name, False)], False, len(data), as_date(mtime), path))
        if d.stamp is not None:
            path = os.path.join(host, STAMP)
            with open(path, "wb") as f:
                f.write(b"stamp")
            os.utime(path, (d.stamp, d.stamp))
        for sub in d.dirs:
            path = os.path.join(host, sub.name)
            os.mkdir(path)
            sub_parts = parts + [iso_name(sub.name, True)]
            date = as_date(sub.stamp if sub.stamp is not None else sub.mtime)
            self.entries.append(Entry(sub_parts, True, None, date, path))
            self._write(sub, path, sub_parts)
            os.utime(path, (sub.mtime, sub.mtime))

    def directories(self):
        return [e for e in self.entries if e.directory]

    def files(self):
        return [e for e in self.entries if not e.directory]


def iso_key(identifier):
    return identifier.encode("latin-1")


def path_table_order(tree):
    """The directories as the path table lists them: by level, then by parent
    number, then by identifier; each with its parent's number."""
    children = {}
    for e in tree.directories():
        children.setdefault(tuple(e.parts[:-1]), []).append(e)
    order = [((), 1)]
    i = 0
    while i < len(order):
        parts, _ = order[i]
        for child in sorted(children.get(parts, []), key=lambda e: iso_key(e.parts[-1])):
            order.append((tuple(child.parts), i + 1))
        i += 1
    return order


def even_time(rng, low=FIRST_DATE, high=LAST_DATE):
    return rng.randrange(low // 2, high // 2 + 1) * 2


class Names:
    """Unique 8.3 host names within one directory, in random letter case."""

    def __init__(self, rng, chars):
        self.rng = rng
        self.chars = chars
        self.taken = set()

    def make(self, base_length, ext_length):
        for _ in range(1000):
            base = "".join(self.rng.choice(self.chars) for _ in range(base_length))
            ext = "".join(self.rng.choice(self.chars) for _ in range(ext_length))
            name = base + ("." + ext if ext else "")
            if name.upper() not in self.taken and name.upper() != STAMP.upper():
                self.taken.add(name.upper())
                return self.recase(name)
        if base_length == 8:
            raise RuntimeError("no free name of that form")
        return self.make(base_length + 1, ext_length)  # the short forms are used up

    def recase(self, name):
        style = self.rng.randrange(3)
        return name.upper() if style == 0 else name.lower() if style == 1 else name

    def file(self):
        return self.make(self.rng.randint(1, 8), self.rng.choice([0, 1, 2, 3, 3]))

    def directory(self):
        return self.make(self.rng.randint(1, 8), 0)


def file_size(rng):
    k = rng.randint(1, 6)
    return rng.choice([0, 1, 2047, 2048, 2049, SECTOR * k, SECTOR * k - 1, SECTOR * k + 1,
                       rng.randint(0, 300), rng.randint(0, 20000)])


def random_tree(name, seed, chars=PLAIN_CHARS, options=(), dirs=40, files=300, wide=0):
    """dirs directories up to 8 levels deep, files files spread over them, and
    when wide is set one directory of that many files."""
    rng = random.Random(seed)
    root = Dir("", even_time(rng))
    all_dirs = [(root, 1, Names(rng, chars))]
    if rng.random() < 0.5:
        root.stamp = even_time(rng)
    # One chain to the deepest level the tool takes, then random branches.
    parent = all_dirs[0]
    while parent[1] < 8:
        d = parent[0].add_dir(parent[2].directory(), even_time(rng))
        parent = (d, parent[1] + 1, Names(rng, chars))
        all_dirs.append(parent)
    while len(all_dirs) < dirs:
        p = rng.choice([x for x in all_dirs if x[1] < 8])
        d = p[0].add_dir(p[2].directory(), even_time(rng))
        all_dirs.append((d, p[1] + 1, Names(rng, chars)))
    for d, _, _ in all_dirs[1:]:
        if rng.random() < 0.1:
            d.stamp = even_time(rng)
    for _ in range(files):
        d, _, names = rng.choice(all_dirs)
        d.add_file(names.file(), rng.randbytes(file_size(rng)), even_time(rng))
    if wide:
        d, _, names = rng.choice(all_dirs)
        for _ in range(wide):
            d.add_file(names.file(), rng.randbytes(rng.randint(0, 100)), even_time(rng))
    label = "".join(rng.choice(PLAIN_CHARS) for _ in range(rng.randint(1, 31)))
    return Tree(name, root, label, options)


def example_tree():
    rng = random.Random(1)
    root = Dir("")
    docs = root.add_dir("DOCS", calendar.timegm((1999, 12, 31, 23, 59, 58)))
    docs.add_file("README.TXT", rng.randbytes(5000), calendar.timegm((2001, 2, 3, 4, 5, 6)))
    src = root.add_dir("SRC", calendar.timegm((2000, 1, 1, 0, 0, 0)))
    src.add_file("MAIN.C", b"", calendar.timegm((2024, 6, 30, 12, 0, 0)))
    src.add_dir("SUB", calendar.timegm((1980, 1, 1, 0, 0, 0)))
    return Tree("example", root, "cd_label")


def names_tree():
    """Names of every length in every letter case, stamp files in the root and
    below, a directory holding only its stamp file, and the ends of the DOS years."""
    rng = random.Random(2)
    t = calendar.timegm((2010, 6, 7, 8, 9, 10))
    root = Dir("")
    root.stamp = calendar.timegm((1995, 5, 5, 5, 5, 4))
    root.add_file("README", b"no extension\n", t)
    root.add_file("readme.txt", b"lower case\n", t)
    root.add_file("Read.Me", b"mixed case\n", t)
    root.add_file("OLDEST.DAT", b"1980", FIRST_DATE)
    root.add_file("NEWEST.DAT", b"2107", LAST_DATE)
    root.add_file("Y1999.DAT", b"", calendar.timegm((1999, 12, 31, 23, 59, 58)))
    root.add_file("Y2000.DAT", b"", calendar.timegm((2000, 1, 1, 0, 0, 0)))
    for length in range(1, 9):
        d = root.add_dir(("D" * length) if length % 2 else ("d" * length), even_time(rng))
        for ext in range(0, 4):
            d.add_file("F" * length + ("." + "e" * ext if ext else ""), rng.randbytes(length * 100 + ext), even_time(rng))
    only = root.add_dir("ONLYSTMP", t)
    only.stamp = calendar.timegm((2020, 2, 29, 23, 58, 0))
    stamped = root.add_dir("Stamped", t)
    stamped.stamp = calendar.timegm((1984, 10, 10, 10, 10, 10))
    stamped.add_file("IN.TXT", b"inside", t)
    # Prefix order: the name A comes before A_A, whatever the extensions.
    root.add_file("A.Z", b"a", t)
    root.add_file("A_A.B", b"b", t)
    root.add_file("AB", b"c", t)
    return Tree("names", root, "Every_Name-31-characters-long!!", )


def sector_tree():
    """Records that fill a sector exactly, and ones that leave two bytes over."""
    rng = random.Random(3)
    t = calendar.timegm((2015, 1, 2, 3, 4, 6))
    root = Dir("")
    exact = root.add_dir("EXACT", t)  # 45 records of 44 bytes end the first sector
    for i in range(46):
        exact.add_file("F%04d.DAT" % i, rng.randbytes(i), t)
    spare = root.add_dir("SPARE", t)  # 43 records of 46 bytes leave 2 bytes
    for i in range(44):
        spare.add_file("F%05d.DAT" % i, rng.randbytes(SECTOR * (i % 3) + i % 2), t)
    root.add_file("ZERO.DAT", b"", t)
    return Tree("sectors", root, "sectors")


def ends_with_directory_tree():
    """32 sectors, the last of them a directory extent: 20 before the root's
    extent, the root, a file of 10 sectors, then the directory LAST."""
    rng = random.Random(5)
    t = calendar.timegm((2012, 12, 12, 12, 12, 12))
    root = Dir("")
    root.add_file("FILL.DAT", rng.randbytes(10 * SECTOR), t)
    root.add_dir("LAST", t)
    return Tree("dirlast", root, "dirlast")


def flat_tree():
    rng = random.Random(4)
    root = Dir("")
    for size in (0, 1, 2047, 2048, 2049, 4095, 4096, 4097):
        root.add_file("S%d.BIN" % size, rng.randbytes(size), even_time(rng))
    return Tree("flat", root, "flat")


def big_tree(seed):
    """At least 20,000 files in a few hundred directories, one of them wide."""
    rng = random.Random(seed)
    t = calendar.timegm((2021, 3, 4, 5, 6, 8))
    root = Dir("")
    names = Names(rng, PLAIN_CHARS)
    for i in range(20):
        top = root.add_dir(names.directory(), t)
        sub_names = Names(rng, PLAIN_CHARS)
        for j in range(20):
            d = top.add_dir(sub_names.directory(), even_time(rng))
            file_names = Names(rng, PLAIN_CHARS)
            for _ in range(50):
                d.add_file(file_names.file(), rng.randbytes(rng.choice([0, 10, 100, 2047, 2048, 2049])), t)
    names.taken.add("WIDE")
    wide = root.add_dir("WIDE", t)
    file_names = Names(rng, PLAIN_CHARS)
    for _ in range(1000):
        wide.add_file(file_names.file(), rng.randbytes(rng.randint(0, 64)), t)
    return Tree("big", root, "big_volume")


# -------------------------------------------------------------------- readers

def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def text(b):
    return b.decode("latin-1")


def strip_version(name, directory):
    return name if directory or not name.endswith(";1") else name[:-2]


class View:
    """What one reader shows: path -> (directory, size or None, date or None)."""

    def __init__(self):
        self.entries = {}
        self.label = None
        self.digests = {}  # path -> sha256 of extracted contents
        self.problems = []


def compare(tree, view, reader, transform, date_fields=6, check_dirs_dates=True, sizes=True, dates_before=None):
    problems = list(view.problems)
    expected = {}
    for e in tree.entries:
        expected["/".join(transform(p, e.directory or i < len(e.parts) - 1) for i, p in enumerate(e.parts))] = e
    missing = sorted(set(expected) - set(view.entries))
    extra = sorted(set(view.entries) - set(expected))
    for p in missing[:10]:
        problems.append("%s: missing %r" % (reader, p))
    for p in extra[:10]:
        problems.append("%s: unexpected entry %r" % (reader, p))
    if len(missing) + len(extra) > 20:
        problems.append("%s: %d missing, %d unexpected entries in all" % (reader, len(missing), len(extra)))
    for path, e in expected.items():
        if path not in view.entries:
            continue
        directory, size, date = view.entries[path]
        if directory != e.directory:
            problems.append("%s: %r is %s a directory" % (reader, path, "not" if e.directory else "shown as"))
        if sizes and not e.directory and size is not None and size != e.size:
            problems.append("%s: %r has size %s, source %d" % (reader, path, size, e.size))
        if date is not None and e.date is not None and (check_dirs_dates or not e.directory) \
                and (dates_before is None or e.date < dates_before):
            if tuple(date[:date_fields]) != e.date[:date_fields]:
                problems.append("%s: %r dated %s, source %s" % (reader, path, date, e.date))
        if path in view.digests and view.digests[path] != e.digest():
            problems.append("%s: contents of %r differ from the source" % (reader, path))
    if view.label is not None and view.label != tree.label.upper():
        problems.append("%s: volume label %r, expected %r" % (reader, view.label, tree.label.upper()))
    return problems


def walk_extracted(top, view, digests=True):
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, top)
            st = os.lstat(full)
            directory = os.path.isdir(full)
            view.entries[rel] = (directory, None if directory else st.st_size, as_date(st.st_mtime))
            if digests and not directory:
                with open(full, "rb") as f:
                    view.digests[rel] = hashlib.sha256(f.read()).hexdigest()


def writable(top):
    for dirpath, dirnames, filenames in os.walk(top):
        os.chmod(dirpath, 0o755)


# libburn reads an image file in tiles of 32 blocks, and libisofs reads one
# block past the end of each directory it loads. When a volume ends with a
# directory extent and its length is a multiple of 32 sectors, that block lies
# in a tile wholly past the end of the file and xorriso gives up; the volume
# itself is sound. Only that exact refusal is retried, on a copy with 32 zero
# sectors after the volume, as a disc has room after its last sector.
def past_the_end_refusal(image, messages):
    sectors = os.path.getsize(image) // SECTOR
    m = re.search(r"Read start address (\d+)s larger than number of readable blocks (\d+)", messages)
    return m is not None and int(m.group(1)) == int(m.group(2)) == sectors and sectors % 32 == 0


def extract_xorriso(image, out):
    if os.path.exists(out):  # what an earlier attempt left
        writable(out)
        shutil.rmtree(out)
    r = run(["xorriso", "-return_with", "WARNING", "32", "-osirrox", "on", "-indev", image, "-extract", "/", out])
    return r, text(r.stdout) + text(r.stderr)


def read_xorriso(tree, work):
    view = View()
    out = os.path.join(work, "xorriso")
    r, messages = extract_xorriso(tree.image, out)
    if r.returncode != 0 and past_the_end_refusal(tree.image, messages):
        print("[%s] xorriso refused to read past the volume's end; retried on a padded copy" % tree.name, flush=True)
        padded = os.path.join(work, "padded.iso")
        shutil.copyfile(tree.image, padded)
        with open(padded, "ab") as f:
            f.write(bytes(32 * SECTOR))
        r, messages = extract_xorriso(padded, out)
        os.remove(padded)
    if r.returncode != 0 or re.search(r"^\S+ : (WARNING|SORRY|FAILURE|FATAL|MISHAP) :", messages, re.M):
        view.problems.append("xorriso: status %d:\n%s" % (r.returncode, messages))
    m = re.search(r"^Volume id\s*: '(.*)'$", messages, re.M)
    view.label = m.group(1) if m else "(no volume id shown)"
    if os.path.exists(out):
        writable(out)
        walk_extracted(out, view)
        shutil.rmtree(out)
    return compare(tree, view, "xorriso", strip_version)


def read_bsdtar(tree, work):
    view = View()
    r = run(["bsdtar", "-tf", tree.image])
    if r.returncode != 0 or r.stderr:
        view.problems.append("bsdtar -t: status %d: %s" % (r.returncode, text(r.stderr)))
    listed = set(l for l in text(r.stdout).split("\n") if l and l != ".")
    out = os.path.join(work, "bsdtar")
    os.mkdir(out)
    r = run(["bsdtar", "-xf", tree.image, "-C", out])
    if r.returncode != 0 or r.stderr:
        view.problems.append("bsdtar -x: status %d: %s" % (r.returncode, text(r.stderr)))
    writable(out)
    walk_extracted(out, view)
    shutil.rmtree(out)
    if listed != set(view.entries):
        view.problems.append("bsdtar: listing and extraction disagree on %s" %
                             sorted(listed ^ set(view.entries))[:10])
    return compare(tree, view, "bsdtar", strip_version)


def read_7zz(tree, work):
    view = View()
    r = run(["7zz", "l", "-slt", tree.image])
    listing = text(r.stdout)
    if r.returncode != 0 or r.stderr or re.search(r"^(ERROR|WARNING|Warnings|Errors)", listing, re.M | re.I):
        view.problems.append("7zz l: status %d:\n%s%s" % (r.returncode, listing[-2000:], text(r.stderr)))
    m = re.search(r"^Volume: (.*)$", listing, re.M)
    view.label = m.group(1) if m else "(no volume shown)"
    listed = {}
    for block in listing.split("\n\n"):
        fields = dict(re.findall(r"^(\w[\w ]*?) = (.*)$", block, re.M))
        if "Path" not in fields or "Folder" not in fields:
            continue
        directory = fields["Folder"] == "+"
        size = None if directory else int(fields["Size"])
        date = None
        if fields.get("Modified"):
            date = tuple(int(x) for x in re.split(r"[- :]", fields["Modified"])[:6])
        listed[fields["Path"]] = (directory, size, date)
    out = os.path.join(work, "7zz")
    r = run(["7zz", "x", "-y", "-o" + out, tree.image])
    if r.returncode != 0 or r.stderr or re.search(r"^(ERROR|WARNING)", text(r.stdout), re.M | re.I):
        view.problems.append("7zz x: status %d:\n%s%s" % (r.returncode, text(r.stdout)[-2000:], text(r.stderr)))
    os.makedirs(out, exist_ok=True)
    extracted = View()
    walk_extracted(out, extracted)
    shutil.rmtree(out)
    view.entries = listed
    view.digests = extracted.digests
    problems = compare(tree, view, "7zz", strip_version)
    extracted.problems = []
    problems += compare(tree, extracted, "7zz x", strip_version)
    return problems


# The month and day read "     0" for a date the volume leaves unset.
ISOINFO_LINE = re.compile(r"^([-d])\S{9}\s+\d+\s+\d+\s+\d+\s+(\d+) (.{3}) ([ \d]\d) (\d{4}) \[\s*(\d+) [0-9a-f]+\]  (.*) $")


def parse_isoinfo_listing(listing, view, extents):
    current = None
    for line in listing.split("\n"):
        if line.startswith("Directory listing of "):
            current = line[len("Directory listing of "):].strip("/")
            continue
        m = ISOINFO_LINE.match(line)
        if not m or current is None:
            continue
        kind, size, month, day, year, extent, name = m.groups()
        directory = kind == "d"
        if name in (".", ".."):
            if name == ".":
                extents[current] = int(extent)
            continue
        path = current + "/" + name if current else name
        date = (int(year), MONTHS[month], int(day)) if month in MONTHS else None
        view.entries[path] = (directory, int(size), date)


def read_isoinfo(tree, work, sample):
    view = View()
    r = run(["isoinfo", "-d", "-i", tree.image])
    if r.returncode != 0 or r.stderr:
        view.problems.append("isoinfo -d: status %d: %s" % (r.returncode, text(r.stderr)))
    m = re.search(r"^Volume id: (.*)$", text(r.stdout), re.M)
    view.label = m.group(1) if m else "(no volume id shown)"
    m = re.search(r"^Volume size is: (\d+)$", text(r.stdout), re.M)
    if not m or int(m.group(1)) * SECTOR != os.path.getsize(tree.image):
        view.problems.append("isoinfo: volume size %s does not match the image length" % (m and m.group(1)))
    r = run(["isoinfo", "-l", "-i", tree.image])
    if r.returncode != 0 or r.stderr:
        view.problems.append("isoinfo -l: status %d: %s" % (r.returncode, text(r.stderr)))
    extents = {}
    parse_isoinfo_listing(text(r.stdout), view, extents)
    # The path table as isoinfo reads it: every directory in order, with the
    # parent's number and the extent the directory listing found.
    r = run(["isoinfo", "-p", "-i", tree.image])
    if r.returncode != 0 or r.stderr:
        view.problems.append("isoinfo -p: status %d: %s" % (r.returncode, text(r.stderr)))
    rows = re.findall(r"^\s*(\d+):\s+(\d+) ([0-9a-f]+) ?(.*)$", text(r.stdout), re.M)
    order = path_table_order(tree)
    if len(rows) != len(order):
        view.problems.append("isoinfo -p: %d path table records for %d directories" % (len(rows), len(order)))
    for (number, parent, extent, name), (parts, expected_parent) in zip(rows, order):
        where = "isoinfo -p: record %s (%s)" % (number, name or "root")
        if name != (parts[-1] if parts else ""):
            view.problems.append("%s: expected %s" % (where, "/".join(parts) or "root"))
        elif int(parent) != expected_parent:
            view.problems.append("%s: parent number %s, expected %d" % (where, parent, expected_parent))
        elif extents.get("/".join(parts)) != int(extent, 16):
            view.problems.append("%s: extent %d, the directory is at %s" % (where, int(extent, 16), extents.get("/".join(parts))))
    for e in sample:
        r = run(["isoinfo", "-i", tree.image, "-x", "/" + e.path])
        if r.returncode != 0 or r.stderr:
            view.problems.append("isoinfo -x %s: status %d: %s" % (e.path, r.returncode, text(r.stderr)))
        view.digests[e.path] = hashlib.sha256(r.stdout).hexdigest()
    return compare(tree, view, "isoinfo", lambda p, d: p, date_fields=3)


def read_isovfy(tree, work):
    r = run(["isovfy", tree.image])
    out = text(r.stdout)
    if r.returncode != 0 or r.stderr or "No errors found" not in out or re.search(r"error|mismatch|bad", out.replace("No errors found", ""), re.I):
        return ["isovfy: status %d:\n%s%s" % (r.returncode, out[-2000:], text(r.stderr))]
    return []


ISO_INFO_LINE = re.compile(r"^  ([-d]) \[LSN\s+(\d+)\]\s+(\d+) (\w{3}) (\d\d) (\d{4}) (\d\d):(\d\d):(\d\d)  (.*)$")


def read_iso_info(tree, work):
    view = View()
    r = run(["iso-info", "--no-header", "-l", "-i", tree.image])
    out = text(r.stdout)
    # libcdio's own warnings begin with "++ "; names in the listing may well read "error".
    if r.returncode != 0 or r.stderr or re.search(r"^\+\+ ", out, re.M):
        view.problems.append("iso-info: status %d:\n%s%s" % (r.returncode, text(r.stderr), out[-2000:]))
    m = re.search(r"^Volume\s*: (.*)$", out, re.M)
    view.label = m.group(1) if m else "(no volume shown)"
    current = None
    for line in out.split("\n"):
        if line.startswith("/") and line.endswith(":"):
            current = line[:-1].strip("/")
            continue
        m = ISO_INFO_LINE.match(line)
        if not m or current is None:
            continue
        kind, _, size, month, day, year, hh, mm, ss, name = m.groups()
        if name in (".", ".."):
            continue
        path = current + "/" + name if current else name
        date = (int(year), MONTHS[month], int(day), int(hh), int(mm), int(ss))
        view.entries[path] = (kind == "d", int(size), date)
    # iso-info shows names in lower case and without their version.
    return compare(tree, view, "iso-info", lambda p, d: strip_version(p, d).lower())


def read_iso_read(tree, work, sample):
    problems = []
    out = os.path.join(work, "iso-read.out")
    for e in sample:
        r = run(["iso-read", "--no-header", "-i", tree.image, "-e", "/" + e.path, "-o", out])
        if r.returncode != 0 or r.stderr:
            problems.append("iso-read %s: status %d: %s%s" % (e.path, r.returncode, text(r.stdout), text(r.stderr)))
            continue
        with open(out, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != e.digest():
                problems.append("iso-read: contents of %r differ from the source" % e.path)
    return problems


# Kernel 6.1 keeps a recording date in 32 signed bits of seconds: from
# 2038-01-19 03:14:08 UTC on, the dates it shows wrap round to 1901, so only
# earlier ones are compared.
KERNEL_DATES_BEFORE = (2038, 1, 19, 3, 14, 8)


def kernel_view(tree, volume, reader):
    view = View()
    for path, (directory, size, mtime) in volume.entries.items():
        view.entries[path] = (directory, size, as_date(mtime))
    view.digests = volume.digests
    view.problems = ["%s: %s" % (reader, m) for m in volume.messages]
    if not volume.mounted:
        view.problems.append("%s: refused the volume" % reader)
    unread = sorted(p for p, (directory, _, _) in volume.entries.items() if not directory and p not in volume.digests)
    if unread:
        view.problems.append("%s: no contents read for %s" % (reader, unread[:10]))
    # The kernel shows names in lower case and without their version.
    return compare(tree, view, reader, lambda p, d: strip_version(p, d).lower(), dates_before=KERNEL_DATES_BEFORE)


def read_kernel(trees, damaged_of, work):
    """One guest reads every tree's image, one of them again as an IDE CD-ROM,
    and a copy of damaged_of with its primary volume descriptor zeroed, which
    the kernel must refuse."""
    guest = kernel_reader.Guest(work)
    with open(damaged_of.image, "rb") as f:
        image = bytearray(f.read())
    image[16 * SECTOR:17 * SECTOR] = bytes(SECTOR)
    damaged = os.path.join(work, "nopvd.iso")
    with open(damaged, "wb") as f:
        f.write(image)
    cdrom = next(t for t in trees if t.name == "random1")
    started = time.time()
    volumes = guest.read(dict([(t.name, t.image) for t in trees] + [("nopvd", damaged)]), cdrom=cdrom.image)
    print("interop: the kernel read %d images in %.1f s" % (len(volumes), time.time() - started), flush=True)
    missing = sorted(set([t.name for t in trees] + ["cdrom", "nopvd"]) - set(volumes))
    if missing:
        return ["the guest saw no drive for %s" % missing]
    problems = []
    for tree in trees:
        problems += ["%s: %s" % (tree.name, p) for p in kernel_view(tree, volumes[tree.name], "kernel")]
    problems += ["%s: %s" % (cdrom.name, p) for p in kernel_view(cdrom, volumes["cdrom"], "kernel sr")]
    refusal = "ISOFS: Unable to identify CD-ROM format."
    if volumes["nopvd"].mounted or not any(refusal in m for m in volumes["nopvd"].messages):
        problems.append("%s without its primary volume descriptor: the kernel mounted it or did not say %r (%s)"
                        % (damaged_of.name, refusal, volumes["nopvd"].messages))
    return problems


def read_dos(tree, work):
    seen = dos_reader.read_tree(tree, work, strip_version)
    view = View()
    view.entries, view.digests, view.problems = seen.entries, seen.digests, seen.problems
    shown = Tree(tree.name, tree.root, tree.label)
    shown.entries = seen.expected
    # dir shows names without their version, and dates to the minute.
    return compare(shown, view, "dos", lambda p, d: dos_reader.blanks_dropped(strip_version(p, d)), date_fields=5)


def pycdlib_dump(image):
    """Run in a child process: opens the image with pycdlib, which checks the
    volume as it parses it, and prints what it finds as JSON."""
    import warnings
    warnings.simplefilter("error")
    import io
    import pycdlib
    iso = pycdlib.PyCdlib()
    iso.open(image)
    d = iso.pvd.root_dir_record.date
    root = [d.years_since_1900 + 1900, d.month, d.day_of_month, d.hour, d.minute, d.second]
    result = {"label": iso.pvd.volume_identifier.decode("latin-1").rstrip(" "), "root": root, "entries": []}
    for dirname, dirs, files in iso.walk(iso_path="/"):
        for name in dirs + files:
            path = (dirname.rstrip("/") + "/" + name)
            rec = iso.get_record(iso_path=path)
            d = rec.date
            date = [d.years_since_1900 + 1900, d.month, d.day_of_month, d.hour, d.minute, d.second]
            digest = None
            if name in files:
                data = io.BytesIO()
                iso.get_file_from_iso_fp(data, iso_path=path)
                digest = hashlib.sha256(data.getvalue()).hexdigest()
            result["entries"].append([path.lstrip("/"), name in dirs, rec.data_length, date, digest])
    iso.close()
    json.dump(result, sys.stdout)


def read_pycdlib(tree, work):
    view = View()
    r = run([sys.executable, os.path.abspath(__file__), "--pycdlib-dump", tree.image])
    if r.returncode != 0 or r.stderr:
        return ["pycdlib: status %d: %s" % (r.returncode, text(r.stderr)[-3000:])]
    result = json.loads(r.stdout)
    view.label = result["label"]
    if tuple(result["root"]) != tree.root_date:
        view.problems.append("pycdlib: root dated %s, source %s" % (result["root"], tree.root_date))
    for path, directory, size, date, digest in result["entries"]:
        view.entries[path] = (directory, size, tuple(date))
        if digest:
            view.digests[path] = digest
    return compare(tree, view, "pycdlib", lambda p, d: p)


def read_image_list(tree, work, tools):
    """torvex-check's own reader, through the listing image_list prints."""
    view = View()
    r = run([tools.image_list, tree.image])
    if r.returncode != 0 or r.stderr:
        view.problems.append("image_list: status %d:\n%s" % (r.returncode, text(r.stderr)[-3000:]))
    lines = text(r.stdout).split("\n")
    if lines and lines[0].startswith("volume "):
        view.label = lines[0][len("volume "):]
    for line in lines[1:]:
        if not line:
            continue
        fields = line.split(" ", 11)
        year, month, day, hour, minute, second = (int(x) for x in fields[3:9])
        view.entries[fields[11]] = (fields[0] == "d", int(fields[2]), (year + 1900, month, day, hour, minute, second))
    return compare(tree, view, "image_list", lambda p, d: p)


# The ends of torvex-check's lines about bytes that are not d-characters,
# and about two names that DOS reads as one, its spaces at the end being
# none of a name to DOS.
CHARACTER_FINDINGS = ("which DOS cannot name", "which is not a d-character", "which are not d-characters",
                      "another entry's name; one of the two cannot be opened")

# Names for which DOS opens a device, whatever the extension: torvex takes
# them, and torvex-check names each.
DOS_DEVICES = {"CON", "PRN", "AUX", "NUL", "CLOCK$"} | {"COM%d" % i for i in range(1, 10)} | \
    {"LPT%d" % i for i in range(1, 10)}
DEVICE_FINDING = re.compile(r"sector \d+: /(.*): (\S+) is the name of a DOS device, which DOS opens in place of the "
                            r"(file|directory)")


def device_paths(tree):
    """The entries whose names DOS takes for a device's, by their paths as
    torvex-check shows them."""
    return {e.path.rsplit(";", 1)[0] for e in tree.entries
            if e.parts[-1].rsplit(";", 1)[0].partition(".")[0].rstrip(" ") in DOS_DEVICES}


def read_torvex_check(tree, work, tools):
    """torvex-check on the image and its source: clean, but for the names
    that -m let through and the names of DOS devices, which it must report
    and nothing else."""
    r = run([tools.torvex_check, tree.image, tree.source])
    lines = [l for l in text(r.stdout).split("\n") if l]
    problems = [l for l in lines[:-1] if not l.startswith("note: ")]
    said = "torvex-check: status %d:\n%s%s" % (r.returncode, "\n".join(lines[-30:]), text(r.stderr))
    if r.stderr or not lines or not lines[-1].startswith(tree.image + ": "):
        return [said]
    devices = device_paths(tree)
    named = {m.group(1) for m in map(DEVICE_FINDING.fullmatch, problems) if m}
    if named != devices:
        return [said]
    problems = [l for l in problems if not DEVICE_FINDING.fullmatch(l)]
    if "-m" not in tree.options:
        ending = ": no problems" if not devices else " problem" if len(devices) == 1 else " problems"
        clean = r.returncode == (1 if devices else 0) and not problems and lines[-1].endswith(ending)
        return [] if clean else [said]
    others = [l for l in problems if not l.endswith(CHARACTER_FINDINGS) and not re.fullmatch(r"\.\.\. and \d+ further problems", l)]
    plain = all(re.fullmatch(r"[A-Z0-9_]+", part) for e in tree.entries for part in
                re.split(r"[.;]", e.path.replace("/", ".")) if part)
    if others or r.returncode != (0 if plain and not devices else 1) or (not plain) != bool(problems):
        return [said]
    return []


# ---------------------------------------------------------------- the suite

def make_image(tree, torvex):
    r = run([torvex, "-q"] + tree.options + [tree.source, tree.label, tree.image])
    if r.returncode != 0 or r.stderr:
        raise RuntimeError("torvex on %s: status %d: %s%s" % (tree.name, r.returncode, text(r.stdout), text(r.stderr)))


def reader_jobs(tree, work, tools, sample_limit):
    files = tree.files()
    sample = files if len(files) <= sample_limit else random.Random(len(files)).sample(files, sample_limit)
    return [
        ("xorriso", lambda: read_xorriso(tree, work)),
        ("bsdtar", lambda: read_bsdtar(tree, work)),
        ("7zz", lambda: read_7zz(tree, work)),
        ("isoinfo", lambda: read_isoinfo(tree, work, sample)),
        ("isovfy", lambda: read_isovfy(tree, work)),
        ("iso-info", lambda: read_iso_info(tree, work)),
        ("iso-read", lambda: read_iso_read(tree, work, sample)),
        ("dos", lambda: read_dos(tree, os.path.join(work, "dos"))),
        ("pycdlib", lambda: read_pycdlib(tree, work)),
        ("image_list", lambda: read_image_list(tree, work, tools)),
        ("torvex-check", lambda: read_torvex_check(tree, work, tools)),
    ]


def layout_of_example(tree, tools):
    """The example tree's layout, sector by sector."""
    r = run([tools.image_list, tree.image])
    got = [tuple(l.split(" ")[i] for i in (0, 1, 2, 11)) for l in text(r.stdout).split("\n")[1:] if l]
    want = [("d", "21", "2048", "DOCS"), ("f", "22", "5000", "DOCS/README.TXT;1"), ("d", "25", "2048", "SRC"),
            ("f", "26", "0", "SRC/MAIN.C;1"), ("d", "26", "2048", "SRC/SUB")]
    problems = [] if got == want else ["example layout %s, expected %s" % (got, want)]
    with open(tree.image, "rb") as f:
        image = f.read()
    if len(image) != 27 * SECTOR or struct.unpack_from("<I", image, 16 * SECTOR + 132)[0] != 46:
        problems.append("example: %d bytes, path table size %d; expected 27 sectors and 46"
                        % (len(image), struct.unpack_from("<I", image, 16 * SECTOR + 132)[0]))
    return problems


def record_at(image, sector, identifier):
    at = sector * SECTOR
    while image[at] != 0:
        if image[at + 33:at + 33 + image[at + 32]] == identifier:
            return at
        at += image[at]
    raise KeyError(identifier)


def wrong_parent(image):
    # SUB is the fourth path table record (after root, DOCS, SRC); its parent is SRC, number 3.
    image[18 * SECTOR + 34 + 6:18 * SECTOR + 34 + 8] = struct.pack("<H", 2)
    image[19 * SECTOR + 34 + 6:19 * SECTOR + 34 + 8] = struct.pack(">H", 2)


def split_extent(image):
    at = record_at(image, 21, b"README.TXT;1")
    image[at + 6:at + 10] = struct.pack(">I", 23)


def short_volume(image):
    image[16 * SECTOR + 80:16 * SECTOR + 88] = struct.pack("<I", 25) + struct.pack(">I", 25)


def extent_outside(image):
    at = record_at(image, 21, b"README.TXT;1")
    image[at + 2:at + 10] = struct.pack("<I", 90) + struct.pack(">I", 90)


def swapped_records(image):
    a = record_at(image, 25, b"MAIN.C;1")
    b = record_at(image, 25, b"SUB")
    first, second = bytes(image[a:a + image[a]]), bytes(image[b:b + image[b]])
    image[a:a + len(first) + len(second)] = second + first


# Each broken copy of the example image, what torvex-check must say, and the
# readers that must reject it as well.
BROKEN = [
    ("wrong parent number", wrong_parent, "parent number 2, expected 3", ["isoinfo"]),
    ("both-byte halves disagree", split_extent, "both-byte halves disagree", ["pycdlib", "7zz"]),
    # The sectors past the claimed end are only padding to the check; what lies
    # in them is outside the volume.
    ("volume space too small", short_volume, "/SRC: extent 25 of 2048 bytes lies outside the volume", ["bsdtar"]),
    ("file extent outside the volume", extent_outside, "lies outside the volume", ["bsdtar", "7zz"]),
    ("records out of order", swapped_records, "out of order", []),
]


def check_broken(example, work, tools):
    problems = []
    with open(example.image, "rb") as f:
        good = f.read()
    for i, (what, patch, message, readers) in enumerate(BROKEN):
        image = bytearray(good)
        patch(image)
        broken = Tree(example.name, example.root, example.label)
        broken.entries = example.entries
        broken.image = os.path.join(work, "broken%d.iso" % i)
        with open(broken.image, "wb") as f:
            f.write(image)
        r = run([tools.torvex_check, broken.image])
        if r.returncode != 1 or message not in text(r.stdout) or r.stderr:
            problems.append("broken image (%s): torvex-check status %d, said %r%r" % (what, r.returncode, text(r.stdout), text(r.stderr)))
        sub = os.path.join(work, "broken%d" % i)
        os.mkdir(sub)
        jobs = dict(reader_jobs(broken, sub, tools, 1000))
        for reader in readers:
            if not jobs[reader]():
                problems.append("broken image (%s): %s accepted it" % (what, reader))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--torvex")
    parser.add_argument("--torvex-check")
    parser.add_argument("--image-list")
    parser.add_argument("--seed", type=int)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--keep", action="store_true", help="keep the trees and images")
    parser.add_argument("--pycdlib-dump")
    args = parser.parse_args()
    if args.pycdlib_dump:
        pycdlib_dump(args.pycdlib_dump)
        return 0
    os.environ["TZ"] = "UTC"
    time.tzset()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print("interop: seed %d" % seed, flush=True)
    started = time.time()
    base = tempfile.mkdtemp(prefix="torvex-interop-")
    failures = []
    try:
        trees = [example_tree(), names_tree(), sector_tree(), flat_tree(), ends_with_directory_tree(),
                 Tree("empty", Dir(""), "empty"),
                 random_tree("random1", seed),
                 random_tree("random2", seed + 1, dirs=15, files=60),
                 random_tree("punct", seed + 2, chars=PLAIN_CHARS + PUNCT_CHARS, options=["-m"], dirs=30, files=200),
                 random_tree("manydirs", seed + 3, dirs=400, files=400, wide=150),
                 big_tree(seed + 4)]
        for tree in trees:
            tree.materialize(base)
            make_image(tree, args.torvex)
        # These two must have path tables of several sectors and a directory of several sectors.
        for name in ("manydirs", "big"):
            tree = next(t for t in trees if t.name == name)
            with open(tree.image, "rb") as f:
                f.seek(16 * SECTOR + 132)
                size = struct.unpack("<I", f.read(4))[0]
            if size <= SECTOR:
                failures.append("%s: path table of %d bytes fits one sector" % (name, size))
            listing = text(run([args.image_list, tree.image]).stdout).split("\n")[1:]
            widest = max(int(l.split(" ")[2]) for l in listing if l.startswith("d "))
            if widest < 3 * SECTOR:
                failures.append("%s: no directory extent is longer than %d bytes" % (name, widest))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = {}
            # The guests take longest; they start first.
            kernel_work = os.path.join(base, "kernel.work")
            os.mkdir(kernel_work)
            futures[pool.submit(read_kernel, trees, trees[0], kernel_work)] = ("every tree", "kernel")
            for tree in trees:
                work = os.path.join(base, tree.name + ".work")
                os.mkdir(work)
                sample_limit = 300 if tree.name == "big" else 5000
                for reader, job in reader_jobs(tree, work, args, sample_limit):
                    futures[pool.submit(job)] = (tree.name, reader)
            example = trees[0]
            broken_work = os.path.join(base, "broken.work")
            os.mkdir(broken_work)
            futures[pool.submit(check_broken, example, broken_work, args)] = ("example", "broken images")
            futures[pool.submit(layout_of_example, example, args)] = ("example", "layout")
            for future in concurrent.futures.as_completed(futures):
                tree_name, reader = futures[future]
                try:
                    problems = future.result()
                except Exception:
                    problems = ["%s raised:\n%s" % (reader, traceback.format_exc())]
                for p in problems:
                    failures.append("[%s] %s" % (tree_name, p))
    finally:
        if args.keep:
            print("interop: trees and images kept in %s" % base)
        else:
            for dirpath, _, _ in os.walk(base):
                os.chmod(dirpath, 0o755)
            shutil.rmtree(base, ignore_errors=True)
    print("interop: %d trees, %.1f s" % (len(trees), time.time() - started))
    if failures:
        for f in failures:
            print(f)
        print("interop: FAILED with seed %d (repeat with --seed %d)" % (seed, seed))
        return 1
    print("interop: all readers agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
