#!/usr/bin/env bash
# DOS's own limits and the faults that only a DOS run shows, in DOSBox
# beside the POSIX build: an entry whose full name is longer than DOS opens
# is refused before any image is made; a command line longer than DOS passes
# is taken whole from CMDLINE, or refused; the older image inside the tree is
# told from a file of the same name in another directory; a tab separates
# arguments as a blank does; console output to a full disk neither holds
# the run up nor brings DOSBox down; a disk that fills as the image's last
# bytes are written at its close fails the close. Every case runs in one session and is
# checked after it.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
posix_tool=$repo/build/torvex
[[ -x $posix_tool ]] || { echo "46-dos-limits: $posix_tool is not built" >&2; exit 1; }

echo "-- cross build (build-dos)"
cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build build-dos -j "$(nproc)" >/dev/null

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TZ=UTC
nasm -f bin -o "$scratch/ERRTO.COM" tests/dos/errto.asm
cp build-dos/TORVEX.EXE "$scratch/"
cd "$scratch"

# DOSBox on the folder C:, headless, running C:\RUN.BAT and then leaving,
# with the further [autoexec] lines given. A run that loops shows as a
# session that does not end by itself within two minutes, and one that
# brings DOSBox down as a session that fails.
dosbox_session() {
  {
    printf '[sdl]\nusescancodes=false\n[dosbox]\nmemsize=16\n[cpu]\ncore=normal\ncputype=386\ncycles=max\n'
    printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[dos]\nxms=true\nems=false\n'
    printf '[autoexec]\nmount c "%s"\n' "$scratch"
    for line in "$@"; do printf '%s\n' "$line"; done
    printf 'c:\ncall RUN.BAT\nexit\n'
  } >dosbox.conf
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf dosbox.conf -noconsole -exit \
    >dosbox.log 2>&1 || fail "DOSBox did not end by itself (status $?): $(tail -n 5 dosbox.log)"
}

# The lines of RUN.BAT, CR LF. `run NAME COMMAND` runs the command (a
# program named in full, with its arguments) with its error stream in
# NAME.ERR, its standard output in NAME.OUT unless the command redirects it
# itself, and its ERRORLEVEL in NAME.RC.
batch=('@echo off')
run() {
  local name=$1 command=$2 out=${3:-"> $1.OUT"}
  batch+=("ERRTO $name.ERR $command $out" "if errorlevel 1 goto $name" "echo 0> $name.RC" "goto $name.END"
    ":$name" "echo 1> $name.RC" ":$name.END")
}
dos_lines() { printf '%s\r\n' "$@"; }

from_dos() {
  [[ -f $1 ]] || { echo "($1 was not written)"; return 0; }
  sed 's/\r$//' "$1"
}
status_of() { tr -d '\r\n ' 2>/dev/null <"$1.RC" || echo none; }

# A run that made its image: ERRORLEVEL 0, nothing on the error stream, and
# the POSIX build's image of the same tree.
made_as_posix() {
  local name=$1 image=$2
  shift 2
  [[ $(status_of "$name") == 0 ]] || { fail "$name: ERRORLEVEL $(status_of "$name"): $(from_dos "$name.ERR")"; return; }
  [[ ! -s $name.ERR ]] || fail "$name printed on the error stream: $(from_dos "$name.ERR")"
  [[ -f $image ]] || { fail "$name: no image $image"; return; }
  cp "$image" "$name.dos"
  "$posix_tool" "$@" >/dev/null 2>"$name.posix.err" || { fail "$name: the POSIX run failed: $(cat "$name.posix.err")"; return; }
  cmp -s "$image" "$name.dos" || fail "$name: the DOS image differs from the POSIX build's"
}

# A run refused with the message and ERRORLEVEL 1, no image made.
refused() {
  local name=$1 image=$2 message=$3
  [[ $(status_of "$name") == 1 ]] || fail "$name: ERRORLEVEL $(status_of "$name"), not 1"
  [[ $(from_dos "$name.ERR") == "$message" ]] || fail "$name: '$(from_dos "$name.ERR")', not '$message'"
  [[ ! -e $image ]] || fail "$name: an image was made ($image)"
}

tree() {
  mkdir -p "$1"
  printf '%s' "$1" >"$1/IN.TXT"
}

echo "-- the older image inside the tree, and a file of its name elsewhere"
# The image's directory is told by its full name: neither a file of the
# same name one level down nor one in a directory of the same length is it.
tree INSIDE && mkdir -p INSIDE/SUB && printf 'old' >INSIDE/OLD.ISO && printf 'sub' >INSIDE/SUB/OLD.ISO
tree TWINS && mkdir -p TWINS/A TWINS/B && printf 'old' >TWINS/A/OLD.ISO && printf 'b' >TWINS/B/OLD.ISO
run INSIDE 'TORVEX.EXE -q INSIDE VOLUME INSIDE\OLD.ISO'
run TWINS 'TORVEX.EXE -q TWINS VOLUME TWINS\A\OLD.ISO'

echo "-- a tab between arguments"
tree TABS
run TAB "TORVEX.EXE -q TABS"$'\t'"VOLUME"$'\t'"TAB.ISO"

echo "-- console output to a full disk"
# A: is filled by a run that fails on it, then takes the trace of the next,
# some 95 KB, more than the last write of the first can have left free.
mkdir -p FILL && head -c 1000000 /dev/urandom >FILL/RANDOM.BIN
for d in $(seq 0 14); do
  mkdir -p "TRACED/D$d"
  for f in $(seq 1000 1099); do printf '%s' "$f" >"TRACED/D$d/FILE$f.TXT"; done
done
mkfs.fat -C -n FLOPPY FLOPPY.IMG 360 >/dev/null
run FILL 'TORVEX.EXE -q FILL VOLUME A:\FILL.ISO'
run CONFULL 'TORVEX.EXE -v TRACED VOLUME CONFULL.ISO' '> A:\TRACE.TXT'

echo "-- a disk that fills as the image's last bytes go out, at its close"
# The image goes to DOS 127 sectors (65,024 bytes) a write, and what is left
# of it as it is closed: here 13,312 bytes, of which B: is left 4 KB short.
mkdir -p CLOSESRC && head -c 100000 /dev/urandom >CLOSESRC/DATA.BIN
"$posix_tool" -q CLOSESRC VOLUME close.iso
close_size=$(stat -c %s close.iso)
((close_size % 65024 > 4096)) || fail "the image for the close case ends on a whole write"
mkfs.fat -C -n FLOPPY CLOSE.IMG 360 >/dev/null
field() { od -An -tu"$2" -j "$1" -N "$2" CLOSE.IMG | tr -d ' '; }
sector=$(field 11 2) cluster_sectors=$(field 13 1)
data_sectors=$(($(field 19 2) - $(field 14 2) - $(field 16 1) * $(field 22 2) - $(field 17 2) * 32 / sector))
head -c $((data_sectors / cluster_sectors * cluster_sectors * sector - (close_size - 4096))) /dev/zero >FILLER.BIN
batch+=('copy FILLER.BIN B:\ > NUL')
run CLOSE 'TORVEX.EXE -q CLOSESRC VOLUME B:\CLOSE.ISO'
batch+=('copy B:\CLOSE.ISO CLOSED.ISO > NUL')

echo "-- full names longer than DOS opens"
# The full name of a directory (C:\ and the relative path, as DOSBox mounts
# the folder) of the given length: the source, then directories of eight
# letters and a last one that makes up the length.
deep_directory() {
  local source=$1 length=$2 path=$1
  while ((3 + ${#path} + 9 < length)); do path+=/DDDDDDDD; done
  local rest=$((length - 3 - ${#path} - 1))
  path+=/$(printf 'E%.0s' $(seq "$rest"))
  mkdir -p "$path"
  printf '%s' "$path"
}
dos_path() { printf 'C:\\%s' "$(tr '/' '\\' <<<"$1")"; }
ok_directory=$(deep_directory PATHOK 66)
printf 'f' >"$ok_directory/FFFFFFFF.XXX"   # 79
long_directory=$(deep_directory LONGDIR 67)
long_file=$(deep_directory LONGFILE 68)    # the source itself; its file 81
printf 'f' >"$long_file/FFFFFFFF.XXX"
edge_file=$(deep_directory EDGEFILE 67)    # the source itself; its file 80
printf 'f' >"$edge_file/FFFFFFFF.XXX"
run PATHOK 'TORVEX.EXE -q PATHOK VOLUME PATHOK.ISO'
run LONGDIR 'TORVEX.EXE -q LONGDIR VOLUME LONGDIR.ISO'
run LONGFILE "TORVEX.EXE -q $(tr '/' '\\' <<<"$long_file") VOLUME LONGFILE.ISO"
run EDGEFILE "TORVEX.EXE -q $(tr '/' '\\' <<<"$edge_file") VOLUME EDGEFILE.ISO"

echo "-- a command line longer than DOS passes"
# 130 characters after the program's name; DOS keeps 126 of them. Each line
# goes through a shell of its own (COMMAND /C), whose error stream ERRTO
# gives the file; COMMAND /C ends with ERRORLEVEL 0 whatever the program's,
# so the batch file keeps it. CMDLINE is set in the outer shell (the inner
# one has no room in its environment): the whole line; a line that does not
# go on from the tail, as a CMDLINE left by another program would.
tree LONGLINE
q34=$(printf ' -q%.0s' $(seq 34))
long_line() {
  local name=$1
  arguments="$q34 LONGLINE VOLUMES $name.ISO"
  ((${#arguments} == 130)) || { echo "46-dos-limits: the long line has ${#arguments} characters" >&2; exit 1; }
  dos_lines '@echo off' "TORVEX.EXE$arguments" "if errorlevel 1 goto one" "echo 0> $name.RC" "goto end" \
    ":one" "echo 1> $name.RC" ":end" >"$name.BAT"
}
long_line CUT130
long_line STA130
long_line WHO130
batch+=('ERRTO CUT130.ERR Z:\COMMAND.COM /C CUT130.BAT > CUT130.OUT'
  "set CMDLINE=TORVEX.EXE$q34 LONGLINE VOLUMES OTHER.ISO"
  'ERRTO STA130.ERR Z:\COMMAND.COM /C STA130.BAT > STA130.OUT'
  "set CMDLINE=TORVEX.EXE$arguments"
  'ERRTO WHO130.ERR Z:\COMMAND.COM /C WHO130.BAT > WHO130.OUT' 'set CMDLINE=')

dos_lines "${batch[@]}" >RUN.BAT
dosbox_session 'imgmount a FLOPPY.IMG -t floppy' 'imgmount b CLOSE.IMG -t floppy'

made_as_posix INSIDE INSIDE/OLD.ISO -q INSIDE VOLUME INSIDE/OLD.ISO
made_as_posix TWINS TWINS/A/OLD.ISO -q TWINS VOLUME TWINS/A/OLD.ISO
made_as_posix TAB TAB.ISO -q TABS VOLUME TAB.ISO
[[ $(from_dos FILL.ERR) == "File write error" ]] || fail "A: was not filled: $(from_dos FILL.ERR)"
made_as_posix CONFULL CONFULL.ISO -q TRACED VOLUME CONFULL.ISO
[[ $(status_of CLOSE) == 1 ]] || fail "CLOSE: ERRORLEVEL $(status_of CLOSE), not 1"
[[ $(from_dos CLOSE.ERR) == 'File write error in image file B:\CLOSE.ISO' ]] || fail "CLOSE: '$(from_dos CLOSE.ERR)'"
# What DOS was given before stays, and what it stored of the last write.
closed_size=$(stat -c %s CLOSED.ISO 2>/dev/null || echo 0)
((closed_size >= close_size / 65024 * 65024 && closed_size < close_size)) || fail "CLOSE: an image of $closed_size bytes"
cmp -s -n "$closed_size" CLOSED.ISO close.iso || fail "CLOSE: the image's bytes are not the POSIX build's"
made_as_posix PATHOK PATHOK.ISO -q PATHOK VOLUME PATHOK.ISO
refused LONGDIR LONGDIR.ISO "Path too long for DOS (more than 66 characters): $(dos_path "$long_directory")"
refused LONGFILE LONGFILE.ISO "Path too long for DOS (more than 79 characters): $(dos_path "$long_file")\\FFFFFFFF.XXX"
refused EDGEFILE EDGEFILE.ISO "Path too long for DOS (more than 79 characters): $(dos_path "$edge_file")\\FFFFFFFF.XXX"
cut_message="Command line too long: DOS passes at most 126 characters, and CMDLINE does not hold the whole line"
refused CUT130 CUT130 "$cut_message"
refused STA130 STA130 "$cut_message"
[[ ! -e OTHER.ISO ]] || fail "STA130: the image of another CMDLINE was made"
made_as_posix WHO130 WHO130.ISO $arguments

if ((failures)); then
  echo "46-dos-limits: $failures failure(s)" >&2
  exit 1
fi
echo "-- DOS limits: all checks passed"
