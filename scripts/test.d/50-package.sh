#!/usr/bin/env bash
# The packages, made from the install rules of the Release build and of the
# Windows build (40-windows): the Debian package, unpacked into a scratch
# root with dpkg -x, must hold each program and its man page with the right
# fields and permissions and pass lintian, its copyright file must state the
# licence of LICENSE in Debian's machine-readable form, and its installed
# torvex must make the sample image; the zip must hold each program's .exe
# with its man page as text, the README and the licence, and its torvex.exe
# must make the same image under Wine. The stage of the sample tree, which
# holds torvex's names only, gives that image again in both. TORVEX.ZIP, the
# DOS package of the DOS build (45-dos), must be in the FreeDOS layout with
# 8.3 names, every file deflated and every text with CR LF lines. All carry
# the version set in CMakeLists.txt.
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
expected=("$top/README.txt" "$top/LICENSE.txt")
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
want=$(printf '%s\n' APPINFO/TORVEX.LSM BIN/TORVEX.EXE DOC/TORVEX/LICENSE.TXT DOC/TORVEX/TORVEX.TXT)
[[ $got == "$want" ]] || fail "TORVEX.ZIP files:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
while IFS= read -r name; do
  for part in ${name//\// }; do
    [[ $part =~ ^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$ ]] || fail "TORVEX.ZIP: $name is not a path of 8.3 names"
  done
done < <(unzip -Z1 "$dos_zip" | sed 's|/$||')
unzip -v "$dos_zip" | awk 'NF == 8 && $1 ~ /^[0-9]+$/ && $8 !~ /\/$/ && $2 != "Defl:N" { print $8 }' | grep . &&
  fail "TORVEX.ZIP holds the files above undeflated"
unzip -q "$dos_zip" -d "$scratch/dos"
dos=$scratch/dos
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
for field in "Title: TORVEX" "Version: $version" "Entered-date: [0-9]{4}-[0-9]{2}-[0-9]{2}" "Description: .+" \
             "Author: .+" "Maintained-by: .+" "Platforms: .+" "Copying-policy: MIT"; do
  grep -qE "^${field%%: *}: +${field#*: }$" <<<"$lsm" || fail "TORVEX.LSM has no field '$field'"
done

if ((failures)); then
  echo "50-package: $failures failure(s)" >&2
  exit 1
fi
echo "-- packages: all checks passed ($deb, $zip, $dos_zip)"
