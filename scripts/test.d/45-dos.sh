#!/usr/bin/env bash
# The DOS build: cross-builds TORVEX.EXE (warnings are errors), scans it for
# instructions that a 386 does not have, and runs it in DOSBox beside the
# POSIX build: the same trees with the same dates (TZ=UTC) give
# byte-identical images and the same console output, each line ending in CR
# LF; every refusal a DOS run can meet gives its message and ERRORLEVEL 1;
# a full disk (a floppy image) is a write error; a tree of 20,000 files in
# 2,000 directories fits a 16 MiB machine; processor exceptions and Ctrl-C
# (through HOSTTEST.EXE, tests/dos/host_test.cpp) end the run with a
# message naming the fault and its address, or with the file kept as
# written, and a heap used up finds the room kept for its message given
# back; without XMS the program refuses to start; and the XMS memory is
# all free again after every run. ERRTO.COM (tests/dos/errto.asm) gives
# each run's error stream a file of its own, which COMMAND.COM cannot.
#
# Then the same again in every way of running DOS that the DOS hosts'
# folder gives, each in a DOSBox session of its own (a memory manager
# cannot be unloaded): real mode with XMS, JEMM386 and JEMMEX (V86 mode
# with VCPI), HDPMI32 over XMS and over JEMM386 (DPMI), and HIDEVCPI over
# both (DPMI without VCPI, as a Windows DOS box offers it). In each: the
# way the stub took and the depth of its real-mode stack (HOSTTEST.EXE
# setting), the same images and console output as the POSIX build's, the
# processor exceptions, Ctrl-C and a refusal after fatal, the 20,000-file
# tree three times in a row, so that memory not given back shows, and the
# BIOS clock against the real-time clock, which DOSBox takes from the host
# (CLOCK.COM, tests/dos/clock.asm), over those runs: within 2 %. JEMM386
# with NOVCPI (V86 mode with neither) is refused. The folder is
# $TORVEX_DOS_HOSTS, by default dos-hosts beside the repository's folder;
# without it the stage says so and runs the rest.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
# shellcheck source=same_tree.bash
source scripts/test.d/same_tree.bash
posix_tool=$repo/build/torvex
dos_hosts=${TORVEX_DOS_HOSTS:-$repo/../shared/dos-hosts}
[[ -x $posix_tool ]] || { echo "45-dos: $posix_tool is not built" >&2; exit 1; }

echo "-- cross build (build-dos)"
cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build build-dos -j "$(nproc)"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "-- no instruction that a 386 lacks"
# cmov and the rest of the i686 set, endbr32, the multi-byte nops (nopw,
# nopl), x87 (a 386 may have no 387), and the 486's own instructions, in the
# program that lld linked; nasm holds the stub to the 386 itself (cpu 386).
disassembly=$(objdump -d --no-show-raw-insn build-dos/torvex.elf)
forbidden=$(awk -F'\t' 'NF >= 2 { split($2, word, " "); print word[1] }' <<<"$disassembly" |
  grep -E '^(cmov|endbr|nop[wlq]|f[a-z]|bswap|cmpxchg|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdmsr|wrmsr|sysenter|ud1)' |
  sort | uniq -c || true)
[[ -z $forbidden ]] || fail "TORVEX.EXE holds instructions a 386 lacks: $forbidden"
grep -q '%xmm\|%mm[0-7]' <<<"$disassembly" && fail "TORVEX.EXE uses MMX or SSE registers"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TZ=UTC
nasm -f bin -o "$scratch/ERRTO.COM" tests/dos/errto.asm
nasm -f bin -o "$scratch/CLOCK.COM" tests/dos/clock.asm
cp build-dos/TORVEX.EXE build-dos/HOSTTEST.EXE "$scratch/"
host_programs=(JEMM386.EXE JEMMEX.EXE HDPMI32.EXE HIDEVCPI.COM)
have_hosts=true
for host_program in "${host_programs[@]}"; do
  [[ -f $dos_hosts/$host_program ]] || have_hosts=false
done
if $have_hosts; then
  for host_program in "${host_programs[@]}"; do cp "$dos_hosts/$host_program" "$scratch/"; done
else
  echo "45-dos: no DOS hosts in $dos_hosts (set TORVEX_DOS_HOSTS): real mode with XMS only"
fi
fault_symbols=$(nm -S build-dos/host_test.elf | grep ' T fault_')
cd "$scratch"

# DOSBox on the folder C:, headless, running C:\RUN.BAT and then leaving;
# further lines for [autoexec] (mounts) may be given. XMS is there unless
# xms=false; the lines of setup (separated by ';') load the way of running
# DOS from C: first. A program that hangs in V86 mode hangs DOSBox: a
# session that does not end in its time is stopped.
xms=true
setup=
dosbox_session() {
  local line lines
  {
    printf '[sdl]\nusescancodes=false\n[dosbox]\nmemsize=16\n[cpu]\ncore=normal\ncputype=386\ncycles=max\n'
    printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[dos]\nxms=%s\nems=false\n' "$xms"
    printf '[autoexec]\nmount c "%s"\n' "$scratch"
    for line in "$@"; do printf '%s\n' "$line"; done
    printf 'c:\n'
    IFS=';' read -ra lines <<<"$setup"
    for line in "${lines[@]}"; do printf '%s > NUL\n' "$line"; done
    printf 'call RUN.BAT\nexit\n'
  } >dosbox.conf
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 180 dosbox -conf dosbox.conf -noconsole -exit \
    >dosbox.log 2>&1 || fail "DOSBox did not end by itself${setup:+ under $setup}: $(tail -n 5 dosbox.log)"
}

# A line of RUN.BAT: the program (TORVEX.EXE unless given) with the
# arguments, its standard output in NAME.OUT, its error stream in NAME.ERR
# and its ERRORLEVEL in NAME.RC.
cat >ONE.BAT <<'EOF'
@echo off
ERRTO %1.ERR %2 %3 %4 %5 %6 %7 %8 %9 > %1.OUT
if errorlevel 2 goto high
if errorlevel 1 goto one
echo 0> %1.RC
goto end
:one
echo 1> %1.RC
goto end
:high
echo 2+> %1.RC
:end
EOF
batch=()
program=TORVEX.EXE
dos_run() {
  local name=$1
  shift
  batch+=("call ONE.BAT $name $program $*")
}
write_batch() {
  { echo '@echo off'; echo 'mem > MEMFIRST.TXT'; printf '%s\n' "${batch[@]}"; echo 'mem > MEMLAST.TXT'; } |
    sed 's/$/\r/' >RUN.BAT
  batch=()
}

# What a run printed, with its CR LF line ends checked and made LF.
from_dos() {
  local lines crlf
  [[ -f $1 ]] || { fail "$1 was not written"; return 0; }
  lines=$(tr -cd '\n' <"$1" | wc -c)
  crlf=$(grep -c $'\r$' "$1" || true)
  [[ $lines == "$crlf" ]] || fail "$1: $((lines - crlf)) of $lines lines do not end in CR LF"
  sed 's/\r$//' "$1"
}
status_of() { tr -d '\r\n ' 2>/dev/null <"$1.RC" || echo none; }
# The POSIX build's words for a DOS run's: its paths with backslashes.
as_dos() { tr '/' '\\'; }

# The XMS memory that DOSBox's MEM reports free: the same before and after.
check_memory_given_back() {
  local first last
  first=$(grep -i 'extended' MEMFIRST.TXT | tr -d '\r' || true)
  last=$(grep -i 'extended' MEMLAST.TXT | tr -d '\r' || true)
  [[ -n $first ]] || fail "MEM reports no extended memory: $(tr -d '\r' <MEMFIRST.TXT)"
  [[ $first == "$last" ]] || fail "XMS memory not all given back: before '$first', after '$last'"
}

echo "-- the same trees through both builds"
# DOS's own: a file of many transfers, and a stamp file under a name that
# DOS holds (the Windows stage's has punctuation DOSBox refuses).
add_dos_entries() {
  head -c 300000 /dev/urandom >"$1/DOCS/LARGER.BIN"
  printf 'stamp' >"$1/DOCS/DEEP/CDROM.DAT"
}
make_same_tree SAME add_dos_entries
same_options=("" -q -v -p -m)
queue_same_trees() {
  local i
  for i in "${!same_options[@]}"; do
    dos_run "SAME$i" "${same_options[$i]}" SAME VOLUME "SAME$i.ISO"
  done
}
# The images and the console output of the SAME runs against the POSIX
# build's; the words of a failure end with where (a way of running DOS).
check_same_trees() {
  local where=$1 i options
  for i in "${!same_options[@]}"; do
    options=${same_options[$i]}
    # shellcheck disable=SC2086
    "$posix_tool" $options SAME VOLUME "posix$i.iso" >"posix$i.out" 2>&1 || fail "POSIX run failed ($options)"
    [[ $(status_of "SAME$i") == 0 ]] || fail "DOS run failed ($options$where): $(from_dos "SAME$i.ERR")"
    cmp -s "posix$i.iso" "SAME$i.ISO" || fail "images differ between the builds (options '$options'$where)"
    as_dos <"posix$i.out" | cmp -s - <(from_dos "SAME$i.OUT") ||
      fail "console output differs between the builds (options '$options'$where): $(diff <(as_dos <"posix$i.out") <(from_dos "SAME$i.OUT") | head -n 5)"
    [[ ! -s "SAME$i.ERR" ]] || fail "DOS run printed on the error stream ($options$where): $(from_dos "SAME$i.ERR")"
  done
  rm -f ./SAME?.ISO
}
queue_same_trees

dos_run STDOUT -q SAME VOLUME -
# An older image inside the tree, about to be rewritten, is left out.
mkdir -p INSIDE
printf 'in' >INSIDE/IN.TXT
head -c 5000 /dev/urandom >INSIDE/OLD.ISO
find INSIDE -exec touch -d '2002-02-02 02:02:02' {} +
dos_run INSIDE -q INSIDE VOLUME 'INSIDE\OLD.ISO'
dos_run VERSION --version
dos_run HELP --help

echo "-- the refusals"
mkdir -p PUNCT DIREXT/SUB.EXT DEEP/1/2/3/4/5/6/7/8 TOOBIG CEILING
printf 'p' >'PUNCT/A-B.TXT'
printf 'd' >DIREXT/SUB.EXT/IN.TXT
printf 'd' >DEEP/1/2/3/4/5/6/7/8/IN.TXT
for i in $(seq -w 1 2048); do truncate -s 4294967295 "TOOBIG/F$i.BIN"; done
truncate -s 3000000 CEILING/BIG.BIN
# name, then the arguments as both builds take them
refusals=(
  "USAGE|"
  "PUNCT|-q PUNCT VOLUME PUNCT.ISO"
  "DIREXT|-q DIREXT VOLUME DIREXT.ISO"
  "DEEP|-q DEEP VOLUME DEEP.ISO"
  "TOOBIG|-q TOOBIG VOLUME TOOBIG.ISO"
  "CEILING|-s 2 CEILING VOLUME CEILING.ISO"
  "NOSOURCE|-q NOSUCH VOLUME NOSOURCE.ISO"
  "NOIMAGE|-q SAME VOLUME NODIR/NOIMAGE.ISO"
  "SIZE|-q -s SAME VOLUME SIZE.ISO"
)
for refusal in "${refusals[@]}"; do
  dos_run "${refusal%%|*}" "$(as_dos <<<"${refusal#*|}")"
done

echo "-- the root of a drive"
# The root of a FAT drive (a floppy image) has no entry of its own, so the
# image's root is undated; a folder mounted as a drive answers for its root
# with the folder's own entry, as DOSBox gives it.
mkdir -p DRIVE/DOCS
printf 'r' >DRIVE/README.TXT
printf 'a' >DRIVE/DOCS/A.TXT
mkfs.fat -C -n ROOT ROOT.IMG 1440 >/dev/null
batch+=('mkdir B:\DOCS' 'copy DRIVE\README.TXT B:\ > NUL' 'copy DRIVE\DOCS\A.TXT B:\DOCS > NUL')
dos_run ROOT -q 'B:\' VOLUME ROOT.ISO
dos_run MOUNTED -q 'D:\' VOLUME MOUNTED.ISO

echo "-- a full disk"
mkdir -p FULLSRC
head -c 1000000 /dev/urandom >FULLSRC/RANDOM.BIN
mkfs.fat -C -n FLOPPY FLOPPY.IMG 720 >/dev/null
dos_run FULL -q FULLSRC VOLUME 'A:\FULL.ISO'

echo "-- the image's writes gathered, and copies undone behind them"
head -c 100000 /dev/urandom >GATHER.SRC
program=HOSTTEST.EXE
dos_run GATHER gather GATHER.SRC GATHER.BIN
program=TORVEX.EXE

echo "-- processor exceptions and Ctrl-C"
queue_host_faults() {
  local fault
  program=HOSTTEST.EXE
  # Each run's files by the first 8 letters of its name, as DOS keeps them.
  for fault in OPCODE DIVIDE PROTECTION; do dos_run "${fault:0:8}" "${fault,,}"; done
  rm -f KEPT.DAT
  dos_run BREAK break KEPT.DAT
  dos_run MEMORY memory
  program=TORVEX.EXE
}
queue_host_faults

write_batch
dosbox_session 'imgmount a FLOPPY.IMG -t floppy' 'imgmount b ROOT.IMG -t floppy' "mount d \"$scratch/DRIVE\""

check_same_trees ""

for refusal in "${refusals[@]}"; do
  name=${refusal%%|*}
  # shellcheck disable=SC2086
  if "$posix_tool" ${refusal#*|} >posix.out 2>posix.err; then fail "POSIX run $name was not refused"; fi
  [[ $(status_of "$name") == 1 ]] || fail "$name: ERRORLEVEL $(status_of "$name"), not 1"
  as_dos <posix.err | cmp -s - <(from_dos "$name.ERR") ||
    fail "$name: the DOS build says '$(from_dos "$name.ERR")', the POSIX build '$(as_dos <posix.err)'"
  as_dos <posix.out | cmp -s - <(from_dos "$name.OUT") || fail "$name: the normal output differs: $(from_dos "$name.OUT")"
done
[[ -s USAGE.OUT && -s PUNCT.ERR ]] || fail "the refusals were not run"

[[ $(status_of ROOT) == 0 ]] || fail "the image of B:\\ failed: $(from_dos ROOT.ERR)"
"$repo/build/torvex-check" ROOT.ISO >root-check.out 2>&1 || fail "the image of B:\\: $(cat root-check.out)"
grep -q '^note: sector [0-9]*: /: recording date not set' root-check.out || fail "the image of B:\\ has a dated root: $(cat root-check.out)"
grep -q ', 2 directories, 2 files' root-check.out || fail "the image of B:\\ lacks what B: holds: $(cat root-check.out)"
[[ $(status_of MOUNTED) == 0 ]] || fail "the image of D:\\ failed: $(from_dos MOUNTED.ERR)"
"$posix_tool" -q DRIVE VOLUME drive.iso
cmp -s drive.iso MOUNTED.ISO || fail "the image of D:\\ is not the POSIX build's of its folder"
[[ $(status_of INSIDE) == 0 ]] || fail "an older image inside the tree: $(from_dos INSIDE.ERR)"
cp INSIDE/OLD.ISO inside-dos.iso
"$posix_tool" -q INSIDE VOLUME INSIDE/OLD.ISO || fail "POSIX run with an older image inside the tree failed"
cmp -s INSIDE/OLD.ISO inside-dos.iso || fail "an older image inside the tree: the images differ between the builds"
for answer in VERSION HELP; do
  [[ $(status_of $answer) == 0 ]] || fail "--${answer,,}: ERRORLEVEL $(status_of $answer)"
  "$posix_tool" "--${answer,,}" | cmp -s - <(from_dos $answer.OUT) || fail "--${answer,,} says $(from_dos $answer.OUT)"
done
cmp -s posix1.iso STDOUT.OUT || fail "the image - on standard output is not the image file"
[[ $(from_dos STDOUT.ERR) == "" ]] || fail "a quiet run into - printed: $(from_dos STDOUT.ERR)"

# Each exception named with its vector and an address in the function of
# its name; Ctrl-C ends the run with the file kept as written.
check_host_faults() {
  local where=$1 fault name vector what message address start size
  for fault in "OPCODE 6 invalid opcode" "DIVIDE 0 divide error" "PROTECTION 13 general protection"; do
    read -r name vector what <<<"$fault"
    message=$(from_dos "${name:0:8}.ERR")
    [[ $(status_of "${name:0:8}") == 1 ]] || fail "exception $vector$where: ERRORLEVEL $(status_of "${name:0:8}"), not 1"
    [[ $message =~ ^"Processor exception $vector ($what) at address "([0-9A-F]{8})$ ]] ||
      { fail "exception $vector$where: '$message'"; continue; }
    address=$((16#${BASH_REMATCH[1]}))
    read -r start size _ <<<"$(grep " fault_${name,,}\$" <<<"$fault_symbols")"
    ((address >= 16#$start && address < 16#$start + 16#$size)) ||
      fail "exception $vector$where at ${BASH_REMATCH[1]}, not in fault_${name,,} ($start, $size bytes)"
  done
  [[ $(status_of BREAK) == 1 ]] || fail "Ctrl-C$where: ERRORLEVEL $(status_of BREAK), not 1"
  [[ $(cat KEPT.DAT 2>/dev/null) == kept ]] || fail "Ctrl-C$where: the file written is not kept"
  [[ $(status_of MEMORY) == 1 ]] || fail "the heap used up$where: ERRORLEVEL $(status_of MEMORY), not 1"
  [[ $(from_dos MEMORY.ERR) == room ]] || fail "the heap used up$where: the room kept for its message was not given back"
}
check_host_faults ""

[[ $(status_of GATHER) == 0 ]] || fail "gathered writes: a call answered wrongly: $(from_dos GATHER.ERR)"
{
  head -c 1000 /dev/zero | tr '\0' A
  head -c 50000 GATHER.SRC
  head -c "$(from_dos GATHER.OUT)" /dev/zero | tr '\0' C
  printf DDDDDDDDDD
  tail -c 50000 GATHER.SRC
} | cmp -s - GATHER.BIN || fail "gathered writes: the file written is not what was written and copied"
[[ $(status_of FULL) == 1 ]] || fail "a full disk: ERRORLEVEL $(status_of FULL), not 1"
[[ $(from_dos FULL.ERR) == "File write error" ]] || fail "a full disk: '$(from_dos FULL.ERR)'"
check_memory_given_back

echo "-- in every way of running DOS: 20,000 files in 2,000 directories on a 16 MiB machine, three times"
rm -rf ./*.ISO ./*.iso TOOBIG
for d in $(seq -w 0 1999); do
  mkdir -p "MANY/D$((10#$d / 100))/S$d"
  for f in $(seq 0 9); do printf '%s' "$d$f" >"MANY/D$((10#$d / 100))/S$d/F$f.TXT"; done
done
find MANY -exec touch -d '2011-11-11 11:11:11' {} +
"$posix_tool" MANY VOLUME many.iso >many.out || fail "POSIX run of the large tree failed"

# The BIOS clock's seconds over the real-time clock's between two lines of
# CLOCK.COM, in percent (two decimals); the clocks' midnights taken into
# account.
clock_kept() {
  local first last
  first=$(tr -d '\r' <"$1" 2>/dev/null) last=$(tr -d '\r' <"$2" 2>/dev/null)
  [[ $first =~ ^([0-9]{2}):([0-9]{2}):([0-9]{2})\ ([0-9A-F]{8})$ ]] || { echo "none"; return; }
  local seconds=$((10#${BASH_REMATCH[1]} * 3600 + 10#${BASH_REMATCH[2]} * 60 + 10#${BASH_REMATCH[3]}))
  local ticks=$((16#${BASH_REMATCH[4]}))
  [[ $last =~ ^([0-9]{2}):([0-9]{2}):([0-9]{2})\ ([0-9A-F]{8})$ ]] || { echo "none"; return; }
  seconds=$((10#${BASH_REMATCH[1]} * 3600 + 10#${BASH_REMATCH[2]} * 60 + 10#${BASH_REMATCH[3]} - seconds))
  ticks=$((16#${BASH_REMATCH[4]} - ticks))
  ((seconds < 0)) && seconds=$((seconds + 86400))
  ((ticks < 0)) && ticks=$((ticks + 0x1800B0))
  echo "$seconds $(awk -v t="$ticks" -v s="$seconds" 'BEGIN { if (s > 0) printf "%.2f", 100 * t / 18.2065 / s; else print "none" }')"
}

# name|xms|setup (its lines separated by ';')|the way the stub must take
setups=("real mode, XMS|true||raw")
if $have_hosts; then
  setups+=(
    "JEMM386|true|JEMM386 LOAD|vcpi"
    "JEMMEX|false|JEMMEX LOAD|vcpi"
    "HDPMI32 over XMS|true|HDPMI32 -r|dpmi"
    "HDPMI32 over JEMM386|true|JEMM386 LOAD;HDPMI32 -r|dpmi"
    "DPMI without VCPI|true|JEMM386 LOAD;HDPMI32 -r;HIDEVCPI|dpmi"
  )
fi
for each in "${setups[@]}"; do
  IFS='|' read -r name xms setup way <<<"$each"
  where=" under $name"
  echo "--$where"
  program=HOSTTEST.EXE
  dos_run SETTING setting SETTING.DAT
  program=TORVEX.EXE
  queue_same_trees
  queue_host_faults
  dos_run NOSOURCE -q NOSUCH VOLUME NOSOURCE.ISO
  batch+=('CLOCK > CLOCKA.TXT')
  for run in 1 2 3; do dos_run "MANY$run" MANY VOLUME "MANY$run.ISO"; done
  batch+=('CLOCK > CLOCKB.TXT')
  rm -f CLOCKA.TXT CLOCKB.TXT
  write_batch
  dosbox_session
  setting=$(from_dos SETTING.OUT)
  [[ $setting =~ ^"way $way, real-mode stack "([0-9]+)" of "([0-9]+)" bytes"$ ]] ||
    fail "HOSTTEST setting$where: '$setting', not the $way way"
  ((${BASH_REMATCH[1]:-0} * 2 <= ${BASH_REMATCH[2]:-0})) || fail "the real-mode stack$where: $setting"
  echo "   $setting"
  check_same_trees "$where"
  check_host_faults "$where"
  # The way out after fatal, whose memory check follows.
  if "$posix_tool" -q NOSUCH VOLUME NOSOURCE.ISO >posix.out 2>posix.err; then fail "POSIX run NOSOURCE was not refused"; fi
  [[ $(status_of NOSOURCE) == 1 ]] || fail "NOSOURCE$where: ERRORLEVEL $(status_of NOSOURCE), not 1"
  as_dos <posix.err | cmp -s - <(from_dos NOSOURCE.ERR) ||
    fail "NOSOURCE$where: the DOS build says '$(from_dos NOSOURCE.ERR)', the POSIX build '$(as_dos <posix.err)'"
  for run in 1 2 3; do
    [[ $(status_of "MANY$run") == 0 ]] || fail "the large tree, run $run$where: ERRORLEVEL $(status_of "MANY$run"): $(from_dos "MANY$run.ERR")"
    cmp -s many.iso "MANY$run.ISO" || fail "the large tree's images differ between the builds (run $run$where)"
    cmp -s many.out <(from_dos "MANY$run.OUT") || fail "the large tree's summary differs (run $run$where): $(from_dos "MANY$run.OUT")"
    rm -f "MANY$run.ISO"
  done
  read -r seconds kept <<<"$(clock_kept CLOCKA.TXT CLOCKB.TXT)"
  if [[ $kept == none || -z $kept ]]; then
    fail "the clocks$where were not read: $(cat CLOCKA.TXT CLOCKB.TXT 2>/dev/null)"
  elif ((seconds < 5)); then
    fail "the large tree's runs$where took $seconds s, too short to measure the clock"
  else
    echo "   the BIOS clock kept $kept % of the real-time clock's $seconds s"
    awk -v k="$kept" 'BEGIN { exit !(k >= 98 && k <= 102) }' || fail "the BIOS clock$where kept $kept % of $seconds s"
  fi
  check_memory_given_back
done
xms=true setup=

if $have_hosts; then
  echo "-- V86 mode with neither VCPI nor DPMI: JEMM386 NOVCPI"
  dos_run NOVCPI -q SAME VOLUME NOVCPI.ISO
  write_batch
  setup='JEMM386 LOAD NOVCPI' dosbox_session
  [[ $(status_of NOVCPI) == 1 ]] || fail "under JEMM386 NOVCPI: ERRORLEVEL $(status_of NOVCPI), not 1"
  expected='TORVEX cannot run in virtual 8086 mode without VCPI or DPMI
(EMM386 with NOVCPI, or a Windows DOS box without DPMI memory):
let EMM386 offer VCPI, load a DPMI host, or start DOS with HIMEM.SYS only'
  [[ $(from_dos NOVCPI.ERR) == "$expected" ]] || fail "under JEMM386 NOVCPI: '$(from_dos NOVCPI.ERR)'"
  [[ ! -e NOVCPI.ISO ]] || fail "under JEMM386 NOVCPI an image was made"
fi

echo "-- no XMS driver"
dos_run NOXMS -q MANY VOLUME NOXMS.ISO
write_batch
xms=false dosbox_session
[[ $(status_of NOXMS) == 1 ]] || fail "without XMS: ERRORLEVEL $(status_of NOXMS), not 1"
[[ $(from_dos NOXMS.ERR) == "TORVEX needs extended memory through an XMS driver (HIMEM.SYS)" ]] ||
  fail "without XMS: '$(from_dos NOXMS.ERR)'"
[[ ! -e NOXMS.ISO ]] || fail "without XMS an image was made"

if ((failures)); then
  echo "45-dos: $failures failure(s)" >&2
  exit 1
fi
echo "-- DOS build: all checks passed"
