#!/usr/bin/env bash
# The packages, made from the install rules of the Release build and of the
# Windows build (40-windows): the Debian package, unpacked into a scratch
# root with dpkg -x, must hold each program and its man page with the right
# fields and permissions and pass lintian, its copyright file must state the
# licence of LICENSE in Debian's machine-readable form, and its installed
# torvex must make the sample image; the zip must hold each program's .exe
# with its man page as text, the README with the documents it links to and
# the licence, and its torvex.exe must make the same image under Wine. The stage of the sample tree, which
# holds torvex's names only, gives that image again in both. TORVEX.ZIP, the
# DOS package of the DOS build (45-dos), must be in the FreeDOS layout with
# 8.3 names, every file deflated and every text with CR LF lines, made as
# Info-ZIP makes it for MS-DOS (read from its central directory), with the
# sources that git tracks and the fields of FreeDOS's LSM template. All
# carry the version set in CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The programs the packages install, each with its man page.
programs=(torvex torvex-check torvex-stage)

for build in build build-windows; do
  [[ -f $build/CPackConfig.cmake ]] || { echo "50-package: $build is not configured" >&2; exit 1; }
done
[[ -f build-dos/CMakeCache.txt ]] || { echo "50-package: build-dos is not configured" >&2; exit 1; }
version=$(sed -n 's/^project(torvex VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "50-package: no version in CMakeLists.txt's project()" >&2; exit 1; }

# shellcheck source=wine_scratch.bash
source scripts/test.d/wine_scratch.bash

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# CPack's packages of a build, its output shown only when it fails.
package() {
  local output
  output=$(cmake --build "$1" --target package 2>&1) || { echo "$output" >&2; exit 1; }
}

# The sample image as the Release build makes it, for the packed programs to match.
build/torvex -q examples SAMPLE "$scratch/reference.iso"

echo "-- Debian package"
package build
deb=build/torvex_${version}_amd64.deb
[[ -f $deb ]] || { echo "50-package: $deb was not made" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
while read -r name pattern; do
  [[ $(field "$name") =~ ^$pattern$ ]] || fail "field $name is '$(field "$name")', expected /$pattern/"
done <<EOF
Package torvex
Version ${version//./[.]}
Architecture amd64
Section utils
Priority optional
Maintainer [^<]+ <[^@>]+@[^>]+>
Depends (.*, )?libc6 \(>= [0-9.]+\), (.*, )?libstdc\+\+6 \(>= [0-9.]+\)(,.*)?
EOF
[[ -z $(field Homepage) ]] || fail "a Homepage field, and there is no home page"
description=$(field Description)
[[ $description == *$'\n'* && ${#description} -gt 200 ]] || fail "no long description: '$description'"

# Every file with its mode and owner; every directory is drwxr-xr-x root/root.
listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
expected=("-rw-r--r-- root/root ./usr/share/doc/torvex/changelog.gz"
          "-rw-r--r-- root/root ./usr/share/doc/torvex/copyright")
for program in "${programs[@]}"; do
  expected+=("-rwxr-xr-x root/root ./usr/bin/$program"
             "-rw-r--r-- root/root ./usr/share/man/man1/$program.1.gz")
done
got=$(grep -v '^d' <<<"$listing" | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[[ $got == "$want" ]] || fail "package files:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
grep '^d' <<<"$listing" | grep -v '^drwxr-xr-x root/root ' && fail "directories above with the wrong mode or owner"

root=$scratch/root
dpkg -x "$deb" "$root"
"$root/usr/bin/torvex" -q examples SAMPLE "$scratch/installed.iso" || fail "the installed torvex failed on examples/"
cmp -s "$scratch/reference.iso" "$scratch/installed.iso" || fail "the installed torvex made another image of examples/"
[[ $("$root/usr/bin/torvex" --version) == "torvex $version" ]] || fail "the installed torvex --version does not say $version"
# The installed stager's tree of examples/ makes the same image: every name there is torvex's already.
"$root/usr/bin/torvex-stage" examples "$scratch/staged" >/dev/null || fail "the installed torvex-stage failed on examples/"
"$root/usr/bin/torvex" -q "$scratch/staged" SAMPLE "$scratch/staged.iso" || fail "the installed torvex failed on the stage"
cmp -s "$scratch/reference.iso" "$scratch/staged.iso" || fail "the image of the staged examples/ is not examples/' own"

# The copyright file: Debian's machine-readable format, every file under the
# Expat licence, held by the holder that LICENSE names, with LICENSE's own
# permission text (its lines indented by one space, an empty one as " .").
copyright=$root/usr/share/doc/torvex/copyright
holder=$(sed -n 's/^Copyright (c) \(.*\)$/\1/p' LICENSE)
[[ -n $holder ]] || fail "LICENSE names no copyright holder"
[[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "the copyright file is not in the machine-readable format: $(head -n 1 "$copyright")"
[[ $(sed -n '/^Files: \*$/,/^$/p' "$copyright" | grep -c -x -e "Copyright: $holder" -e 'License: Expat') -eq 2 ]] ||
  fail "the copyright file has no 'Files: *' paragraph with 'Copyright: $holder' and 'License: Expat'"
sed -n '/^License: Expat$/,/^[^ ]/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//' |
  cmp -s - <(sed -n '/^Permission is hereby granted/,$p' LICENSE) ||
  fail "the copyright file's Expat text is not the permission text of LICENSE"

for program in "${programs[@]}"; do
  page=$root/usr/share/man/man1/$program.1.gz
  MANWIDTH=80 man -l "$page" 2>/dev/null | tail -n 1 | grep -qF "$program $version" ||
    fail "the man page of $program does not say version $version"
done

echo "-- lintian"
verdict=0
report=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || verdict=$?
grep -v '^running with root privileges' <<<"$report" || true
((verdict == 0)) || fail "lintian reports errors or warnings"

echo "-- Windows zip"
package build-windows
zip=build-windows/torvex-${version}-win64.zip
[[ -f $zip ]] || { echo "50-package: $zip was not made" >&2; exit 1; }
top=torvex-${version}-win64
expected=("$top/README.txt" "$top/LICENSE.txt" "$top/docs/benchmarks.md" "$top/docs/checking.md")
for program in "${programs[@]}"; do
  expected+=("$top/$program.exe" "$top/$program.txt")
done
got=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[[ $got == "$want" ]] || fail "zip files:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
unzip -q "$zip" -d "$scratch/zip"
unpacked=$scratch/zip/$top
cmp -s README.md "$unpacked/README.txt" || fail "README.txt is not the README"
cmp -s LICENSE "$unpacked/LICENSE.txt" || fail "LICENSE.txt is not the LICENSE"
for doc in docs/*.md; do
  cmp -s "$doc" "$unpacked/$doc" || fail "the zip's $doc is not the repository's, which the README links to"
done
for program in "${programs[@]}"; do
  text=$unpacked/$program.txt
  LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <"$text") && fail "$program.txt holds control characters"
  head -n 1 "$text" | grep -q "^${program^^}(1) " || fail "$program.txt is not its man page: $(head -n 1 "$text")"
  tail -n 1 "$text" | grep -qF "$program $version" || fail "$program.txt does not say version $version"
  strings -e l -n 3 "$unpacked/$program.exe" | grep -A 1 -x FileVersion | tail -n 1 | grep -qx "$version" ||
    fail "$program.exe carries no version resource for $version"
done

wait "$boot" || true
wineserver -w
wine "$unpacked/torvex.exe" -q examples SAMPLE "$(winepath -w "$scratch/zipped.iso" 2>/dev/null)" ||
  fail "the zipped torvex.exe failed on examples/"
cmp -s "$scratch/reference.iso" "$scratch/zipped.iso" || fail "the zipped torvex.exe made another image of examples/"
wine "$unpacked/torvex-stage.exe" examples "$(winepath -w "$scratch/zip-staged" 2>/dev/null)" >/dev/null ||
  fail "the zipped torvex-stage.exe failed on examples/"
wine "$unpacked/torvex.exe" -q "$(winepath -w "$scratch/zip-staged" 2>/dev/null)" SAMPLE \
  "$(winepath -w "$scratch/zip-staged.iso" 2>/dev/null)" || fail "the zipped torvex.exe failed on the stage"
cmp -s "$scratch/reference.iso" "$scratch/zip-staged.iso" || fail "the image of the zipped stager's examples/ is not examples/' own"

echo "-- DOS zip"
cmake --build build-dos --target dos_package >/dev/null
dos_zip=build-dos/TORVEX.ZIP
[[ -f $dos_zip ]] || { echo "50-package: $dos_zip was not made" >&2; exit 1; }
got=$(unzip -Z1 "$dos_zip" | grep -v '/$' | sort)
want=$(printf '%s\n' APPINFO/TORVEX.LSM BIN/TORVEX.EXE DOC/TORVEX/LICENSE.TXT DOC/TORVEX/TORVEX.TXT \
  SOURCE/TORVEX/SOURCES.ZIP)
[[ $got == "$want" ]] || fail "TORVEX.ZIP files:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
while IFS= read -r name; do
  for part in ${name//\// }; do
    [[ $part =~ ^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$ ]] || fail "TORVEX.ZIP: $name is not a path of 8.3 names"
  done
done < <(unzip -Z1 "$dos_zip" | sed 's|/$||')
unzip -v "$dos_zip" | awk 'NF == 8 && $1 ~ /^[0-9]+$/ && $8 !~ /\/$/ && $2 !~ /^Defl:/ { print $8 }' | grep . &&
  fail "TORVEX.ZIP holds the files above undeflated"
# As FreeDOS's packages are made (Info-ZIP's zip -9 -r -k), read from the
# zip's own records: every entry made on MS-DOS (the high byte of "version
# made by" 0), with no data descriptor (flag bit 3) and no extra field, its
# local header giving the central directory's method, CRC and sizes, a
# directory with the DOS directory attribute; every file deflated.
python3 - "$dos_zip" <<'PYTHON' || fail "TORVEX.ZIP is not as Info-ZIP makes it on MS-DOS's terms"
import struct, sys
data = open(sys.argv[1], "rb").read()
end = data.rfind(b"PK\x05\x06")
assert end >= 0, "no end of central directory"
disk, cd_disk, here, entries, cd_size, cd_offset, comment = struct.unpack("<HHHHIIH", data[end + 4:end + 22])
assert disk == cd_disk == 0 and here == entries, "a zip of more than one disk"
bad, at = [], cd_offset
for _ in range(entries):
    (sig, made, need, flags, method, _t, _d, crc, packed, size, name_len, extra_len, comment_len, _disk, _internal,
     external, local) = struct.unpack("<IHHHHHHIIIHHHHHII", data[at:at + 46])
    assert sig == 0x02014B50, "a central directory record's signature"
    name = data[at + 46:at + 46 + name_len].decode("ascii")
    at += 46 + name_len + extra_len + comment_len
    lsig, _need, lflags, lmethod, _lt, _ld, lcrc, lpacked, lsize, lname_len, lextra_len = struct.unpack(
        "<IHHHHHIIIHH", data[local:local + 30])
    lname = data[local + 30:local + 30 + lname_len].decode("ascii")
    problems = []
    if made >> 8 != 0: problems.append("made by host %d, not MS-DOS" % (made >> 8))
    if flags & 8 or lflags & 8: problems.append("a data descriptor")
    if extra_len or lextra_len: problems.append("extra fields")
    if (lsig, lname, lflags, lmethod, lcrc, lpacked, lsize) != (0x04034B50, name, flags, method, crc, packed, size):
        problems.append("a local header unlike its central record")
    if name.endswith("/") != bool(external & 0x10): problems.append("DOS attributes 0x%02X" % (external & 0xFF))
    if not name.endswith("/") and method != 8: problems.append("method %d, not deflate" % method)
    bad += ["%s: %s" % (name, ", ".join(problems))] if problems else []
print("\n".join(bad))
sys.exit(1 if bad else 0)
PYTHON
unzip -q "$dos_zip" -d "$scratch/dos"
dos=$scratch/dos
# The sources, under their own names in a zip of their own: every file that
# git tracks, as it is.
if git rev-parse --git-dir >/dev/null 2>&1; then
  python3 - "$dos/SOURCE/TORVEX/SOURCES.ZIP" <<'PYTHON' || fail "SOURCES.ZIP is not the tracked sources"
import subprocess, sys, zipfile
tracked = subprocess.run(["git", "ls-files", "-z"], capture_output=True, check=True).stdout.decode().split("\0")
tracked = sorted(name for name in tracked if name)
with zipfile.ZipFile(sys.argv[1]) as sources:
    held = sorted(info.filename for info in sources.infolist() if not info.is_dir())
    if held != ["torvex/" + name for name in tracked]:
        sys.exit("SOURCES.ZIP lists %d files, git tracks %d" % (len(held), len(tracked)))
    changed = [name for name in tracked if sources.read("torvex/" + name) != open(name, "rb").read()]
    if changed:
        sys.exit("SOURCES.ZIP holds other bytes for " + ", ".join(changed[:5]))
PYTHON
fi
cmp -s build-dos/TORVEX.EXE "$dos/BIN/TORVEX.EXE" || fail "BIN/TORVEX.EXE is not the DOS build's"
for text in APPINFO/TORVEX.LSM DOC/TORVEX/TORVEX.TXT DOC/TORVEX/LICENSE.TXT; do
  [[ $(grep -c $'[^\r]$\|^$' "$dos/$text") == 0 ]] || fail "$text has lines that do not end in CR LF"
  LC_ALL=C grep -q '[^[:print:][:space:]]' "$dos/$text" && fail "$text holds bytes that are not plain ASCII"
done
sed 's/\r$//' "$dos/DOC/TORVEX/LICENSE.TXT" | cmp -s LICENSE - || fail "LICENSE.TXT is not the LICENSE"
manual=$(sed 's/\r$//' "$dos/DOC/TORVEX/TORVEX.TXT")
head -n 1 <<<"$manual" | grep -q '^TORVEX(1) ' || fail "TORVEX.TXT is not the man page: $(head -n 1 <<<"$manual")"
tail -n 1 <<<"$manual" | grep -qF "torvex $version" || fail "TORVEX.TXT does not say version $version"
lsm=$(sed 's/\r$//' "$dos/APPINFO/TORVEX.LSM")
[[ $(head -n 1 <<<"$lsm") == Begin3 && $(tail -n 1 <<<"$lsm") == End ]] || fail "TORVEX.LSM is not one Begin3 ... End entry"
# The fields that FreeDOS's LSM template asks for; the maintainer is the
# release's (packaging/changelog's latest entry). Primary-site is where a
# release is published, which a build is given (TORVEX_PRIMARY_SITE): the
# repository names no site of its own.
maintainer=$(sed -n 's/^ -- \(.*>\)  .*$/\1/p' packaging/changelog | head -n 1)
site=$(sed -n 's/^TORVEX_PRIMARY_SITE:STRING=//p' build-dos/CMakeCache.txt)
for field in "Title: TORVEX" "Version: $version" "Entered-date: [0-9]{4}-[0-9]{2}-[0-9]{2}" "Description: .+" \
             "Keywords: .+" "Author: .+" "Maintained-by: $maintainer" "Platforms: .+" "Copying-policy: MIT" \
             ${site:+"Primary-site: $site"}; do
  grep -qE "^${field%%: *}: +${field#*: }$" <<<"$lsm" || fail "TORVEX.LSM has no field '$field'"
done
[[ -n $site ]] || ! grep -q '^Primary-site:' <<<"$lsm" || fail "TORVEX.LSM names a Primary-site that no build gave"

if ((failures)); then
  echo "50-package: $failures failure(s)" >&2
  exit 1
fi
echo "-- packages: all checks passed ($deb, $zip, $dos_zip)"
