#!/usr/bin/env bash
# The Windows build: cross-builds torvex.exe, torvex-check.exe and the tests
# with mingw-w64 (warnings are errors), runs the tests under Wine, then runs
# torvex.exe under Wine beside the POSIX build: the same tree with the same
# dates gives byte-identical images, also written to standard output as the
# image -, torvex-check.exe finds what the POSIX
# build's finds, torvex-stage.exe stages a tree as the POSIX build's does,
# and the Windows-only rules (hidden and system
# attributes, short names, the drive form of the source path) show in the
# image and the trace.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
posix_tool=$repo/build/torvex
posix_check=$repo/build/torvex-check
for built in "$posix_tool" "$posix_check" "$repo/build/torvex-stage"; do
  [[ -x $built ]] || { echo "40-windows: $built is not built" >&2; exit 1; }
done

# Wine's first start makes the prefix while the compiler runs.
# shellcheck source=wine_scratch.bash
source scripts/test.d/wine_scratch.bash
# shellcheck source=same_tree.bash
source scripts/test.d/same_tree.bash

echo "-- cross build (build-windows)"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build build-windows -j "$(nproc)"
tool=$repo/build-windows/torvex.exe
check_tool=$repo/build-windows/torvex-check.exe

wait "$boot" || true
wineserver -w

echo "-- Windows tests under Wine"
ctest --test-dir build-windows --output-on-failure

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
win() { wine "$tool" "$@"; }
winpath() { winepath -w "$1" 2>/dev/null; }
# Name and flags of every record of the image, as "NAME;1 flags" lines.
records() {
  isoinfo -l -i "$1" | sed -n 's/^.*\[ *[0-9]* \([0-9a-f][0-9a-f]\)\]  \(.*[^ ]\) *$/\2 \1/p' | grep -v '^\.\.\? '
}

cd "$scratch"

echo "-- the same tree through both builds"
# What only Windows takes as DOS does: a lower-case 8.3 name, which the
# host upper-cases, and the stamp file's name with its punctuation.
add_windows_entries() {
  printf 'lower case, 8.3 already\n' >"$1/DOCS/lower.txt"
  printf 'stamp' >"$1/DOCS/~Y\$'KOR\$.3K&"
}
make_same_tree same add_windows_entries
for options in "" "-m" "-s 1"; do
  # shellcheck disable=SC2086
  "$posix_tool" $options same VOLUME posix.iso >posix.out 2>&1 || fail "POSIX run failed ($options): $(cat posix.out)"
  # shellcheck disable=SC2086
  win $options same VOLUME win.iso >win.out 2>&1 || fail "Windows run failed ($options): $(cat win.out)"
  cmp -s posix.iso win.iso || fail "images differ between the builds (options '$options')"
  tr -d '\r' <win.out | cmp -s posix.out - || fail "reports differ between the builds (options '$options')"
done
[[ $(records win.iso | grep -c .) -ge 8 ]] || fail "the compared image holds too few records"

echo "-- the image - on standard output, in binary"
# The tree's random bytes hold line breaks and ^Z: any text mode would show.
"$posix_tool" -q same VOLUME posix.iso || fail "POSIX run failed"
for option in -q -p -v; do
  win "$option" same VOLUME - >win-stdout.iso 2>win-stdout.err || fail "Windows run into - failed ($option): $(cat win-stdout.err)"
  cmp -s posix.iso win-stdout.iso || fail "the image - is not the image file ($option)"
  "$posix_tool" "$option" same VOLUME - 2>posix-stdout.err >/dev/null || fail "POSIX run into - failed ($option)"
  case $option in
    -q) [[ ! -s win-stdout.err ]] || fail "a quiet run into - printed: $(cat win-stdout.err)" ;;
    -p) cmp -s <(tr -d '\r' <posix-stdout.err) <(tr -d '\r' <win-stdout.err) ||
          fail "the summary and progress of a run into - differ between the builds" ;;
    -v) [[ $(tr -d '\r' <win-stdout.err | tail -n 1) == "CD-ROM image made successfully" ]] ||
          fail "the trace of a run into - does not end on the error stream" ;;
  esac
done
win -q same VOLUME - | cmp -s posix.iso - || fail "the image - through a pipe is not the image file"
win same VOLUME '.\-' >dash.out 2>&1 || fail "Windows run into .\\- failed: $(cat dash.out)"
cmp -s posix.iso ./- || fail "the file named - is not the image file"
tr -d '\r' <dash.out | tail -n 1 | grep -qx "CD-ROM image made successfully" || fail "a run into .\\- printed: $(cat dash.out)"
rm -f ./-

echo "-- torvex-check through both builds"
"$posix_check" win.iso same >posix-check.out 2>&1 || fail "POSIX torvex-check on the Windows image: $(cat posix-check.out)"
wine "$check_tool" win.iso same >win-check.raw 2>&1 || fail "Windows torvex-check failed: $(cat win-check.raw)"
tr -d '\r' <win-check.raw | cmp -s posix-check.out - || fail "torvex-check says otherwise on Windows: $(cat win-check.raw)"
printf 'changed' >same/ONE.TXT
wine "$check_tool" win.iso same >win-check.raw 2>&1 && fail "Windows torvex-check missed a changed file"
grep -q '/ONE.TXT: size 4 in the image, 7 in the source' <(tr -d '\r' <win-check.raw) ||
  fail "Windows torvex-check on a changed file: $(cat win-check.raw)"

echo "-- torvex-stage through both builds"
# The same names and TRANS.TBL files from both, names beyond any code page
# among them, and an image that torvex-check.exe finds clean against the
# Windows stage.
posix_stage=$repo/build/torvex-stage
stage_tool=$repo/build-windows/torvex-stage.exe
# The two stages hold the same entries and the same TRANS.TBL files.
same_stages() {
  cmp -s <(cd "$1" && find . | sort) <(cd "$2" && find . | sort) ||
    fail "the stages differ between the builds ($3): $(diff <(cd "$1" && find . | sort) <(cd "$2" && find . | sort))"
  while read -r table; do
    cmp -s "$1/$table" "$2/$table" || fail "$table differs between the builds ($3)"
  done < <(cd "$1" && find . -name TRANS.TBL)
}
mkdir -p messy/"My Documents" messy/python3.11/lib messy/sub.dir messy/Données messy/Ελληνικά
printf 'a' >"messy/My Documents/a long file name.txt"
printf 'b' >messy/x.tar.gz
printf 'c' >messy/README.TXT
printf 'd' >messy/TRANS.TBL
printf 'e' >messy/python3.11/lib/site.py
printf 'f' >messy/sub.dir/a-b.txt
printf 'g' >messy/日本語.txt
printf 'h' >messy/日本語.doc
printf 'i' >"messy/😀 smile.txt"
printf 'j' >"messy/Données/café au lait.text"
printf 'k' >messy/Ελληνικά/αβγ.txt
for i in $(seq 1 11); do printf '%s' "$i" >"messy/long name $i.text"; done
find messy -exec touch -d '2001-02-03 04:05:06' {} +
for options in "" "-m"; do
  rm -rf posix-stage win-stage
  # shellcheck disable=SC2086
  "$posix_stage" $options messy posix-stage >posix-stage.out 2>&1 || fail "POSIX stage failed ($options): $(cat posix-stage.out)"
  # shellcheck disable=SC2086
  wine "$stage_tool" $options messy win-stage >win-stage.raw 2>&1 || fail "Windows stage failed ($options): $(tr -d '\r' <win-stage.raw)"
  same_stages posix-stage win-stage "options '$options'"
  # shellcheck disable=SC2086
  win $options -q win-stage STAGED win-stage.iso || fail "torvex.exe refused the Windows stage ($options)"
  # shellcheck disable=SC2086
  wine "$check_tool" $options win-stage.iso win-stage >win-stage-check.raw 2>&1 ||
    fail "torvex-check.exe on the image of the Windows stage ($options): $(tr -d '\r' <win-stage-check.raw)"
done

# A source whose own path no narrow code page carries: the arguments are
# read as Unicode too.
mkdir -p 日本/源
cp -a messy/. 日本/源
rm -rf posix-stage win-stage
"$posix_stage" 日本/源 posix-stage >posix-stage.out 2>&1 || fail "POSIX stage of 日本/源 failed: $(cat posix-stage.out)"
wine "$stage_tool" 日本/源 win-stage >win-stage.raw 2>&1 || fail "Windows stage of 日本/源 failed: $(tr -d '\r' <win-stage.raw)"
same_stages posix-stage win-stage "a source named 日本/源"

echo "-- names that Windows cannot take are listed and the rest is staged"
# Each character that Windows refuses in a name, the endings that its paths
# drop, and the names of devices; a line break is listed as the POSIX build
# lists it.
unusable=('a?b.txt' 'a*b.txt' 'a<b' 'a>b' 'a|b' 'a"b' 'a:b' 'a\b' 'ends in a space ' 'ends in a dot.' $'a\ttab'
  CON nul.txt 'Aux .c' com1.tar.gz LPT9 'COM³')
mkdir -p unusable/'a directory ending in a dot.'
printf 'i' >unusable/'a directory ending in a dot.'/inside.txt
# Names that only come near them are staged as they are.
kept=(kept.txt CONSOLE.TXT COM10 nullify.txt)
for name in "${kept[@]}"; do printf 'k' >"unusable/$name"; done
printf 'n' >unusable/$'two\nlines'
for name in "${unusable[@]}"; do printf 'u' >"unusable/$name"; done
{
  for name in "${unusable[@]}" 'a directory ending in a dot.'; do
    printf 'unusable\\%s: name not valid on Windows, left out\n' "${name//$'\t'/\\x09}"
  done
  printf 'unusable\\two\\x0alines: name holds a line break, which TRANS.TBL cannot record, left out\n'
} | sort >unusable.expected
rm -rf win-stage
status=0
wine "$stage_tool" unusable win-stage >win-stage.raw 2>&1 || status=$?
[[ $status == 1 ]] || fail "a stage with names Windows cannot take: status $status, $(tr -d '\r' <win-stage.raw)"
tr -d '\r' <win-stage.raw | sed '$d' | sort | cmp -s unusable.expected - ||
  fail "names Windows cannot take: $(diff unusable.expected <(tr -d '\r' <win-stage.raw | sed '$d' | sort))"
tr -d '\r' <win-stage.raw | tail -n 1 | grep -q '^unusable: staged in win-stage: 4 files (4 linked), .*; 19 entries left out$' ||
  fail "names Windows cannot take, the last line: $(tr -d '\r' <win-stage.raw | tail -n 1)"
for name in "${kept[@]}"; do
  [[ $(cat "win-stage/$name" 2>/dev/null) == k ]] || fail "$name, which Windows takes, was not staged beside the names it cannot take"
done

echo "-- links where the source and the stage share a file system, copies elsewhere"
# Another file system than the scratch's: a tmpfs, which Wine reaches on its
# drive Z: as it reaches the scratch.
other_fs=$(mktemp -d -p /dev/shm)
trap 'cleanup; rm -rf "$other_fs"' EXIT
[[ $(stat -c %d "$other_fs") != $(stat -c %d "$scratch") ]] ||
  fail "/dev/shm is on the scratch's file system here: nothing to stage across file systems"
mkdir -p placed/SUB
printf 'one' >placed/ONE.TXT
printf 'two' >"placed/long name.txt"
printf 'three' >placed/SUB/THREE.TXT
cp -a placed "$other_fs/placed"
# what, the options ('-' for none), the source, what the last line says of
# links: how many files are linked, and the copies made where a link was refused
while read -r what options source linked; do
  [[ $options != - ]] || options=
  rm -rf win-stage
  # shellcheck disable=SC2086
  wine "$stage_tool" $options "$(winpath "$source")" win-stage >win-stage.raw 2>&1 ||
    fail "staging $what failed: $(tr -d '\r' <win-stage.raw)"
  tr -d '\r' <win-stage.raw | tail -n 1 | grep -qF ": staged in win-stage: 3 files ($linked), " ||
    fail "staging $what: $(tr -d '\r' <win-stage.raw)"
  for file in ONE.TXT:ONE.TXT "long name.txt:LONGNAME.TXT" SUB/THREE.TXT:SUB/THREE.TXT; do
    cmp -s "placed/${file%%:*}" "win-stage/${file#*:}" || fail "staging $what: ${file#*:} is not the source's ${file%%:*}"
  done
done <<TABLE
on-one-file-system  -  placed            3 linked
with-c              -c placed            0 linked
across-file-systems -  $other_fs/placed  0 linked, 3 copied as links were refused: Not same device
TABLE

echo "-- hidden and system entries"
mkdir -p attr/SYSDIR
printf 'plain' >attr/PLAIN.TXT
printf 'hidden' >attr/HIDDEN.TXT
printf 'system' >attr/SYSTEM.TXT
printf 'inside' >attr/SYSDIR/INSIDE.TXT
wine cmd /c attrib +h "$(winpath attr/HIDDEN.TXT)" >/dev/null
wine cmd /c attrib +s "$(winpath attr/SYSTEM.TXT)" >/dev/null
wine cmd /c attrib +s "$(winpath attr/SYSDIR)" >/dev/null
if ! wine cmd /c attrib "$(winpath attr/HIDDEN.TXT)" | grep -q 'H'; then
  fail "Wine could not keep the hidden attribute here (no extended attributes on $(df -T . | awk 'NR==2{print $2}')?)"
else
  win -q attr VOLUME attr.iso || fail "run with hidden and system entries failed"
  got=$(records attr.iso | sort | tr '\n' ',')
  [[ $got == "HIDDEN.TXT;1 01,PLAIN.TXT;1 00," ]] || fail "hidden and system entries: got '$got'"
fi

echo "-- a long name enters under its short name"
mkdir long
printf 'long' >"long/A long name.text"
short=$(wine cmd /c dir /x "$(winpath long)" 2>/dev/null | tr -d '\r' | sed -n 's/^.* \([^ ]*~[^ ]*\) *A long name\.text$/\1/p')
if [[ -z $short ]]; then
  echo "   (Wine gives no short names on this file system: the long name must be refused)"
  if win -q -m long VOLUME long.iso 2>long.err; then fail "a long name without a short name was taken"; fi
  grep -qF "has no short name" long.err || fail "no clear message for a name without a short name: $(cat long.err)"
else
  win -q -m long VOLUME long.iso || fail "run with a long name failed"
  got=$(records long.iso | tr '\n' ',')
  [[ $got == "${short^^};1 00," ]] || fail "long name: expected '${short^^};1 00', got '$got'"
  win -q long VOLUME long2.iso 2>long.err && fail "the short name's '~' passed without -m"
  grep -qxF "Punctuation mark in $short" <(tr -d '\r' <long.err) || fail "without -m: $(cat long.err)"
fi

echo "-- the drive form of the source path and the backslash trace"
mkdir -p drive/DOCS
printf 'r' >drive/README.TXT
printf 'a' >drive/DOCS/A.TXT
drive_letter=$(winpath drive | cut -c1-2)
(cd drive && wine "$tool" -v "$drive_letter" VOLUME ../drive.iso) >drive.raw || fail "run on the source $drive_letter failed"
tr -d '\r' <drive.raw | sed -n 1,3p >drive.out
printf '1: file %s.\\README.TXT\n2: directory %s.\\DOCS\\\n2: file %s.\\DOCS\\A.TXT\n' \
  "$drive_letter" "$drive_letter" "$drive_letter" | cmp -s - drive.out || fail "trace of the source $drive_letter: $(cat drive.out)"

echo "-- an image of a drive's root, checked against that root"
# A drive's root has no entry of its own, so the image's root is undated.
mkdir -p root/DOCS
printf 'r' >root/README.TXT
printf 'a' >root/DOCS/A.TXT
ln -s "$scratch/root" "$WINEPREFIX/dosdevices/q:"
wine "$tool" -q 'Q:\' VOLUME root.iso >root.raw 2>&1 || fail "run on the drive root Q:\\ failed: $(cat root.raw)"
wine "$check_tool" root.iso 'Q:\' >root-check.raw 2>&1 ||
  fail "torvex-check.exe on the image of Q:\\ against Q:\\: $(tr -d '\r' <root-check.raw)"
grep -q 'compared with the source: no problems$' <(tr -d '\r' <root-check.raw) ||
  fail "the image of Q:\\ against Q:\\: $(tr -d '\r' <root-check.raw)"
grep -q '^note: sector [0-9]*: /: recording date not set' <(tr -d '\r' <root-check.raw) ||
  fail "the image of Q:\\ has a dated root: $(tr -d '\r' <root-check.raw)"

echo "-- messages with sizes in them"
long_name=$(printf 'x%.0s' {1..5000})
win -q same VOLUME "$long_name" 2>size.err && fail "an over-long image name was taken"
grep -qxF "Image file name is too long: 5000 characters, at most 4095" <(tr -d '\r' <size.err) ||
  fail "over-long image name: $(cat size.err)"

if ((failures)); then
  echo "40-windows: $failures failure(s)" >&2
  exit 1
fi
echo "-- Windows build: all checks passed"
