#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the release archives: unpacks both into FOLDER (a path with a space), then compares
# their programs with those of the build tree REFERENCE: the files in each archive, static
# Linux programs, the id name, the archive's network loaded through EvalFile (the same
# network evaluations as the tree's network), and the same benchmark nodes; the pext .exe
# under Wine (WINEPREFIX set by the caller).
# Usage: tools/test_dist.sh VERSION DIST FOLDER REFERENCE NETWORK
set -eu
export LC_ALL=C
[ $# -eq 5 ] || { echo "usage: $0 VERSION DIST FOLDER REFERENCE NETWORK" >&2; exit 2; }
version=$1
linux=tarvolin-$version-linux-x86-64
windows=tarvolin-$version-windows-x86-64
network=$5

fail() {
    printf '%s\n' "$*" >&2
    exit 1
}
# Lines without the escapes that echo reads in Windows paths.
say() {
    printf '%s\n' "$*"
}

for archive in "$2/$linux.tar.gz" "$2/$windows.zip"; do
    [ -f "$archive" ] || fail "$archive: missing"
done
[ -x "$4/tarvolin" ] || fail "$4/tarvolin: no reference program"
dist=$(cd "$2" && pwd)
reference=$(cd "$4" && pwd)
rm -rf "$3"
mkdir -p "$3"
folder=$(cd "$3" && pwd)
cd "$(dirname "$0")/.."
for archive in "$dist/$linux.tar.gz" "$dist/$windows.zip"; do
    cmake -E chdir "$folder" cmake -E tar xf "$archive" >/dev/null 2>&1 ||
        fail "$archive: cannot be unpacked"
done

# The archives' folders and files, exactly.
unpacked=$(ls "$folder" | tr '\n' ' ')
[ "$unpacked" = "$linux $windows " ] || fail "$dist: the archives hold $unpacked, not $linux $windows"
expect_files() {
    list=$(cd "$folder/$1" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
    [ "$list" = "$2" ] || fail "$1: holds $list instead of $2"
}
expect_files "$linux" "LICENSE README.txt $network tarvolin tarvolin-pext tarvolin-popcnt "
expect_files "$windows" "LICENSE README.txt $network tarvolin-pext.exe tarvolin-popcnt.exe tarvolin.exe "
for copy in "$linux/$network" "$windows/$network"; do
    cmp -s "$folder/$copy" "$network" || fail "$copy: not $network"
done
cmp -s "$folder/$linux/LICENSE" LICENSE || fail "$linux/LICENSE: not LICENSE"

# The network evaluation of positions inside its material gate, then the engine's name.
POSITIONS="startpos
fen r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14
fen 8/1p2pk1p/p1p1r1p1/3n4/8/5R2/PP3PPP/4R1K1 b - - 3 27"
session() {
    printf 'setoption name EvalFile value %s\n' "$1"
    echo "$POSITIONS" | while read -r position; do printf 'position %s\neval\n' "$position"; done
    printf 'uci\nquit\n'
}
network_lines() {
    grep -E '^(NNUE evaluation|info string)' | tr -d '\r' | grep -v '^info string set EvalFile to '
}
bench_nodes() {
    grep -E '^(Bench \[#|OVERALL:)' | tr -d '\r' | sed 's/ nodes .*//'
}

expected_eval=$(session "$(pwd)/$network" | "$reference/tarvolin" | network_lines)
[ "$(say "$expected_eval" | grep -c '^NNUE evaluation')" -eq 3 ] ||
    fail "$reference/tarvolin: no NNUE evaluation lines with $network"
expected_bench=$("$reference/tarvolin" bench | bench_nodes)
[ "$(say "$expected_bench" | wc -l)" -eq 51 ] || fail "$reference/tarvolin: no bench report"

# check NAME SUFFIX NETWORK PROGRAM...: the command PROGRAM... run from the unpacked folder.
check() {
    name=$1
    suffix=$2
    path=$3
    shift 3
    output=$(session "$path" | "$@" | tr -d '\r')
    for line in "info string set EvalFile to $path" "id name Tarvolin $version NNUE$suffix"; do
        say "$output" | grep -q -x -F "$line" || fail "$name: no \"$line\" line"
    done
    [ "$(say "$output" | network_lines)" = "$expected_eval" ] ||
        fail "$name: evaluations with $path differ from $reference/tarvolin's"
    [ "$("$@" bench | bench_nodes)" = "$expected_bench" ] ||
        fail "$name: bench nodes differ from $reference/tarvolin's"
    say "$name: network $path loaded, evaluations and bench nodes as $reference/tarvolin"
}

for program in tarvolin tarvolin-popcnt tarvolin-pext; do
    binary=$folder/$linux/$program
    libraries=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^libc\.so' | tr '\n' ' ')
    [ -z "$libraries" ] || fail "$binary: needs $libraries"
    case $program in
        tarvolin-popcnt) suffix=" (POPCNT)" ;;
        tarvolin-pext) suffix=" (PEXT)" ;;
        *) suffix="" ;;
    esac
    check "$linux/$program" "$suffix" "$folder/$linux/$network" "$binary"
done
windows_network=$(winepath -w "$folder/$windows/$network")
check "$windows/tarvolin-pext.exe" " (PEXT)" "$windows_network" wine "$folder/$windows/tarvolin-pext.exe"
